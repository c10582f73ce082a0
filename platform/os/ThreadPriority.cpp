#include "platform/os/ThreadPriority.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvix::os {
namespace {

// The realtime kit answers within milliseconds when it runs; a bus that does not answer must
// not hold the sound up for long.
constexpr int kBusTimeoutMs = 300;

bool askRealtimeKit(pid_t thread) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
      "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority",
      g_variant_new("(ti)", static_cast<guint64>(thread), static_cast<gint32>(kSoundNiceLevel)),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool raiseThisThreadForSound() {
  const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
  // On Linux a nice level set for a thread id applies to that thread alone.
  if (::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)) <= kSoundNiceLevel) return true;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kSoundNiceLevel) == 0) return true;
  return askRealtimeKit(thread);
}

}  // namespace tarvix::os
