#pragma once
// Stream formats as the graphs see them: the bitmap/wave header fields they read and write,
// independent of how the media framework spells a format (caps).

#include <cstdint>

namespace tarvix::media {

// Which header layout a capability carries. Every raw or JPEG video capability is offered with
// the extended layout (it carries the interlace flags); the plain layout is what a current
// format is read as.
enum class FormatType { Unspecified, VideoInfo, VideoInfo2, WaveFormatEx };

constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr uint32_t kFourccYUY2 = makeFourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kFourccUYVY = makeFourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t kFourccNV12 = makeFourcc('N', 'V', '1', '2');
constexpr uint32_t kFourccI420 = makeFourcc('I', '4', '2', '0');
constexpr uint32_t kFourccYV12 = makeFourcc('Y', 'V', '1', '2');
constexpr uint32_t kFourccMJPG = makeFourcc('M', 'J', 'P', 'G');
constexpr uint32_t kCompressionRgb = 0;  // uncompressed RGB; the bit count tells 24 from 32

// Interlace flags of the extended video header.
constexpr uint32_t kInterlaceIsInterlaced = 0x01;
constexpr uint32_t kInterlaceField1First = 0x04;

// Frame durations are in 100 ns units, as the headers carry them.
constexpr int64_t kUnitsPerSecond = 10'000'000;

struct VideoFormat {
  FormatType type = FormatType::VideoInfo2;
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;
  int64_t frameDuration = 0;  // 100 ns units; 0 = unknown
  uint32_t interlaceFlags = 0;
  uint32_t sizeImage = 0;
  uint32_t bitRate = 0;
};

struct AudioFormat {
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t rate = 0;
  int32_t blockAlign = 0;
  int32_t avgBytesPerSecond = 0;
};

}  // namespace tarvix::media
