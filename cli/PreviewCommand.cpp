// tarvixctl preview: the main window's preview without the window program. The device is
// opened through the API with both sample callbacks, as the main window opens it, and the
// counted frames and the two audio levels are printed as the window's timers would show them.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "cli/Cli.h"
#include "control/TxuvcApi.h"
#include "platform/media/AudioRendererFilter.h"
#include "platform/media/X11Window.h"
#include "preview/PreviewMeters.h"

namespace tarvix::cli {
namespace {

constexpr char kSynopsis[] = "preview [--seconds N] [--window] [--json]";
// The same size is given to a real window and reported by the hidden surface, so the chain scales
// frames as it does for the main window.
constexpr int kWindowWidth = 740;  // the main window's preview area
constexpr int kWindowHeight = 408;
constexpr int kDefaultSeconds = 5;
// One day: 24 * 3600 = 86400 seconds is the largest --seconds that parseNumber accepts.
constexpr int kMaxSeconds = 24 * 3600;
// The level bars are refreshed this often; the mean levels sample as the bars do.
constexpr auto kLevelPeriod = std::chrono::milliseconds(100);

// A preview area nobody looks at: the whole chain runs, the painted frames are dropped.
class HiddenSurface : public FrameSurface {
 public:
  // Painted frames are discarded here, but they are still counted in the meters by the frame
  // callback.
  void presentFrame(const uint8_t*, int, int, int) override {}
  void clientSize(int& width, int& height) const override {
    width = kWindowWidth;
    height = kWindowHeight;
  }
};

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] [--device N] " << kSynopsis << "\n"
      << "Opens the device with its video preview and audio playback, as the main window does,\n"
         "and runs it for N seconds (default 5). Every second it prints the frames counted in\n"
         "that second and the left and right audio levels (dB relative to full scale); at the\n"
         "end the total frames, the measured frame rate, the mean levels and the formats the\n"
         "video and audio graphs negotiated.\n"
         "--window shows the video in a window of its own (X11); without it the preview runs\n"
         "hidden. Closing the window ends the run early.\n"
         "--json prints only the totals, as one object with the keys frames, seconds, fps,\n"
         "audio_left_db, audio_right_db, video_format (fourcc, width, height, bits, fps),\n"
         "audio_format (channels, bits, rate), sound_output (output, delay_ms: from a sample's\n"
         "arrival to its playback, target_ms, card_clock_ppm, underruns) and picture_and_sound\n"
         "(sound_ms and picture_ms: each path's way from the card, the picture's with the\n"
         "picture_hold_ms it waits for the sound; offset_ms: how far the sound trails the\n"
         "picture); a level without signal, or a sound output that cannot tell its delay, is\n"
         "null.\n"
         "Exits 1 when no frame arrived.\n";
}

// A fourcc of 0 stands for uncompressed RGB here. Otherwise the four bytes are read lowest first,
// and any byte outside printable ASCII shows as '?', so the text is always four characters long.
std::string fourccText(uint32_t fourcc) {
  if (fourcc == 0) return "RGB";
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return s;
}

// JSON has no NaN or infinity, so such a value is written as null; the plain-text totals reuse
// this, so an unknown figure prints as null there too.
std::string jsonNumber(double v, const char* format) {
  if (!std::isfinite(v)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// NaN means no audio buffer has arrived since the start, and an infinite level means silence.
std::string levelText(double dB) {
  if (std::isnan(dB)) return "--";
  if (std::isinf(dB)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", dB);
  return text;
}

int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  Args operands = args;
  const bool json = takeFlag(operands, "--json");
  const bool inWindow = takeFlag(operands, "--window");
  int seconds = kDefaultSeconds;
  if (auto value = takeOption(operands, "--seconds", "preview"))
    seconds = parseNumber(*value, 1, kMaxSeconds, "--seconds", "preview");
  expectOperands(operands, 0, 0, "preview", kSynopsis);

  const std::vector<DeviceInfo> devices = cli.discover();
  std::string why;
  const DeviceInfo* chosen = cli.choose(devices, 0, {}, false, why);
  if (!chosen) noDevice(why);
  const DeviceInfo& info = *chosen;
  const int number = cli.options.device;

  HiddenSurface hidden;
  std::unique_ptr<media::X11Window> window;
  PreviewWindow owner;
  // A real window is identified by its X window id; without --window the hidden surface is given
  // instead.
  if (inWindow) {
    window = media::X11Window::open(kWindowWidth, kWindowHeight, "Tarvix preview");
    if (!window) deviceFailed("cannot open a window: no X display ($DISPLAY)");
    owner.xid = window->xid();
  } else {
    owner.surface = &hidden;
  }

  PreviewMeters meters;
  meters.resetFrameCount();
  // "No level" until a buffer arrives: a device without signal sends none.
  meters.audioLevelLeft = NAN;
  meters.audioLevelRight = NAN;
  MyUVCControl* connection = nullptr;
  // The meters are the context of both sample callbacks, so they must stay alive until the device
  // is closed.
  const int opened = TXUVC_OPEN_DEVICE_EX(owner, info.instanceId, nullptr, &connection,
                                          OnVideoFrame, &meters, OnAudioSamples, &meters,
                                          nullptr, nullptr);
  if (opened != TXUVC_OPEN_OK) {
    // The failure text is built before the close, and the connection is closed before deviceFailed
    // ends the command.
    std::string failure = Cli::openFailure(number, info, opened);
    TXUVC_CLOSE_DEVICE(connection);
    deviceFailed(failure);
  }

  const auto start = std::chrono::steady_clock::now();
  double sumLeft = 0, sumRight = 0;
  int levelSamples = 0;
  uint32_t lastFrames = 0;
  int secondsRun = 0;
  bool closed = false;
  // Each second's deadline is counted from the start rather than from the previous one, so sleeps
  // of 100 ms that overrun a little do not push the later seconds back. Closing the window ends
  // both loops.
  for (int second = 1; second <= seconds && !closed; ++second) {
    const auto secondEnd = start + std::chrono::seconds(second);
    while (!closed && std::chrono::steady_clock::now() < secondEnd) {
      std::this_thread::sleep_for(kLevelPeriod);
      const double left = meters.audioLevelLeft.load();
      const double right = meters.audioLevelRight.load();
      // A sample counts only when both channels have a finite level, so both means are averaged
      // over the same moments; five seconds give about 50 samples.
      if (std::isfinite(left) && std::isfinite(right)) {
        sumLeft += left;
        sumRight += right;
        ++levelSamples;
      }
      if (window && !window->pollEvents()) closed = true;
    }
    secondsRun = second;
    // The frame counter is cumulative, so a second's frames are the difference from the previous
    // reading; unsigned subtraction stays correct even if the counter wraps.
    const uint32_t frames = meters.frameCounter.load();
    if (!json) {
      cli.out << "second " << second << ": frames " << (frames - lastFrames) << ", audio left "
              << levelText(meters.audioLevelLeft.load()) << " dB, right "
              << levelText(meters.audioLevelRight.load()) << " dB" << std::endl;
    }
    lastFrames = frames;
  }

  const uint32_t frames = meters.frameCounter.load();
  // Over the time the frames took, not over whole seconds as the window's once-a-second figure.
  const double fps = FrameRateBetween(frames, meters.firstFrameUs.load(), meters.lastFrameUs.load());
  // With no counted sample the mean is NaN, which prints as "--" or as null.
  const double meanLeft = levelSamples ? sumLeft / levelSamples : NAN;
  const double meanRight = levelSamples ? sumRight / levelSamples : NAN;
  int channels = 0, bits = 0, rate = 0;
  // The audio format counts as known only when the call returns exactly 1.
  const bool audioKnown = connection->GetAudioFormat(&channels, &bits, &rate) == 1;
  const CaptureFormat format = connection->VideoFormat();
  const std::string fourcc = fourccText(format.fourcc);
  const int width = format.width, height = format.height;
  const int videoBits = format.bitsPerPixel;
  const double videoFps = format.frameRate;
  // Everything the report needs is read from the connection before it is closed below.
  const int graphsStarted = connection->GraphsStarted();
  const std::string streamError = connection->StreamError();
  const auto outputs = media::AudioRendererFilter::activeOutputs();
  std::optional<media::AudioOutputReport> sound;
  // Only the last active output is used, and only once it has measured its delay; otherwise the
  // sound output is reported as null or left out.
  if (!outputs.empty() && outputs.back().measured) sound = outputs.back();
  const media::AvSyncReport meeting = connection->PictureAndSound();
  // A non-finite offset means picture and sound were never both timed, so that part is reported as
  // null or left out.
  const bool met = std::isfinite(meeting.offsetMs());
  TXUVC_CLOSE_DEVICE(connection);

  if (json) {
    cli.out << "{\"frames\":" << frames << ",\"seconds\":" << secondsRun
            << ",\"fps\":" << jsonNumber(fps, "%.3f")
            << ",\"audio_left_db\":" << jsonNumber(meanLeft, "%.2f")
            << ",\"audio_right_db\":" << jsonNumber(meanRight, "%.2f")
            << ",\"video_format\":{\"fourcc\":" << jsonString(fourcc) << ",\"width\":" << width
            << ",\"height\":" << height << ",\"bits\":" << videoBits
            << ",\"fps\":" << jsonNumber(videoFps, "%.3f") << "},\"audio_format\":";
    if (audioKnown)
      cli.out << "{\"channels\":" << channels << ",\"bits\":" << bits << ",\"rate\":" << rate << "}";
    else
      cli.out << "null";
    cli.out << ",\"sound_output\":";
    if (sound)
      cli.out << "{\"output\":" << jsonString(sound->output)
              << ",\"delay_ms\":" << jsonNumber(sound->delayMs, "%.1f")
              << ",\"target_ms\":" << jsonNumber(sound->targetMs, "%.1f")
              << ",\"card_clock_ppm\":" << jsonNumber(sound->driftPpm, "%.0f")
              << ",\"underruns\":" << sound->underruns << "}";
    else
      cli.out << "null";
    cli.out << ",\"picture_and_sound\":";
    if (met)
      cli.out << "{\"sound_ms\":" << jsonNumber(meeting.soundMs, "%.1f")
              << ",\"picture_ms\":" << jsonNumber(meeting.pictureMs, "%.1f")
              << ",\"picture_hold_ms\":" << jsonNumber(meeting.holdMs, "%.1f")
              << ",\"offset_ms\":" << jsonNumber(meeting.offsetMs(), "%.1f") << "}";
    else
      cli.out << "null";
    cli.out << "}\n";
  } else {
    cli.out << "frames " << frames << " in " << secondsRun << " s, "
            << jsonNumber(fps, "%.3f") << " fps\n"
            << "audio left " << levelText(meanLeft) << " dB, right " << levelText(meanRight)
            << " dB (mean)\n"
            << "video " << fourcc << " " << width << "x" << height << ", " << videoBits
            << " bits, " << jsonNumber(videoFps, "%.3f") << " fps\n";
    if (audioKnown)
      cli.out << "audio " << channels << " channels, " << bits << " bits, " << rate << " Hz\n";
    else
      cli.out << "audio none\n";
    if (sound)
      cli.out << "sound output " << sound->output << ": delay " << jsonNumber(sound->delayMs, "%.1f")
              << " ms (held at " << jsonNumber(sound->targetMs, "%.0f") << " ms), card clock "
              << (std::isfinite(sound->driftPpm) ? jsonNumber(sound->driftPpm, "%+.0f") + " ppm"
                                                 : std::string("not yet known"))
              << ", " << sound->underruns << " underruns\n";
    if (met)
      cli.out << "sound " << jsonNumber(meeting.offsetMs(), "%+.1f")
              << " ms behind the picture: sound " << jsonNumber(meeting.soundMs, "%.1f")
              << " ms from the card, picture " << jsonNumber(meeting.pictureMs, "%.1f")
              << " ms with " << jsonNumber(meeting.holdMs, "%.1f") << " ms held back\n";
  }
  // The stream error goes to standard error in both modes, so the JSON document on standard output
  // stays whole.
  if (!streamError.empty()) cli.err << "tarvixctl: preview: " << streamError << "\n";
  // Only a run without a single frame fails. Graphs that never started, a stream error, or neither
  // each give their own message, and the totals have already been printed.
  if (frames == 0)
    deviceFailed(!graphsStarted ? "no video frame arrived: the video could not be set up"
                 : streamError.empty() ? "no video frame arrived"
                                       : "no video frame arrived (" + streamError + ")");
  return kExitOk;
}

}  // namespace

extern const CommandGroup kPreviewGroup{"preview", "run the video preview and audio meters", usage,
                                        run};

}  // namespace tarvix::cli
