#pragma once
// The decompressor's place in the video chain: a bin with one pin in and one out whose inside
// follows the capture format. Compressed frames (MJPEG) go through a decoder; raw frames pass
// untouched, so the colour converter after it does all the per-pixel work in one pass.

#include <cstdint>
#include <memory>

#include "platform/media/MediaFilter.h"

namespace tarvix::media {

class Decompressor : public MediaFilter {
 public:
  // nullptr when the framework cannot make the bin.
  static std::shared_ptr<Decompressor> create();
  Decompressor(GstElement* bin, GstElement* inner);

  Decompressor* decompressor() override { return this; }

  // Sets the inside up for frames of `fourcc`. False for a compressed format without a decoder
  // (the inside is then left as it was). Only while no frame flows and neither pin is linked.
  bool selectFor(uint32_t fourcc);
  // Whether frames of `fourcc` can be shown: raw, or compressed with a decoder at hand.
  static bool canShow(uint32_t fourcc);

 private:
  bool replaceInner(const char* factory);

  GstElement* inner_;  // owned by the bin
  const char* innerFactory_ = "identity";
};

}  // namespace tarvix::media
