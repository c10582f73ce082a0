#include "app/PreviewArea.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QSocketNotifier>
#include <QWindow>
#include <cstring>

#include "platform/media/VideoWindow.h"
#include "platform/media/X11CoverWatch.h"

namespace tarvix::app {

PreviewArea::PreviewArea(QWidget* parent) : QWidget(parent) {
  native_ = QGuiApplication::platformName() == QLatin1String("xcb");
  if (native_) {
    // The video sink draws the picture into this window itself, beside what is painted here.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
  }
  setAttribute(Qt::WA_OpaquePaintEvent);
  repaintTimer_.setInterval(16);
  connect(&repaintTimer_, &QTimer::timeout, this, [this] { showNewFrame(); });
  width_ = width();
  height_ = height();
}

PreviewArea::~PreviewArea() = default;

PreviewWindow PreviewArea::owner() {
  PreviewWindow w;
  if (native_)
    w.xid = static_cast<unsigned long>(winId());
  else
    w.surface = this;
  w.visibility = this;
  return w;
}

void PreviewArea::setOverlayText(const QString& text) {
  if (text == overlay_) return;
  overlay_ = text;
  update();
}

void PreviewArea::clearPicture() {
  {
    std::lock_guard lock(frameMutex_);
    frame_ = QImage();
  }
  update();
}

void PreviewArea::setVideoActive(bool active) {
  if (active == videoActive_) return;
  videoActive_ = active;
  // Frames delivered to this surface are shown at the display's pace while video runs.
  if (!native_ && active)
    repaintTimer_.start();
  else
    repaintTimer_.stop();
  update();
}

void PreviewArea::showNewFrame() {
  const uint32_t serial = frameSerial_.load(std::memory_order_acquire);
  if (serial == shownSerial_) return;
  shownSerial_ = serial;
  update();
}

void PreviewArea::presentFrame(const uint8_t* pixels, int width, int height, int stride) {
  {
    std::lock_guard lock(frameMutex_);
    if (frame_.width() != width || frame_.height() != height)
      frame_ = QImage(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
      std::memcpy(frame_.scanLine(y), pixels + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
  }
  // The UI thread picks the frame up on its next tick: nothing is queued from here, so a slow
  // UI thread drops frames instead of piling up repaint requests.
  frameSerial_.fetch_add(1, std::memory_order_release);
}

void PreviewArea::presentSharedFrame(std::shared_ptr<const uint8_t> pixels, int width, int height,
                                     int stride) {
  auto* kept = new std::shared_ptr<const uint8_t>(std::move(pixels));
  // The image reads the buffer in place and lets go of it when the next frame replaces it.
  QImage image(kept->get(), width, height, stride, QImage::Format_RGB32,
               [](void* p) { delete static_cast<std::shared_ptr<const uint8_t>*>(p); }, kept);
  {
    std::lock_guard lock(frameMutex_);
    frame_.swap(image);
  }
  frameSerial_.fetch_add(1, std::memory_order_release);
}

void PreviewArea::clientSize(int& width, int& height) const {
  width = width_;
  height = height_;
}

void PreviewArea::resizeEvent(QResizeEvent*) {
  width_ = width();
  height_ = height();
}

void PreviewArea::showEvent(QShowEvent*) {
  watchWindows();
  updateSeen();
}

void PreviewArea::hideEvent(QHideEvent*) { updateSeen(); }

// The top-level window's state changes (minimised) and both windows' exposure reach this
// widget through filters; the top-level window and its platform window may be made late, or
// anew when the area moves to another window.
void PreviewArea::watchWindows() {
  QWidget* top = window();
  if (top != watchedTop_) {
    if (watchedTop_) watchedTop_->removeEventFilter(this);
    watchedTop_ = top;
    if (top != this) top->installEventFilter(this);
  }
  for (QWidget* w : {static_cast<QWidget*>(this), top}) {
    if (QWindow* handle = w->windowHandle()) {
      handle->removeEventFilter(this);
      handle->installEventFilter(this);
    }
  }
  const auto xid = static_cast<unsigned long>(native_ ? winId() : 0);
  if (xid != coverXid_) {
    delete coverNotifier_;
    coverNotifier_ = nullptr;
    coverWatch_.reset();
    coverXid_ = xid;
    coverWatch_ = media::X11CoverWatch::open(xid);
    if (coverWatch_) {
      coverNotifier_ = new QSocketNotifier(coverWatch_->fd(), QSocketNotifier::Read, this);
      connect(coverNotifier_, &QSocketNotifier::activated, this, [this] {
        if (coverWatch_->update()) updateSeen();
      });
    }
  }
}

bool PreviewArea::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      // Exposure changes once the event is handled: read it after.
      QMetaObject::invokeMethod(this, [this] { updateSeen(); }, Qt::QueuedConnection);
      break;
    case QEvent::WinIdChange:
      watchWindows();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void PreviewArea::updateSeen() {
  bool seen = isVisible() && !(window()->windowState() & Qt::WindowMinimized) &&
              !(coverWatch_ && coverWatch_->covered());
  // The area's own window counts only where the video sink draws into it (X11): elsewhere a
  // child window of its own may never be told it is exposed (Wayland's subsurfaces).
  for (QWidget* w : {native_ ? static_cast<QWidget*>(this) : nullptr, window()}) {
    QWindow* handle = w ? w->windowHandle() : nullptr;
    if (seen && handle && !handle->isExposed()) seen = false;
  }
  seen_.store(seen, std::memory_order_relaxed);
}

void PreviewArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (native_ && videoActive_ && overlay_.isEmpty()) {
    // The sink draws only the picture, with its next frame; the bars beside it are ours, and
    // must not keep what was painted here before (the overlay's text).
    p.fillRect(rect(), Qt::black);
    return;
  }
  bool painted = false;
  {
    std::lock_guard lock(frameMutex_);
    if (!frame_.isNull() && overlay_.isEmpty()) {
      // The frame comes at the size that fits; one from before a resize keeps its shape too.
      // The rule the renderers size their frames by, so both paths place the picture alike.
      const media::PictureRect fit = media::fitPicture(frame_.width(), frame_.height(), width(), height());
      const QRect picture(fit.left, fit.top, fit.width, fit.height);
      for (const QRect& bar : QRegion(rect()).subtracted(picture)) p.fillRect(bar, Qt::black);
      p.drawImage(picture, frame_);
      painted = true;
    }
  }
  if (painted) return;
  p.fillRect(rect(), Qt::black);
  if (overlay_.isEmpty()) return;
  QFont f = font();
  f.setPixelSize(22);
  p.setFont(f);
  p.setPen(QColor(0xE2, 0xE2, 0xE2));
  p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, overlay_);
}

}  // namespace tarvix::app
