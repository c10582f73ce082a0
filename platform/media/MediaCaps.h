#pragma once
// Mapping between the graphs' formats and GStreamer caps. Internal to platform/media and the
// emulator's sources; the system's code never sees caps.

#include <gst/gst.h>

#include <cstdint>
#include <vector>

#include "platform/media/MediaFormat.h"

namespace tarvix::media {

// The latency the path up from `pad` declares (a live source's capture, and what the elements
// on the way add), in ms; 0 when nothing upstream answers.
double upstreamLatencyMs(GstPad* pad);

// The frame duration a rate of num/den frames per second is described with (truncated, as
// device descriptors carry it: 60/1 -> 166666, 30000/1001 -> 333666).
int64_t frameDurationOf(int num, int den);
// The rate a duration stands for: a common broadcast rate whose duration is within one unit
// of it (a rate read back from the truncated headers comes out one unit off), else
// 10^7/duration. Returns false for a duration of 0 or less.
bool framerateOf(int64_t duration, int& num, int& den);

// Reads one fixed (or fixable) structure. False for media types the graphs cannot describe.
bool videoFormatFromStructure(const GstStructure* s, VideoFormat& out);
bool audioFormatFromStructure(const GstStructure* s, AudioFormat& out);
// Every structure of `caps` that maps, fixated to its first values, in caps order.
std::vector<VideoFormat> videoFormatsFromCaps(const GstCaps* caps);

// New caps (caller owns) describing the format; nullptr for a code without mapping. With
// `rateTolerance` the frame rate becomes a narrow range around the duration, so that a rate
// that went through the headers' truncations still meets the device's exact fraction.
GstCaps* capsFromVideoFormat(const VideoFormat& format, bool rateTolerance = false);
GstCaps* capsFromAudioFormat(const AudioFormat& format);

}  // namespace tarvix::media
