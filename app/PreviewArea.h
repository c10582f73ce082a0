#pragma once
// The preview area's surface: on X11 its native window is handed to the video sink; elsewhere
// (Wayland, offscreen) the fall-back renderer delivers frames here and they are painted, centred
// between black bars. When there is no picture it says why, centred. It tells the graph
// whether anyone can see it: not while it or its window is hidden or minimised, nor while the
// window system reports its window unexposed (fully covered, on another workspace).

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>

#include "common/types.h"

class QSocketNotifier;
namespace tarvix::media {
class X11CoverWatch;
}

namespace tarvix::app {

class PreviewArea : public QWidget, public FrameSurface, public PreviewVisibility {
  Q_OBJECT
 public:
  explicit PreviewArea(QWidget* parent);
  ~PreviewArea() override;

  // Where the video graph draws: the native window on X11, this surface otherwise.
  PreviewWindow owner();

  // Shown centred while there is no picture; empty shows nothing.
  void setOverlayText(const QString& text);
  QString overlayText() const { return overlay_; }
  // Forgets the last frame (the device closed).
  void clearPicture();
  // While a video sink draws into the native window, Qt leaves its pixels alone.
  void setVideoActive(bool active);

  // FrameSurface: called on the streaming thread.
  void presentFrame(const uint8_t* pixels, int width, int height, int stride) override;
  // Keeps the converter's buffer and paints from it: no copy.
  void presentSharedFrame(std::shared_ptr<const uint8_t> pixels, int width, int height,
                          int stride) override;
  void clientSize(int& width, int& height) const override;
  // PreviewVisibility: any thread.
  bool previewVisible() const override { return seen_.load(std::memory_order_relaxed); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showNewFrame();
  void watchWindows();
  void updateSeen();

  QString overlay_;
  mutable std::mutex frameMutex_;
  QImage frame_;  // guarded by frameMutex_
  std::atomic<int> width_{0}, height_{0};
  std::atomic<uint32_t> frameSerial_{0};  // counts delivered frames
  uint32_t shownSerial_ = 0;
  QTimer repaintTimer_;
  bool native_ = false;
  bool videoActive_ = false;
  std::atomic<bool> seen_{false};
  QWidget* watchedTop_ = nullptr;  // the window whose state and exposure tell `seen_`
  // On X11, whether other windows cover the native window fully (the toolkit does not say).
  std::unique_ptr<media::X11CoverWatch> coverWatch_;
  QSocketNotifier* coverNotifier_ = nullptr;
  unsigned long coverXid_ = 0;  // the window coverWatch_ watches
};

}  // namespace tarvix::app
