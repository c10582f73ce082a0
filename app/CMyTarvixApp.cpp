#include "app/CMyTarvixApp.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/CMyTarvixDlg.h"
#include "common/files.h"
#include "common/log.h"
#include "platform/media/MediaRuntime.h"
#include "platform/os/NamedLock.h"

extern char** environ;

namespace tarvix::app {
namespace {

constexpr char kRestartSwitch[] = "--Restart";
constexpr char kRaiseRequest[] = "raise\n";

// The restart lock, held by this process from a launch until it ends; process-wide, as the
// restart outlives the window that asked for it.
platform::NamedLock& restartLock() {
  static platform::NamedLock lock;
  return lock;
}

QStringList restartArguments;
std::string restartProgram;  // empty: this executable

}  // namespace

CMyTarvixApp::CMyTarvixApp(QStringList arguments) : arguments_(std::move(arguments)) {
  restartArguments.clear();
  for (const QString& a : arguments_)
    if (a != kRestartSwitch) restartArguments << a;
}

CMyTarvixApp::~CMyTarvixApp() { ExitInstance(); }

QString CMyTarvixApp::raiseSocketPath() {
  const std::string lock = platform::NamedLock::pathFor(kInstanceName);
  return lock.empty() ? QString() : QString::fromStdString(lock) + ".sock";
}

bool CMyTarvixApp::AskRunningInstanceToRaise() {
  const QString path = raiseSocketPath();
  if (path.isEmpty()) return false;
  // The folder is the user's alone; the socket must be too, or "raise" goes to a stranger.
  struct stat st {};
  if (::lstat(path.toUtf8().constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(kRaiseRequest);
  const bool written = socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return written;
}

// A second start connects, says "raise" and goes, so clients are few and brief: over the cap the
// oldest makes way, and a silent one is dropped, which keeps held connections from using up the
// descriptors. An accept that fails all the same makes Qt close the server; it listens again.
class CMyTarvixApp::RaiseServer : public QLocalServer {
 public:
  RaiseServer(QObject* parent, std::function<void()> raise) : QLocalServer(parent), raise_(std::move(raise)) {
    setSocketOptions(QLocalServer::UserAccessOption);
    watchdog_.setInterval(kRelistenMs);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
      if (isListening()) return;
      if (start()) log_message("Listening again on %s after it was closed", path_.toUtf8().constData());
    });
  }

  bool listenOn(const QString& path) {
    path_ = path;
    watchdog_.start();
    return start();
  }

 protected:
  void incomingConnection(quintptr descriptor) override {
    auto* s = new QLocalSocket(this);
    if (!s->setSocketDescriptor(descriptor)) {
      ::close(static_cast<int>(descriptor));
      delete s;
      return;
    }
    // The newest client is the one most likely to be a second start: the oldest makes way.
    if (clients_.size() >= kMaxClients) drop(clients_.front());
    clients_.push_back(s);
    connect(s, &QObject::destroyed, this, [this, s] { std::erase(clients_, s); });
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      if (!s->readAll().contains("raise")) return;
      drop(s);
      raise_();
    });
    QTimer::singleShot(kClientMs, s, [this, s] { drop(s); });
  }

 private:
  static constexpr size_t kMaxClients = 8;
  static constexpr int kClientMs = 2000;
  static constexpr int kRelistenMs = 1000;

  void drop(QLocalSocket* s) {
    std::erase(clients_, s);
    s->abort();
    s->deleteLater();
  }

  bool start() {
    // Only a crashed instance can have left the socket file: we hold the instance lock.
    QLocalServer::removeServer(path_);
    return listen(path_);
  }

  std::function<void()> raise_;
  QString path_;
  QTimer watchdog_;
  std::vector<QLocalSocket*> clients_;
};

void CMyTarvixApp::listenForRaise() {
  const QString path = raiseSocketPath();
  raiseServer_ = new RaiseServer(this, [this] {
    if (!dialog_) return;
    trace_message("Second start: raising the main window");
    dialog_->showNormal();
    dialog_->raise();
    dialog_->activateWindow();
  });
  if (path.isEmpty() || !raiseServer_->listenOn(path))
    log_message("Cannot listen on %s: a second start will not raise this window", path.toUtf8().constData());
}

bool CMyTarvixApp::InitInstance(bool* secondInstance) {
  if (secondInstance) *secondInstance = false;
  if (arguments_.contains(kRestartSwitch)) WaitForPreviousInstance();

  instance_ = std::make_unique<platform::NamedLock>();
  bool busy = false;
  std::string error;
  if (!instance_->tryAcquire(kInstanceName, &busy, &error)) {
    if (busy) {
      // Another instance runs: bring its window forward instead of showing nothing.
      if (!AskRunningInstanceToRaise())
        std::fprintf(stderr, "tarvix: already running for this user, and its window did not come forward\n");
      instance_.reset();
      if (secondInstance) *secondInstance = true;
      return false;
    }
    log_message("Cannot create the instance marker (%s): running without it", error.c_str());
    instance_.reset();
  }
  if (instance_) listenForRaise();

  // The media framework starts once, here, not inside the first open's timer tick.
  media::ensureMediaRuntime();

  dialog_ = new CMyTarvixDlg;
  dialog_->exec();
  delete dialog_;
  dialog_ = nullptr;
  return false;
}

int CMyTarvixApp::ExitInstance() {
  if (raiseServer_) {
    raiseServer_->close();
    delete raiseServer_;
    raiseServer_ = nullptr;
  }
  // The marker goes first: a restarted instance, waiting on the restart lock, must never see it.
  instance_.reset();
  restartLock().release();
  return 0;
}

void CMyTarvixApp::setRestartProgram(const std::string& path) { restartProgram = path; }

int CMyTarvixApp::WaitForPreviousInstance() {
  platform::NamedLock lock;
  std::string error;
  // Held by the predecessor until it ends; free at once when it is already gone.
  if (!lock.acquire(kRestartName, &error)) log_message("Cannot wait for the previous instance: %s", error.c_str());
  lock.release();
  return 1;
}

int CMyTarvixApp::LaunchRestartInstance() {
  platform::NamedLock& lock = restartLock();
  if (lock.held()) return 0;  // this process is restarting already
  bool busy = false;
  if (!lock.tryAcquire(kRestartName, &busy)) {
    if (busy) {
      // Another process restarts: wait until it has, then give up ours.
      platform::NamedLock other;
      other.acquire(kRestartName);
    }
    return 0;
  }
  const std::string exe = restartProgram.empty() ? executablePath() : restartProgram;
  if (exe.empty()) return 0;
  std::vector<std::string> args{exe};
  for (const QString& a : restartArguments) args.push_back(a.toStdString());
  args.push_back(kRestartSwitch);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The lock file is close-on-exec: the new process does not inherit our hold on it.
  return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? 1 : 0;
}

}  // namespace tarvix::app
