#pragma once
// Native X11 windows: the owner query the video renderer fits itself with, and a plain
// top-level window for callers without a toolkit (tarvixctl --window, tests).

#include <memory>
#include <string>

namespace tarvix::media {

// Makes Xlib safe for the threads that use it; true when it is. The library calls it when it
// is loaded, before any Xlib use of the system's code; calling it again does nothing.
bool initXlibThreads();

// Client size of an X window on $DISPLAY, in pixels. False when there is no display or the
// window does not exist (never fatal). Any thread; all queries share one connection to the
// display, reopened only when $DISPLAY names another server or the server went away.
bool x11ClientSize(unsigned long xid, int& width, int& height);
// How many connections the size queries have opened so far (diagnostics and tests).
int x11SizeQueryConnections();

class X11Window {
 public:
  // nullptr when $DISPLAY cannot be opened. The window is mapped before this returns.
  static std::unique_ptr<X11Window> open(int width, int height, const std::string& title);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  unsigned long xid() const { return window_; }
  void resize(int width, int height);
  // Handles what is queued; false once the user asked to close the window.
  bool pollEvents();

 private:
  X11Window() = default;
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  unsigned long deleteAtom_ = 0;
};

}  // namespace tarvix::media
