#pragma once
// The user's own runtime folder for locks, sockets and holder notes: $XDG_RUNTIME_DIR when it
// is a folder of this user's that nobody else may enter, else /tmp/tarvix-<uid>, created with
// mode 0700 and then checked, since anyone may have made that name first in /tmp. A folder
// that is not this user's, is a link, or is open to others is refused, never used. Any thread.

#include <string>
#include <sys/types.h>

namespace tarvix::os {

// The folder's path; empty with `error` (naming the folder and what is wrong) when no folder
// of the user's own can be had.
std::string privateRuntimeDir(std::string& error);

// The fallback folder of user `uid`: /tmp/tarvix-<uid>.
std::string fallbackRuntimeDir(uid_t uid);

// True when `dir` is a real folder (not a link), owned by `uid` and closed to group and others;
// otherwise false with `error` saying which of these fails.
bool isPrivateDir(const std::string& dir, uid_t uid, std::string& error);

}  // namespace tarvix::os
