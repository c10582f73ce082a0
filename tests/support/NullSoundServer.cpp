#include "support/NullSoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tarvix::test {

NullSoundServer::NullSoundServer() : dir_("tarvix-sound") {
  if (dir_.path().empty()) {
    why_ = "no temporary folder for the sound server";
    return;
  }
  const std::string home = dir_.path().string();
  const std::string socket = home + "/native";
  const std::string log = home + "/server.log";
  std::filesystem::create_directories(home + "/pulse");
  const pid_t pid = fork();
  if (pid == 0) {
    // A test that dies must not leave its server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    // Everything the server keeps goes into the folder; it must not find a desktop's bus.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (home + "/pulse").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    const std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
    // -n: none of the machine's configuration (no hardware detection, no other modules).
    // High priority where allowed, as a desktop's sound server has it: a server starved by
    // whatever else the machine runs would make every client's output run dry.
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
           "--use-pid-file=no", "--realtime=no", "--high-priority=yes", "--log-target=stderr",
           "-L", "module-null-sink sink_name=tarvix_null rate=48000", "-L", native.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    why_ = "cannot start a process for the sound server";
    return;
  }
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(socket)) {
      pid_ = pid;
      address_ = "unix:" + socket;
      if (const char* p = std::getenv("PULSE_SERVER")) {
        previous_ = p;
        hadPrevious_ = true;
      }
      setenv("PULSE_SERVER", address_.c_str(), 1);
      return;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      why_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                 ? "pulseaudio is not installed (Debian package pulseaudio)"
                 : "pulseaudio would not start with a null sink (see its log)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  why_ = "pulseaudio did not open its socket within 5 s";
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

NullSoundServer::~NullSoundServer() {
  if (pid_ <= 0) return;
  if (hadPrevious_)
    setenv("PULSE_SERVER", previous_.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace tarvix::test
