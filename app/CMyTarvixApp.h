#pragma once
// The process's entry into the windows: waits for a restarting predecessor, keeps a single
// instance (a second start asks the first to raise its window and ends), runs the main window
// modally and restarts the program after the computer resumes.

#include <QObject>
#include <QStringList>
#include <memory>
#include <string>

namespace tarvix::platform {
class NamedLock;
}

namespace tarvix::app {

class CMyTarvixDlg;

class CMyTarvixApp : public QObject {
  Q_OBJECT
 public:
  // `arguments`: the program's command line without the program name; they are passed on
  // to the restarted copy (an emulated session restarts emulated).
  explicit CMyTarvixApp(QStringList arguments);
  ~CMyTarvixApp() override;

  // The start-up sequence; false always, as the process ends when the main window closes.
  // `secondInstance` tells whether the start ended because another instance runs.
  bool InitInstance(bool* secondInstance = nullptr);
  int ExitInstance();

  static int WaitForPreviousInstance();
  // Starts a fresh copy with "--Restart"; 0 when a restart is already under way.
  static int LaunchRestartInstance();
  // The program LaunchRestartInstance starts: this executable unless a test names another.
  static void setRestartProgram(const std::string& path);

  // Lock and socket names: the instance marker and the restart hand-over.
  static constexpr const char* kInstanceName = "TARVIX.MP";
  static constexpr const char* kRestartName = "BPGJ_QMVSROH-ELRFQ_IDEM";
  static QString raiseSocketPath();
  // Asks a running instance to raise its main window; false when none answered.
  static bool AskRunningInstanceToRaise();

  CMyTarvixDlg* mainWindow() const { return dialog_; }

 private:
  class RaiseServer;
  void listenForRaise();

  QStringList arguments_;
  std::unique_ptr<platform::NamedLock> instance_;
  RaiseServer* raiseServer_ = nullptr;
  CMyTarvixDlg* dialog_ = nullptr;
};

}  // namespace tarvix::app
