#pragma once
// A filter of a media graph (a GStreamer element, often a small bin) and its pins (pads),
// with the control interfaces a filter may carry. The thread that builds its graph, except
// where a member says so.

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace tarvix::media {

class StreamConfig;
class ProcAmp;
class VideoWindow;
class SampleGrabber;
class FormatStage;

class Pin {
 public:
  explicit Pin(GstPad* pad);  // takes one reference
  ~Pin();
  Pin(Pin&& other) noexcept;
  Pin& operator=(Pin&& other) noexcept;
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  bool isOutput() const;
  std::string name() const;
  // The pin at the other end of a connection, if any.
  std::optional<Pin> connectedTo() const;
  // Name of the filter the pin belongs to ("" for a loose pin).
  std::string filterName() const;
  // Breaks this pin's connection; true when one was broken.
  bool disconnect();
  GstPad* pad() const { return pad_; }

 private:
  GstPad* pad_;
};

class MediaFilter {
 public:
  // Takes ownership of the element (sinking a floating reference).
  explicit MediaFilter(GstElement* element);
  virtual ~MediaFilter();
  MediaFilter(const MediaFilter&) = delete;
  MediaFilter& operator=(const MediaFilter&) = delete;

  GstElement* element() const { return element_; }
  // The name the filter carries in its graph.
  std::string name() const;
  // Pins in their stable order, inputs and outputs mixed as the filter declares them.
  std::vector<Pin> pins() const;

  // Interfaces the filter carries; nullptr when it has none. They live as long as the filter.
  virtual StreamConfig* streamConfig() { return nullptr; }
  virtual ProcAmp* procAmp() { return nullptr; }
  virtual VideoWindow* videoWindow() { return nullptr; }
  virtual SampleGrabber* sampleGrabber() { return nullptr; }
  virtual FormatStage* formatStage() { return nullptr; }

 private:
  GstElement* element_;
};

using FilterRef = std::shared_ptr<MediaFilter>;

}  // namespace tarvix::media
