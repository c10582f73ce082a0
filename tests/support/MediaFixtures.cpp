/*
 * Starts and stops a private Xvfb server, records what the fall-back renderer presents, and reads
 * back what the X server shows in a window. The VirtualDisplay constructor saves DISPLAY, tries
 * display numbers until a server's socket appears, and then points DISPLAY at that server. Its
 * destructor kills that server and puts DISPLAY back. windowRow, windowRows and findWindowOfSize
 * each open their own connection with XOpenDisplay(nullptr), so they reach whatever DISPLAY names
 * when they are called. waitFor polls a condition that some other thread makes true.
 */
#include "support/MediaFixtures.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tarvix::test {

// Keeping hadPrevious_ apart from previous_ lets the destructor tell an unset DISPLAY from one set
// to an empty value.
VirtualDisplay::VirtualDisplay() {
  if (const char* d = std::getenv("DISPLAY")) {
    previous_ = d;
    hadPrevious_ = true;
  }
  // A display number whose lock file nobody holds, away from the usual ones.
  for (int n = 90 + static_cast<int>(getpid() % 200); n < 400; ++n) {
    // The starting number is spread by pid over 90 to 289, so parallel test processes tend to try
    // different numbers. For example, pid 12345 starts at 90 + 145 = 235 and then counts up to
    // 399. A number whose lock file exists is taken, so it is skipped without forking.
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (std::filesystem::exists(lock)) continue;
    const std::string display = ":" + std::to_string(n);
    const pid_t pid = fork();
    // In the child, execlp replaces the process. If it returns, _exit(127) ends the child without
    // running the parent's exit handlers or flushing its copied buffers.
    if (pid == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
      }
      // -noreset: a test's own short connections must not make the server start over (and
      // refuse connections meanwhile) whenever it was the last client.
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    // A failed fork gives up at once. pid_ stays -1, so started() reports false.
    if (pid < 0) return;
    // The server is up once its socket exists.
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    // The loop checks for up to 500 × 10 ms, about 5 s, for the server's socket before giving up
    // on this number.
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(socket)) {
        pid_ = pid;
        name_ = display;
        setenv("DISPLAY", display.c_str(), 1);
        return;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost a race for the number
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This runs after a timeout, or after the server exited. A server that is still running
    // (WNOHANG returns 0) is stopped and reaped, so it cannot hold the number or linger as a
    // zombie. One already reaped at the earlier waitpid makes this call fail, and the server is
    // skipped.
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
}

// Only a server that this object started is killed. The blocking waitpid reaps it before DISPLAY
// changes back.
VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (hadPrevious_)
    setenv("DISPLAY", previous_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

// The frame is read as 4 bytes per pixel, from the row at height / 2. With width 1280, barPixel
// sits at column 3 * 1280 / 32 = 120 (byte 480 of that row), and bars[k] at 40 * (4k + 3): 120,
// 280, and so on up to 1240. memcpy reads each uint32 without assuming the pointer is aligned.
void CountingSurface::presentFrame(const uint8_t* pixels, int width, int height, int stride) {
  uint32_t first = 0;
  std::memcpy(&first, pixels, sizeof first);
  firstPixel = first;
  uint32_t bar = 0;
  std::memcpy(&bar, pixels + static_cast<size_t>(height / 2) * static_cast<size_t>(stride) + (3 * width / 32) * 4,
              sizeof bar);
  barPixel = bar;
  for (int k = 0; k < 8; ++k) {
    std::memcpy(&bar, pixels + static_cast<size_t>(height / 2) * static_cast<size_t>(stride) + ((4 * k + 3) * width / 32) * 4,
                sizeof bar);
    bars[static_cast<size_t>(k)] = bar;
  }
  lastWidth = width;
  lastHeight = height;
  // frames is counted last. A test that sees it grow therefore also reads values stored by this
  // frame or a later one.
  frames.fetch_add(1);
}

ScopedDeviceSource::ScopedDeviceSource(std::shared_ptr<media::DeviceSource> source) {
  media::installDeviceSource(std::move(source));
}

// This installs nullptr whatever was installed before, so scopes that nest do not restore the
// outer source.
ScopedDeviceSource::~ScopedDeviceSource() { media::installDeviceSource(nullptr); }

// y must lie inside the window. The values are the server's pixel values, exactly as XGetPixel
// returns them from a ZPixmap image.
std::vector<unsigned long> windowRow(unsigned long xid, int y) {
  std::vector<unsigned long> row;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return row;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, xid, &attributes);
  XImage* image = XGetImage(display, xid, 0, y, static_cast<unsigned>(attributes.width), 1,
                            AllPlanes, ZPixmap);
  if (image) {
    for (int x = 0; x < attributes.width; ++x) row.push_back(XGetPixel(image, x, 0));
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return row;
}

// The whole window comes from a single XGetImage request. All rows therefore show the same moment,
// unlike repeated windowRow calls. No image is requested when the window's attributes cannot be
// read.
std::vector<std::vector<unsigned long>> windowRows(unsigned long xid) {
  std::vector<std::vector<unsigned long>> rows;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return rows;
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(display, xid, &attributes))
    image = XGetImage(display, xid, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image) {
    rows.assign(static_cast<size_t>(attributes.height), {});
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x) rows[static_cast<size_t>(y)].push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return rows;
}

namespace {
// The search is depth-first. A window that is viewable and of the asked size answers first;
// otherwise its children are searched in the order XQueryTree lists them, stopping at the first
// match. A window whose tree cannot be queried yields 0.
Window findOfSize(Display* display, Window w, int width, int height) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable && a.width == width &&
      a.height == height)
    return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = findOfSize(display, children[i], width, height);
  if (children) XFree(children);
  return found;
}
}  // namespace

// The window id stays usable after the connection closes, since it names the server's window, not
// a client object.
unsigned long findWindowOfSize(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  const Window found = findOfSize(display, DefaultRootWindow(display), width, height);
  XCloseDisplay(display);
  return found;
}

// A true first poll returns at once. After the deadline, the condition is polled one last time, so
// a condition that turned true during the final sleep still counts.
bool waitFor(const std::function<bool()>& poll, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!poll()) {
    if (std::chrono::steady_clock::now() > end) return poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tarvix::test
