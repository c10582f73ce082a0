// The sample callbacks' hot paths: measuring a stereo buffer (should run at memory speed,
// whatever the samples hold) and forwarding one sample through the grabber to the counter.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "preview/CSampleGrabber.h"
#include "preview/PreviewMeters.h"

namespace {

// Random samples: a branchy absolute value would mispredict on every other sample.
std::vector<uint8_t> noise(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

void BM_OnAudioSamples(benchmark::State& state) {
  std::vector<uint8_t> data = noise(static_cast<size_t>(state.range(0)));
  PreviewMeters meters;
  for (auto _ : state) {
    OnAudioSamples(0, data.data(), static_cast<int32_t>(data.size()), 1, 0, &meters);
    benchmark::DoNotOptimize(meters.audioLevelLeft.load(std::memory_order_relaxed));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 10 ms of 48 kHz stereo, a typical sound-server period, and buffers past the caches.
BENCHMARK(BM_OnAudioSamples)->Arg(1920)->Arg(19200)->Arg(1 << 20)->Arg(16 << 20);

void BM_SampleGrabberForwarding(benchmark::State& state) {
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)));
  PreviewMeters meters;
  CSampleGrabber grabber;
  grabber.SetCallback(OnVideoFrame, &meters);
  for (auto _ : state) {
    tarvix::media::MediaSample sample(frame.data(), static_cast<int32_t>(frame.size()));
    grabber.SampleCB(0.0, sample);
  }
  benchmark::DoNotOptimize(meters.frameCounter.load());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// The payload is not touched: the frame size must not matter.
BENCHMARK(BM_SampleGrabberForwarding)->Arg(1920 * 1080 * 2);

void BM_SampleGrabberForwardingAudio(benchmark::State& state) {
  std::vector<uint8_t> data = noise(static_cast<size_t>(state.range(0)));
  PreviewMeters meters;
  CSampleGrabber grabber;
  grabber.SetCallback(OnAudioSamples, &meters);
  for (auto _ : state) {
    tarvix::media::MediaSample sample(data.data(), static_cast<int32_t>(data.size()));
    grabber.SampleCB(0.0, sample);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SampleGrabberForwardingAudio)->Arg(1920);

}  // namespace
