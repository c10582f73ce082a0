#pragma once
// Whether an X window is fully covered by others, from the server's visibility events, on a
// connection of its own (a toolkit reports a covered window as still exposed). Under a
// compositing window manager nothing is ever reported covered, which is right: the compositor
// still draws the window's contents.
//
// One thread (the UI thread): watch fd() for input, then call update().

#include <memory>

namespace tarvix::media {

class X11CoverWatch {
 public:
  // nullptr without a display on $DISPLAY or when `xid` cannot be watched.
  static std::unique_ptr<X11CoverWatch> open(unsigned long xid);
  ~X11CoverWatch();
  X11CoverWatch(const X11CoverWatch&) = delete;
  X11CoverWatch& operator=(const X11CoverWatch&) = delete;

  // Readable when events wait.
  int fd() const;
  // Reads what is queued; true when the window's state changed.
  bool update();
  // As of the last update: fully covered (false until the server said otherwise).
  bool covered() const { return covered_; }

 private:
  X11CoverWatch() = default;
  void* connection_ = nullptr;  // xcb_connection_t*
  bool covered_ = false;
};

}  // namespace tarvix::media
