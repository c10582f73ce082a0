#pragma once
// The main window and the system's controller: its timers are the main loop. Timer 0 discovers
// the attached capture devices and opens the selected one, timer 1 polls the input signal once
// a second, timer 2 shows the measured frame rate once, timer 3 sets the level bars, timer 4
// belongs to the maintenance hand-back. Hot-plug, "Reset Device" and a new selection close the
// device and discover again. Everything runs on the UI thread, except the work of the media
// graphs: that runs on the window's media thread, and the window reads what came of it, so
// that a device slow to open or to let go never holds the timers up.

#include <QDialog>
#include <QImage>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/widgets/DialogFontScaler.h"
#include "common/types.h"
#include "control/MyUVCControl.h"
#include "platform/os/DeviceLock.h"
#include "presentation/CheckItems.h"
#include "preview/PreviewMeters.h"

class MediaThread;
class QLabel;
class QProgressBar;
class QRadioButton;
class QSocketNotifier;
class QTimer;

namespace tarvix::platform {
class HotplugMonitor;
class ResumeMonitor;
class WindowTimers;
struct HotplugEvent;
}  // namespace tarvix::platform

namespace tarvix::app {

using presentation::CheckItems;

int32_t MainWindowVideoFrame(double, uint8_t*, int32_t, int32_t, int32_t, void*);

class CButtonST;
class CColorStaticST;
class CMyAdvancedDlg;
class PreviewArea;

// Control ids of template 102 and of the controls made by code.
enum MainControlId : int {
  IDC_PREVIEW = 1027,
  IDC_VIDEO_HDMI = 33001,
  IDC_VIDEO_SDI = 33002,
  IDC_AUDIO_EMBEDDED = 36001,
  IDC_AUDIO_LINE_IN = 36002,
  IDC_AUDIO_EMBEDDED_LINE_IN = 36003,
  IDC_AUDIO_MIC = 36004,
  IDC_AUDIO_EMBEDDED_MIC = 36005,
  IDC_ISOCHRONOUS = 31001,
  IDC_BULK = 31002,
  IDC_UVC1 = 31003,  // to IDC_UVC1 + 3
  IDC_MANUFACTURER = 1009,
  IDC_DEVICE_NAME = 1008,
  IDC_FIRMWARE_VERSION = 1005,
  IDC_FPGA_VERSION = 1013,
  IDC_SIGNAL_STATUS = 1014,
  IDC_HDCP_STATUS = 1017,
  IDC_RESOLUTION = 1019,
  IDC_FRAME_RATE = 1021,
  IDC_VENDOR_PRODUCT_ID = 1010,
  IDC_AUDIO_SAMPLE_RATE = 1029,
  IDC_PICTURE_HDMI = 1044,
  IDC_PICTURE_SDI = 1045,
  IDC_MINIMISE = 1046,
  IDC_CLOSE = 1047,
  IDC_RESET_DEVICE = 1048,
  IDC_UPDATE_FIRMWARE = 1049,
  IDC_OSD = 1071,
  IDC_SAVE_SETTING = 1072,
};
constexpr int kLeftLevelBarId = static_cast<int>(0x80000001u);
constexpr int kRightLevelBarId = static_cast<int>(0x80000002u);

class CMyTarvixDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CMyTarvixDlg(QWidget* parent = nullptr);
  ~CMyTarvixDlg() override;

  // ---- the controller (public so that tests drive it as the platform would) ----
  void OnTimer(int id);
  void OnDeviceChange(const platform::HotplugEvent& event);
  void OnCommand(int id);  // a button or radio button of the template was clicked
  void OnPowerResume();

  int OpenDeviceAndShowInfo(const char* instanceId);
  // Tells the user, once, that the last firmware update of the open device did not finish.
  void warnOfInterruptedUpdate(const std::string& instanceId);
  void CloseDeviceAndResetInfo();
  void PollSignalStatus();
  void RestartDiscovery();

  // ---- state, for the maintenance window and tests ----
  MyUVCControl* connection() const { return device_; }
  int selectedIndex() const { return selectedIndex_; }
  const std::string& selectedInstanceId() const { return selectedInstanceId_; }
  platform::WindowTimers& timers() { return *timers_; }
  PreviewMeters& meters() { return meters_; }
  PreviewArea& previewArea() { return *preview_; }
  uint32_t framesSeen() const { return framesSeen_.load(); }
  QWidget* control(int id) const;
  QString controlText(int id) const;
  QProgressBar* levelBar(bool left) const { return left ? leftBar_ : rightBar_; }
  const std::optional<CheckItems>& checkItems() const { return checkItems_; }
  // The maintenance window is shown (no discovery, no polling, hot-plug ignored).
  bool maintenanceVisible() const;
  CMyAdvancedDlg& maintenanceWindow() const { return *advanced_; }
  void EnterMaintenance();  // "Update Firmware"

  // Level bar position from a level in dB: 0 dB fills the bar, -100 dB and below (and
  // silence) empty it.
  static int levelBarPosition(double dB);
  // Where the window's top-left corner goes in a screen's available area.
  static QPoint placement(const QRect& available);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 public slots:
  void done(int result) override;
  // Ends the program as its close button does, but never in the middle of a firmware update:
  // then as soon as the update has finished. `why` goes to the log ("SIGTERM").
  void requestClose(const QString& why);
  // The same for every main window of the program (a signal is meant for all of them).
  static void requestCloseOfEvery(const QString& why);

 private:
  void setUpLook();
  void renderImages();  // at the screen's device pixel ratio
  void startController();
  void OnDestroy();
  void onHotplugReadable();

  // Starts (or keeps) the wait for the end of an update that a close was asked during; false
  // when one was already waiting.
  bool keepClosePending();
  void closeWhenSafe();
  // Where the controller is; the one place its timers 0, 1 and 4 change (2 and 3 run always).
  enum class Phase {
    Starting, Opening, Discovering, Open, Restarting, Maintenance, BackFromMaintenance, Closed
  };
  void enter(Phase phase);
  void discoverAndOpen();  // timer 0
  void showMeasuredFrameRate();  // timer 2
  void setLevelBars();  // timer 3
  // The picture follows the source: the graphs go when the signal goes and are set up again
  // when it comes back or changes its mode.
  void followSignal(const VideoStatus& status);
  // The connection closed, its graphs handed to the media thread.
  void closeDevice();
  // Asks the media thread to tell the window once the graph work asked for so far is done.
  void tellWhenGraphsSettle();
  void checkGraphWork();
  void onGraphsSettled();
  void selectDevice(int k);
  void setAudioInput(int controlId);
  void showAudioInput();  // the card's audio input, on its buttons
  // A setting the card did not take: logged, and said where the user looks.
  void refused(const char* sentence);
  void setTransferMode(int value);
  void saveSetting();
  // The open device's writer lock, or nothing and a log line saying what was `refused`.
  std::optional<os::DeviceLock> lockOpenDevice(const char* what, const char* refused);

  ::VideoStatus readSignal();
  bool interlaceOf(const ::VideoStatus& status);
  void showSignal(const ::VideoStatus& status, bool interlaced);
  void presentVideoInput(const ::VideoStatus& status);
  void setValueText(int id, const std::string& text);
  void setChecked(int id, bool checked);
  void checkOneOf(std::initializer_list<int> group, int id);
  void markMismatch(int id, bool mismatch);
  void updateOverlay(const ::VideoStatus* status);
  struct ListedCard {
    std::string instanceId, port, product;
  };
  std::vector<ListedCard> listCards();
  // Where the chosen card is in `cards` (by identifier, else by its USB port); -1 when absent.
  int wantedCardIn(const std::vector<ListedCard>& cards) const;
  // Buttons for the first four cards, named in their tooltips; `shown` is checked.
  void showCardButtons(const std::vector<ListedCard>& cards, int shown);

  std::unique_ptr<platform::WindowTimers> timers_;
  std::unique_ptr<platform::HotplugMonitor> hotplug_;
  QSocketNotifier* hotplugNotifier_ = nullptr;
  platform::ResumeMonitor* resume_ = nullptr;
  DialogFontScaler layout_;
  QImage skin_;
  PreviewArea* preview_ = nullptr;
  QProgressBar* leftBar_ = nullptr;
  QProgressBar* rightBar_ = nullptr;
  CMyAdvancedDlg* advanced_ = nullptr;

  // Builds, starts and takes down the graphs of every connection this window opens, in order.
  // Goes before the window does, once it has taken down the last graphs.
  std::unique_ptr<MediaThread> mediaThread_;
  // Graph work asked for, and done as the media thread counts it; the window looks while they
  // differ (nothing is posted across threads: the count is all they share).
  uint64_t graphWorkAsked_ = 0, graphWorkSeen_ = 0;
  std::atomic<uint64_t> graphWorkDone_{0};
  QTimer* graphWorkWatch_ = nullptr;
  MyUVCControl* device_ = nullptr;
  int selectedIndex_ = 0;
  // The card chosen, followed by its identity wherever it is listed; none until the first open.
  std::string selectedInstanceId_;
  std::string wantedPort_, wantedProduct_;
  std::vector<std::string> buttonIds_;  // the card on each UVC button, as last shown
  std::string goneTold_;                // the chosen card whose absence was last logged
  size_t cardsTold_ = 0;                // the count of attached cards last logged beyond four
  QTimer* pendingClose_ = nullptr;  // runs while a requested close waits for a safe moment
  // Interrupted updates already told of in this run (device and start time), so that a poll or
  // a replug does not ask the user again.
  std::set<std::string> interruptedShown_;
  uint32_t openVendorId_ = 0, openProductId_ = 0;
  PreviewMeters meters_;
  std::optional<CheckItems> checkItems_;
  std::atomic<uint32_t> framesSeen_{0};  // every frame, whatever the model
  // The signal the graphs were last set up for: locked, width, height, interlaced, rate; none
  // until the first poll after an open.
  std::optional<std::array<int, 5>> graphsSignal_;
  uint32_t lastFramesSeen_ = 0;
  // Graphs that started since the overlay last looked: no frame yet is not yet a failure.
  bool graphsJustStarted_ = false;
  // The signal the panel shows, for when the graphs settle between two polls.
  std::optional<::VideoStatus> shownStatus_;
  friend int32_t MainWindowVideoFrame(double, uint8_t*, int32_t, int32_t, int32_t, void*);
  bool destroyed_ = false;
  QPoint dragOffset_;
  bool dragging_ = false;
};

}  // namespace tarvix::app
