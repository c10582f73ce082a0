// tarvix: the desktop program.
//   tarvix [--emulate[=DIR]]
// With --emulate the emulated devices stand in for the USB bus (in memory, or kept in DIR and
// shared with tarvixctl --emulate=DIR).

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/CMyTarvixApp.h"
#include "app/CMyTarvixDlg.h"
#include "emulator/Emulator.h"
#include "platform/ui/QuitSignals.h"
#include "preview/CaptureGraphFactory.h"

namespace {

void usage(FILE* out) {
  std::fputs(
      "Usage: tarvix [--emulate[=DIR]]\n"
      "Previews a USB capture device, shows its input signal and sends it settings.\n"
      "  --emulate       use an emulated device kept in memory for this run\n"
      "  --emulate=DIR   use the emulated devices kept in folder DIR (see tarvixctl emulator --help)\n"
      "Set TARVIX_TRACE=1 for the verbose diagnostic log on standard error.\n",
      out);
}

// Any non-empty one of these counts as a display; QT_QPA_PLATFORM is included so an explicit
// platform such as offscreen runs without X11 or Wayland.
bool haveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  tarvix::preview::InstallCaptureGraphs();
  bool emulate = false;
  std::optional<std::filesystem::path> emulateDir;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      usage(stdout);
      return 0;
    }
    if (!std::strcmp(a, "--version")) {
      std::printf("tarvix %s\n", TARVIX_VERSION);
      return 0;
    }
    if (!std::strcmp(a, "--emulate")) {
      emulate = true;
    } else if (!std::strncmp(a, "--emulate=", 10)) {
      if (!a[10]) {
        std::fprintf(stderr, "tarvix: --emulate=DIR needs a folder name\n");
        return 2;
      }
      emulate = true;
      emulateDir = a + 10;
    } else if (std::strcmp(a, "--Restart") != 0) {
      std::fprintf(stderr, "tarvix: unknown argument '%s' (see tarvix --help)\n", a);
      return 2;
    }
  }
  // Checked before QApplication is made, so a missing display produces this message and status 1
  // instead of Qt's own abort.
  if (!haveDisplay()) {
    std::fprintf(stderr, "tarvix: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                         "tarvixctl works without one\n");
    return 1;
  }

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("tarvix");
  QApplication::setApplicationDisplayName("Tarvix");
  QApplication::setDesktopFileName("tarvix");

  std::unique_ptr<tarvix::emu::Emulator> emulator;
  if (emulate) {
    try {
      // Built only after QApplication exists; a folder error becomes exit status 2 before any
      // window opens.
      emulator = std::make_unique<tarvix::emu::Emulator>(emulateDir);
    } catch (const std::filesystem::filesystem_error& e) {
      std::fprintf(stderr, "tarvix: cannot use the emulator folder '%s': %s\n",
                   emulateDir ? emulateDir->c_str() : "", e.code().message().c_str());
      return 2;
    }
    // Installed before the app object is made and uninstalled only after it is destroyed, so the
    // whole run uses the emulated devices.
    emulator->install();
  }

  // Asked to end from outside (logout, kill, Ctrl-C in its terminal), the window ends as its
  // close button would: never with the flash half written.
  tarvix::platform::QuitSignals quitSignals({SIGTERM, SIGHUP, SIGINT});
  QObject::connect(&quitSignals, &tarvix::platform::QuitSignals::received, [](int signal) {
    // The name is passed on as text, for example "SIGHUP"; any signal that is neither SIGTERM nor
    // SIGHUP is named SIGINT.
    const QString name = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
    tarvix::app::CMyTarvixDlg::requestCloseOfEvery(name);
  });

  int exitCode = 0;
  {
    QStringList arguments = QApplication::arguments();
    // Drops the program name so the app gets only the options, --Restart included.
    arguments.removeFirst();
    // The app lives in this inner scope so it is destroyed before the emulator is uninstalled.
    tarvix::app::CMyTarvixApp app(arguments);
    bool second = false;
    app.InitInstance(&second);
    exitCode = app.ExitInstance();
  }
  if (emulator) emulator->uninstall();
  return exitCode;
}
