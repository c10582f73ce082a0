#include "platform/media/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

#include "platform/media/VideoWindow.h"

namespace tarvix::media {
namespace {

// Xlib's default error handler ends the process; a window that went away must only make
// the query fail. The handler is process-wide, so it is swapped in under a lock.
std::mutex errorHandlerLock;
int lastXError = 0;
int recordXError(Display*, XErrorEvent* event) {
  lastXError = event->error_code;
  return 0;
}

}  // namespace

bool x11ClientSize(unsigned long xid, int& width, int& height) {
  if (xid == 0) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool ok = false;
  {
    std::lock_guard lock(errorHandlerLock);
    lastXError = 0;
    auto previous = XSetErrorHandler(recordXError);
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(display, xid, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (status != 0 && lastXError == 0 && attributes.width > 0 && attributes.height > 0) {
      width = attributes.width;
      height = attributes.height;
      ok = true;
    }
  }
  XCloseDisplay(display);
  return ok;
}

bool ownerClientSize(const PreviewWindow& owner, int& width, int& height) {
  if (owner.xid != 0) return x11ClientSize(owner.xid, width, height);
  if (owner.surface) {
    int w = 0, h = 0;
    owner.surface->clientSize(w, h);
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    return true;
  }
  return false;
}

std::unique_ptr<X11Window> X11Window::open(int width, int height, const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<X11Window> w(new X11Window);
  w->display_ = display;
  const int screen = DefaultScreen(display);
  w->window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                   BlackPixel(display, screen), BlackPixel(display, screen));
  XStoreName(display, w->window_, title.c_str());
  Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  w->deleteAtom_ = deleteAtom;
  XSetWMProtocols(display, w->window_, &deleteAtom, 1);
  XSelectInput(display, w->window_, StructureNotifyMask);
  XMapWindow(display, w->window_);
  // Wait for the map so that the renderer finds a viewable window of the right size.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  return w;
}

X11Window::~X11Window() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

void X11Window::resize(int width, int height) {
  auto* display = static_cast<Display*>(display_);
  XResizeWindow(display, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display, False);
}

bool X11Window::pollEvents() {
  auto* display = static_cast<Display*>(display_);
  bool open = true;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage &&
        static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom_)
      open = false;
  }
  return open;
}

}  // namespace tarvix::media
