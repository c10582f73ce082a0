#pragma once
// A stage of the video chain whose inside follows the capture format: a bin with one pin in
// and one out. Two stand in the chain:
// - the decompressor: decodes a compressed format and passes raw frames on untouched. MJPEG
//   is decoded at the size shown (JpegPreviewDecoder), with jpegdec as the fall-back;
// - the colour converter: converts to the renderer's format and scales to the size the
//   renderer asks for (the picture fitted into the window). The formats cards deliver and
//   the JPEG decoders give go through the own SIMD scaler (PreviewScaler); the rest (YV12,
//   RGB) through videoconvertscale.

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/types.h"
#include "platform/media/MediaFilter.h"

namespace tarvix::media {

class FormatStage : public MediaFilter {
 public:
  // The inside for frames of a format: a GStreamer chain description, or nullptr when the
  // stage cannot take the format.
  using Chooser = const char* (*)(uint32_t fourcc);

  static std::shared_ptr<FormatStage> makeDecompressor();
  static std::shared_ptr<FormatStage> makeColourConverter();
  FormatStage(GstElement* bin, GstElement* inner, Chooser choose, const char* description);

  FormatStage* formatStage() override { return this; }

  // Sets the inside up for frames of `fourcc`. False when the stage cannot take the format
  // (the inside is then left as it was). Only while no frame flows.
  bool selectFor(uint32_t fourcc);
  // Whether the preview can show frames of `fourcc`: raw, or compressed with a decoder here.
  static bool canShow(uint32_t fourcc);
  // Frames enter the stage only while `visibility` says the preview is seen; the others are
  // dropped at its input, so nothing after it runs for them. nullptr: every frame enters.
  // The owner of `visibility` keeps it alive until the graph is closed.
  void passOnlyWhileSeen(const PreviewVisibility* visibility);

  // What the input's probe reads on the streaming thread.
  using Gate = std::atomic<const PreviewVisibility*>;

 private:
  static std::shared_ptr<FormatStage> make(Chooser choose);
  bool replaceInner(const char* description);

  GstElement* inner_;  // owned by the bin
  Chooser choose_;
  const char* description_;
  Gate* gate_ = nullptr;  // owned by the probe on the input pin
};

}  // namespace tarvix::media
