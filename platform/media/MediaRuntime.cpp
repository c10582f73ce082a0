#include "platform/media/MediaRuntime.h"

#include <gst/gst.h>

#include <cstdlib>
#include <mutex>

#include "platform/media/JpegPreviewDecoder.h"
#include "platform/media/PreviewScaler.h"
#include "platform/media/ThreadHandoff.h"
#include "platform/media/X11Window.h"

#if defined(__SANITIZE_THREAD__)
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);

// What the framework's own (uninstrumented) code does inside the interceptors is its business;
// the system's accesses stay checked.
const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n"
         "called_from_lib:libgstreamer-1.0.so\n"
         "called_from_lib:libgstbase-1.0.so\n"
         "called_from_lib:libgstvideo-1.0.so\n"
         "called_from_lib:libgstaudio-1.0.so\n"
         "called_from_lib:libgstapp-1.0.so\n"
         "called_from_lib:libgstcoreelements.so\n"
         "called_from_lib:libgstapp.so\n"
         "called_from_lib:libgstvideoconvertscale.so\n"
         "called_from_lib:libgstjpeg.so\n"
         "called_from_lib:libjpeg.so\n"
         "called_from_lib:libgstvideoconvert.so\n"
         "called_from_lib:libgstvideoscale.so\n"
         "called_from_lib:libgstvideotestsrc.so\n"
         "called_from_lib:libgstaudioconvert.so\n"
         "called_from_lib:libgstaudioresample.so\n"
         "called_from_lib:libgstaudiotestsrc.so\n"
         "called_from_lib:libgstautodetect.so\n"
         "called_from_lib:libgstoss4.so\n"
         "called_from_lib:libgstossaudio.so\n"
         "called_from_lib:libgstalsa.so\n"
         "called_from_lib:libgstjack.so\n"
         "called_from_lib:libgstpulseaudio.so\n"
         "called_from_lib:libgstximagesink.so\n"
         "called_from_lib:liborc-0.4.so\n"
         "called_from_lib:libyuv.so\n"
         "called_from_lib:libturbojpeg.so\n"
         "called_from_lib:libX11.so\n"
         "called_from_lib:libXext.so\n"
         "called_from_lib:libXi.so\n"
         "called_from_lib:libXfixes.so\n"
         "called_from_lib:libXrender.so\n"
         "called_from_lib:libXrandr.so\n"
         "called_from_lib:libXv.so\n"
         "called_from_lib:libxcb.so\n"
         // The sound server's client library locks with mutexes of its own that the checker
         // cannot see into; the output's callbacks run under its main loop's lock, and so does
         // everything that touches the output's state from the renderer's side.
         "called_from_lib:libpulse.so\n"
         "called_from_lib:libpulsecommon\n"
         "race:pa_mutex_lock\n"
         "race:tarvix::media::PulseOutput\n"
         // Device lists on the UI thread and the capture devices' listing on the media thread,
         // each with a udev context of its own; the descriptor numbers they reuse are not a race.
         "called_from_lib:libudev.so\n"
         // The window toolkit's, in the programs that have windows.
         "called_from_lib:libQt6Core.so\n"
         "called_from_lib:libQt6Gui.so\n"
         "called_from_lib:libQt6Widgets.so\n"
         "called_from_lib:libQt6DBus.so\n"
         "called_from_lib:libQt6Svg.so\n"
         "called_from_lib:libQt6Network.so\n"
         "called_from_lib:libqoffscreen.so\n"
         "called_from_lib:libqxcb.so\n"
         "called_from_lib:libQt6XcbQpa.so\n";
}
}

namespace tarvix::media {
namespace {
char handOffToken;
}
void markHandOff() { __tsan_release(&handOffToken); }
void markTakeOver() { __tsan_acquire(&handOffToken); }
}  // namespace tarvix::media
#endif

namespace tarvix::media {

void ensureMediaRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__SANITIZE_THREAD__)
    // GLib's slice allocator hands blocks from thread to thread behind the checker's back.
    setenv("G_SLICE", "always-malloc", 0);
#endif
    initXlibThreads();
    gst_init(nullptr, nullptr);
    registerPreviewScaler();
    registerJpegPreviewDecoder();
  });
}

}  // namespace tarvix::media
