/*
 * Opens a private XCB connection that selects visibility events on one window, then drains them on
 * demand to track whether it is fully obscured. The caller waits for fd() to become readable, then
 * calls update(); the destructor closes the connection.
 */
#include "platform/media/X11CoverWatch.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace tarvix::media {

std::unique_ptr<X11CoverWatch> X11CoverWatch::open(unsigned long xid) {
  if (xid == 0 || !std::getenv("DISPLAY")) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  // Each client selects its own events on a window: this takes nothing from the toolkit's.
  const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
  // A checked request makes a failed selection, such as an unknown window, come back here as an
  // error that must be freed.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_change_window_attributes_checked(c, static_cast<xcb_window_t>(xid), XCB_CW_EVENT_MASK, &mask));
  if (error) {
    std::free(error);
    xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<X11CoverWatch> watch(new X11CoverWatch);
  watch->connection_ = c;
  return watch;
}

X11CoverWatch::~X11CoverWatch() { xcb_disconnect(static_cast<xcb_connection_t*>(connection_)); }

int X11CoverWatch::fd() const { return xcb_get_file_descriptor(static_cast<xcb_connection_t*>(connection_)); }

bool X11CoverWatch::update() {
  auto* c = static_cast<xcb_connection_t*>(connection_);
  const bool before = covered_;
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    // Masking 0x7F clears the bit that marks events sent by another client, so those count too.
    if ((event->response_type & 0x7F) == XCB_VISIBILITY_NOTIFY)
      covered_ = reinterpret_cast<xcb_visibility_notify_event_t*>(event)->state ==
                 XCB_VISIBILITY_FULLY_OBSCURED;
    std::free(event);
  }
  // Only the last visibility event of the batch decides, so a covered-then-uncovered-then-covered
  // run within one drain reports no change.
  return covered_ != before;
}

}  // namespace tarvix::media
