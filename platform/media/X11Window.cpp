#include "platform/media/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/media/VideoWindow.h"

namespace tarvix::media {
namespace {

// Xlib must know about threads before anything else in the process uses it: the video sink
// draws with Xlib on a streaming thread while the window's toolkit uses it on the UI thread.
// Run when the library is loaded, and again (harmlessly) before the media framework starts.
[[maybe_unused]] const bool kXlibThreadsReady = initXlibThreads();

// The size queries share one connection of their own, kept for the process. It speaks XCB,
// whose errors come back with the reply: nothing process-wide (such as Xlib's error handler,
// which the video sink also sets and restores on its streaming thread) is ever swapped.
class SizeQueries {
 public:
  ~SizeQueries() {
    if (connection_) xcb_disconnect(connection_);
  }

  bool clientSize(unsigned long xid, int& width, int& height) {
    std::lock_guard lock(lock_);
    xcb_get_geometry_reply_t* reply = nullptr;
    // A server that went away (and another that took its display name) is noticed only when
    // a request fails; then the question is asked once more on a new connection.
    for (int attempt = 0; attempt < 2 && !reply; ++attempt) {
      xcb_connection_t* c = connection();
      if (!c) return false;
      xcb_generic_error_t* error = nullptr;
      reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_drawable_t>(xid)), &error);
      std::free(error);
      if (!reply && !xcb_connection_has_error(c)) return false;
    }
    if (!reply) return false;
    const int w = reply->width, h = reply->height;
    std::free(reply);
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    return true;
  }

  int opened() {
    std::lock_guard lock(lock_);
    return opened_;
  }

 private:
  // The connection to $DISPLAY; a new one only when the display changed or the server went.
  xcb_connection_t* connection() {
    const char* env = std::getenv("DISPLAY");
    const std::string display = env ? env : "";
    if (connection_ && (xcb_connection_has_error(connection_) || display != display_)) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
    }
    if (!connection_ && !display.empty()) {
      ++opened_;
      connection_ = xcb_connect(display.c_str(), nullptr);
      if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
      }
      display_ = display;
    }
    return connection_;
  }

  std::mutex lock_;
  xcb_connection_t* connection_ = nullptr;
  std::string display_;
  int opened_ = 0;
};

SizeQueries& sizeQueries() {
  static SizeQueries queries;
  return queries;
}

}  // namespace

bool initXlibThreads() {
  static const bool ready = XInitThreads() != 0;
  return ready;
}

bool x11ClientSize(unsigned long xid, int& width, int& height) {
  if (xid == 0) return false;
  return sizeQueries().clientSize(xid, width, height);
}

int x11SizeQueryConnections() { return sizeQueries().opened(); }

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
  initXlibThreads();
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
