#include "platform/os/ThreadPriority.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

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

// The level the calling thread had before it was raised; none while it is not.
thread_local std::optional<int> levelBefore;

}  // namespace

bool raiseThisThreadForSound() {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  // On Linux a nice level set for a thread id applies to that thread alone.
  errno = 0;
  const int level = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return false;
  if (level <= kSoundNiceLevel) return true;
  if (::setpriority(PRIO_PROCESS, thread, kSoundNiceLevel) != 0 &&
      !askRealtimeKit(static_cast<pid_t>(thread)))
    return false;
  if (!levelBefore) levelBefore = level;
  return true;
}

void restoreThisThread() {
  if (!levelBefore) return;
  // A thread may always lower its own priority.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), *levelBefore);
  levelBefore.reset();
}

}  // namespace tarvix::os
