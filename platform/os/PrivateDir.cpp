/*
 * Finds the user's private runtime folder. It takes XDG_RUNTIME_DIR when that is an absolute path
 * passing isPrivateDir for the effective uid. Otherwise it takes the /tmp fallback, created when
 * missing and kept only if it passes the same check.
 */
#include "platform/os/PrivateDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvix::os {

std::string fallbackRuntimeDir(uid_t uid) { return "/tmp/tarvix-" + std::to_string(uid); }

bool isPrivateDir(const std::string& dir, uid_t uid, std::string& error) {
  struct stat st {};
  // lstat judges a link as itself, so a link fails the folder test.
  if (::lstat(dir.c_str(), &st) != 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = dir + ": not a folder";
    return false;
  }
  if (st.st_uid != uid) {
    error = dir + ": belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  // 077 covers every group and other permission bit: mode 0750 fails and is reported as "750".
  if ((st.st_mode & 077) != 0) {
    error = dir + ": open to other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
            std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
    return false;
  }
  return true;
}

std::string privateRuntimeDir(std::string& error) {
  const uid_t uid = ::geteuid();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string ignored;
  // The reason a rejected XDG folder fails is dropped; only the fallback's error is reported.
  if (runtime && *runtime == '/' && isPrivateDir(runtime, uid, ignored)) return runtime;
  const std::string dir = fallbackRuntimeDir(uid);
  // EEXIST is accepted because the name may already be taken; the check below decides.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": " + std::strerror(errno);
    return {};
  }
  // Whoever made it, it is used only when it is ours alone.
  if (!isPrivateDir(dir, uid, error)) return {};
  return dir;
}

}  // namespace tarvix::os
