#include "app/CMyTarvixDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QButtonGroup>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/CMyAdvancedDlg.h"
#include "app/CMyTarvixApp.h"
#include "app/DialogTemplates.h"
#include "app/PreviewArea.h"
#include "app/widgets/CButtonST.h"
#include "app/widgets/CColorStaticST.h"
#include "app/widgets/Images.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/Skin.h"
#include "common/log.h"
#include "control/DeviceEnumeration.h"
#include "control/MediaThread.h"
#include "control/MyUVCControl.h"
#include "presentation/StatusText.h"
#include "control/TxuvcApi.h"
#include "link/ModelRules.h"
#include "maintenance/DeviceWriteLock.h"
#include "maintenance/UpdateJournal.h"
#include "platform/ui/ResumeMonitor.h"
#include "platform/ui/UserDialogs.h"
#include "platform/ui/WindowTimers.h"
#include "platform/usb/HotplugMonitor.h"

namespace tarvix::app {
namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 850;
constexpr int kLevelBarWidth = 15;
// How soon the window sees graph work done: the picture's overlay follows within this.
constexpr int kGraphWorkWatchMs = 20;

const QColor kPanelColour(0xE2, 0xE2, 0xE2);

// The value labels of the status panel, in the order of the panel's texts.
constexpr int kValueIds[StatusText::kFieldCount] = {
    IDC_MANUFACTURER, IDC_DEVICE_NAME, IDC_FIRMWARE_VERSION, IDC_FPGA_VERSION,
    IDC_SIGNAL_STATUS, IDC_HDCP_STATUS, IDC_RESOLUTION, IDC_FRAME_RATE,
    IDC_VENDOR_PRODUCT_ID, IDC_AUDIO_SAMPLE_RATE,
};

constexpr std::initializer_list<int> kAudioIds = {IDC_AUDIO_EMBEDDED, IDC_AUDIO_LINE_IN,
                                                  IDC_AUDIO_EMBEDDED_LINE_IN, IDC_AUDIO_MIC,
                                                  IDC_AUDIO_EMBEDDED_MIC};

struct ImageButton {
  int id;
  const char* image;
  int size;
  int x, y;
  const char* tooltip;
};
constexpr ImageButton kImageButtons[] = {
    {IDC_MINIMISE, "minimise136", 16, 767, 0, nullptr},
    {IDC_CLOSE, "close135", 16, 784, 0, nullptr},
    {IDC_RESET_DEVICE, "reset134", 32, 10, 325, "Reset Device"},
    {IDC_UPDATE_FIRMWARE, "wrench133", 32, 44, 325, "Update Firmware"},
    {IDC_OSD, "osd142", 32, 78, 325, "OSD"},
    {IDC_SAVE_SETTING, "save139", 24, 766, 325, "SAVE SETTING"},
};

}  // namespace

int32_t MainWindowVideoFrame(double time, uint8_t* data, int32_t length, int32_t flag,
                             int32_t reserved, void* context) {
  auto* dlg = static_cast<CMyTarvixDlg*>(context);
  dlg->framesSeen_.fetch_add(1, std::memory_order_relaxed);
  return OnVideoFrame(time, data, length, flag, reserved, &dlg->meters_);
}

CMyTarvixDlg::CMyTarvixDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // The frame-count model flag starts clear; an open of a branded model sets it.
  meters_.countFrames = false;
  timers_ = std::make_unique<platform::WindowTimers>([this](int id) { OnTimer(id); }, this);
  mediaThread_ = std::make_unique<MediaThread>();
  graphWorkWatch_ = new QTimer(this);
  graphWorkWatch_->setInterval(kGraphWorkWatchMs);
  connect(graphWorkWatch_, &QTimer::timeout, this, [this] { checkGraphWork(); });

  setUpLook();
  // White pixels of the skin are cut out of the window; this skin has none.
  const QRegion shape = CreateSkinRegion(skin_);
  if (!shape.isEmpty() && shape != QRegion(0, 0, kWindowWidth, kWindowHeight)) setMask(shape);
  startController();
}

CMyTarvixDlg::~CMyTarvixDlg() { OnDestroy(); }

QWidget* CMyTarvixDlg::control(int id) const {
  if (id == kLeftLevelBarId) return leftBar_;
  if (id == kRightLevelBarId) return rightBar_;
  return templateControl(this, id);
}

QString CMyTarvixDlg::controlText(int id) const {
  QWidget* w = control(id);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}

bool CMyTarvixDlg::maintenanceVisible() const { return advanced_ && advanced_->isVisible(); }

void CMyTarvixDlg::EnterMaintenance() {
  enter(Phase::Maintenance);
  for (int k = 0; k < 4; ++k) control(IDC_UVC1 + k)->setEnabled(false);
  CloseDeviceAndResetInfo();
  update();
  advanced_->setDeviceId(selectedInstanceId_);
  advanced_->PrepareToShow();
  advanced_->show();
  advanced_->raise();
  advanced_->activateWindow();
}

void CMyTarvixDlg::closeEvent(QCloseEvent* event) {
  // Closing now would leave a half-written flash behind without a word: the window stays, and
  // the close is carried out when the update has finished. Said once, however often asked.
  if (advanced_ && advanced_->busy()) {
    event->ignore();
    if (keepClosePending())
      platform::userDialogs().message(
          this,
          "A firmware update is running. Tarvix closes once it has finished; closing now could "
          "leave the device's flash half written.",
          "Tarvix");
    return;
  }
  QDialog::closeEvent(event);
}

bool CMyTarvixDlg::keepClosePending() {
  if (pendingClose_ && pendingClose_->isActive()) return false;
  if (!pendingClose_) {
    pendingClose_ = new QTimer(this);
    connect(pendingClose_, &QTimer::timeout, this, [this] { closeWhenSafe(); });
  }
  pendingClose_->start(100);
  return true;
}

void CMyTarvixDlg::requestClose(const QString& why) {
  if (advanced_ && advanced_->busy() && keepClosePending())
    log_message("%s: Tarvix closes once the firmware update has finished.",
                why.toUtf8().constData());
  closeWhenSafe();
}

void CMyTarvixDlg::requestCloseOfEvery(const QString& why) {
  // A window that closes takes its maintenance window with it: the list is made before any
  // window is asked, and a window gone meanwhile is passed over.
  QList<QPointer<CMyTarvixDlg>> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<CMyTarvixDlg*>(w)) windows.append(window);
  for (const QPointer<CMyTarvixDlg>& window : windows)
    if (window) window->requestClose(why);
}

void CMyTarvixDlg::closeWhenSafe() {
  if (advanced_ && advanced_->busy()) return;
  // A message box still open has its caller waiting under it (the "update is running" box
  // among them, now stale): that caller finishes first.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != this) {
    modal->close();
    keepClosePending();  // the close itself comes once the box's caller has finished
    return;
  }
  if (pendingClose_) pendingClose_->stop();
  close();
}

// ---- look -------------------------------------------------------------------------------

void CMyTarvixDlg::setUpLook() {
  const DialogTemplate* tpl = findDialogTemplate(102);
  buildTemplateControls(this, *tpl);
  layout_.apply(this, *tpl, 96);

  checkItems_ = CheckItems::load();
  setWindowTitle("Tarvix");

  control(IDC_PICTURE_HDMI)->resize(180, 120);
  control(IDC_PICTURE_SDI)->resize(180, 120);
  control(IDC_PICTURE_HDMI)->show();
  control(IDC_PICTURE_SDI)->hide();

  // The twenty captions and values: every label of the template but the preview area.
  for (const TemplateItem& item : tpl->items) {
    if (item.kind != ControlKind::Static || item.id == IDC_PREVIEW) continue;
    auto* label = &templateControlAs<CColorStaticST>(this, item.id);
    label->SetBkColor(kPanelColour);
    label->SetTextColor(Qt::black);
  }
  // A value wider than its label shows what fits; the tooltip has it whole.
  control(IDC_DEVICE_NAME)->setToolTip("Unknown");

  auto* previewLabel = &templateControlAs<CColorStaticST>(this, IDC_PREVIEW);
  previewLabel->SetBkColor(Qt::white);
  preview_ = new PreviewArea(previewLabel);
  preview_->setGeometry(previewLabel->rect());

  setChecked(IDC_ISOCHRONOUS, true);
  setChecked(IDC_UVC1, true);
  control(IDC_UVC1 + 2)->hide();
  control(IDC_UVC1 + 3)->hide();

  renderImages();
  for (const ImageButton& b : kImageButtons) {
    auto* button = &templateControlAs<CButtonST>(this, b.id);
    button->SetImageAboveCaption(true);
    if (b.tooltip) button->AttachTooltip(b.tooltip);
    button->setGeometry(b.x, b.y, b.size, b.size);
    button->show();
  }

  // Every template button and radio button reports its click by id.
  for (const TemplateItem& item : tpl->items) {
    if (item.kind != ControlKind::PushButton && item.kind != ControlKind::RadioButton) continue;
    auto* button = &templateControlAs<QAbstractButton>(this, item.id);
    const int id = item.id;
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
  }

  const QRect area = control(IDC_PREVIEW)->geometry();
  auto makeBar = [this, &area](int id, int x) {
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QString::number(static_cast<unsigned>(id), 16));
    bar->setProperty("controlId", id);
    bar->setOrientation(Qt::Vertical);
    bar->setTextVisible(false);
    bar->setStyleSheet(
        "QProgressBar { border: 1px solid #999999; background: #D2D2D2; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:1, x2:0, y2:0,"
        " stop:0 #3DAE49, stop:0.75 #A8C83C, stop:1 #E0A030); }");
    bar->setRange(0, 100);
    bar->setValue(100);
    bar->setGeometry(x, area.top(), kLevelBarWidth, area.height());
    bar->show();
    return bar;
  };
  leftBar_ = makeBar(kLeftLevelBarId, area.left() - kLevelBarWidth);
  rightBar_ = makeBar(kRightLevelBarId, area.left() + area.width());

  setFixedSize(kWindowWidth, kWindowHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(placement(screen->availableGeometry()));
}

QPoint CMyTarvixDlg::placement(const QRect& available) {
  // Centred where it fits; on a smaller screen the title band and the window's left edge stay
  // inside the area (the window can be dragged by its skin), never above or left of it.
  QPoint at(available.left() + (available.width() - kWindowWidth) / 2,
           available.top() + (available.height() - kWindowHeight) / 2);
  at.setX(std::max(available.left(), std::min(at.x(), available.right() + 1 - kWindowWidth)));
  at.setY(std::max(available.top(), std::min(at.y(), available.bottom() + 1 - kWindowHeight)));
  return at;
}

void CMyTarvixDlg::renderImages() {
  const qreal dpr = devicePixelRatioF();
  skin_ = renderImage("skin131", QSize(kWindowWidth, kWindowHeight), dpr);
  setWindowIcon(QIcon(QPixmap::fromImage(renderImage("icon128", QSize(32, 32), dpr))));
  for (auto [id, name] : {std::pair{IDC_PICTURE_HDMI, "hdmi129"}, std::pair{IDC_PICTURE_SDI, "sdi130"}})
    templateControlAs<QLabel>(this, id)
        .setPixmap(QPixmap::fromImage(renderImage(name, QSize(180, 120), dpr)));
  for (const ImageButton& b : kImageButtons)
    templateControlAs<CButtonST>(this, b.id)
        .AssignIcons(renderImage(b.image, QSize(b.size, b.size), dpr));
  update();
}

void CMyTarvixDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (isMinimized()) {
    windowIcon().paint(&painter, rect());
    return;
  }
  DrawSkinBitmap(skin_, painter);
}

void CMyTarvixDlg::keyPressEvent(QKeyEvent* event) {
  // Escape never closes the main window.
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CMyTarvixDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
  // The skin is the caption: dragging it moves the window.
  if (QWindow* w = windowHandle(); w && w->startSystemMove()) return;
  dragging_ = true;
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CMyTarvixDlg::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton))
    move(event->globalPosition().toPoint() - dragOffset_);
}

void CMyTarvixDlg::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void CMyTarvixDlg::changeEvent(QEvent* event) {
  // Moved to a screen of another pixel ratio: draw the pictures again at its resolution.
  if (event->type() == QEvent::ScreenChangeInternal) renderImages();
  QDialog::changeEvent(event);
}

// ---- controller start and end -------------------------------------------------------------

void CMyTarvixDlg::startController() {
  hotplug_ = std::make_unique<platform::HotplugMonitor>();
  if (hotplug_->available()) {
    hotplugNotifier_ = new QSocketNotifier(hotplug_->fd(), QSocketNotifier::Read, this);
    connect(hotplugNotifier_, &QSocketNotifier::activated, this, [this] { onHotplugReadable(); });
    hotplug_->subscribe([this](const platform::HotplugEvent& e) { OnDeviceChange(e); });
  } else {
    log_message("DoRegisterDeviceInterfaceToHwnd failure !");
  }
  advanced_ = new CMyAdvancedDlg(this, [this] { enter(Phase::BackFromMaintenance); });
  advanced_->hide();
  resume_ = new platform::ResumeMonitor(this);
  connect(resume_, &platform::ResumeMonitor::resumed, this, [this] { OnPowerResume(); });

  setFocus();
  update();
  enter(Phase::Starting);
}

void CMyTarvixDlg::onHotplugReadable() {
  if (hotplug_) hotplug_->dispatch();
}

void CMyTarvixDlg::done(int result) {
  OnDestroy();
  QDialog::done(result);
}

void CMyTarvixDlg::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  enter(Phase::Closed);
  closeDevice();
  // Once the last graphs are down: their callbacks and renderer use this window.
  mediaThread_.reset();
  graphWorkWatch_->stop();
  delete advanced_;
  advanced_ = nullptr;
  preview_->setVideoActive(false);
  if (hotplugNotifier_) hotplugNotifier_->setEnabled(false);
  hotplug_.reset();
}

void CMyTarvixDlg::OnPowerResume() {
  enter(Phase::Closed);
  CMyTarvixApp::LaunchRestartInstance();
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

// ---- timers -------------------------------------------------------------------------------

void CMyTarvixDlg::enter(Phase phase) {
  platform::WindowTimers& t = *timers_;
  switch (phase) {
    case Phase::Starting:  // discovery in a second; the frame rate, the level bars, the hand-back
      t.SetTimer(0, 1000);
      t.SetTimer(2, 500);
      t.SetTimer(3, 100);
      t.SetTimer(4, 1000);
      return;
    case Phase::Opening:  // discovery and the open run now: nothing may fire in between
      t.KillTimer(0);
      t.KillTimer(1);
      return;
    case Phase::Discovering:  // nothing open: look again in a second
      t.KillTimer(1);
      t.SetTimer(0, 1000);
      return;
    case Phase::Open:  // poll the signal once a second
      t.KillTimer(0);
      t.SetTimer(1, 1000);
      return;
    case Phase::Restarting:  // Reset or a new choice: discovery in a second, polling idles until then
      t.SetTimer(0, 1000);
      t.SetTimer(1, 1000);
      return;
    case Phase::Maintenance:  // the maintenance window has the card
      t.KillTimer(0);
      t.KillTimer(1);
      t.KillTimer(4);
      return;
    case Phase::BackFromMaintenance:
      t.SetTimer(0, 500);
      t.SetTimer(4, 1000);
      return;
    case Phase::Closed:
      t.KillAll();
      return;
  }
}

void CMyTarvixDlg::OnTimer(int id) {
  switch (id) {
    case 0:
      discoverAndOpen();
      break;
    case 1:
      PollSignalStatus();
      break;
    case 2:
      showMeasuredFrameRate();
      break;
    case 3:
      setLevelBars();
      break;
    default:
      break;
  }
}

std::vector<CMyTarvixDlg::ListedCard> CMyTarvixDlg::listCards() {
  std::vector<DeviceInfo> listed;
  std::vector<std::string> ports;
  EnumerateCaptureDevices(listed, &ports);
  std::vector<ListedCard> cards;
  DeviceInfo* info = nullptr;
  while (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0) {
    if (!info) continue;
    ListedCard card{info->instanceId, {}, {}};
    for (size_t i = 0; i < listed.size() && i < ports.size(); ++i)
      if (card.instanceId == listed[i].instanceId) card.port = ports[i];
    const int ordinal = DeviceOrdinal(listed, info->instanceId, static_cast<int32_t>(info->vendorId),
                                      static_cast<int32_t>(info->productId));
    if (ordinal < 0 || !MyUVCControl::HidProductOf(static_cast<int>(info->vendorId),
                                                    static_cast<int>(info->productId), ordinal,
                                                    card.port, card.product))
      card.product = "Capture device";
    cards.push_back(std::move(card));
  }
  return cards;
}

int CMyTarvixDlg::wantedCardIn(const std::vector<ListedCard>& cards) const {
  if (selectedInstanceId_.empty()) return selectedIndex_ < static_cast<int>(cards.size()) ? selectedIndex_ : -1;
  for (size_t i = 0; i < cards.size(); ++i)
    if (cards[i].instanceId == selectedInstanceId_) return static_cast<int>(i);
  // A new serial number, written by the maintenance window, makes a new identifier for the same
  // card in the same port.
  if (wantedPort_.empty()) return -1;
  for (size_t i = 0; i < cards.size(); ++i)
    if (cards[i].port == wantedPort_) return static_cast<int>(i);
  return -1;
}

void CMyTarvixDlg::showCardButtons(const std::vector<ListedCard>& cards, int shown) {
  std::vector<std::string> beyondFour;  // the cards without a button of their own
  for (size_t i = 4; i < cards.size(); ++i) beyondFour.push_back(cards[i].product + ", " + cards[i].instanceId);
  buttonIds_.clear();
  for (int k = 0; k < 4; ++k) {
    auto* button = &templateControlAs<QAbstractButton>(this, IDC_UVC1 + k);
    if (k >= static_cast<int>(cards.size())) {
      button->hide();
      continue;
    }
    buttonIds_.push_back(cards[k].instanceId);
    button->show();
    button->setEnabled(true);
    // Two cards of one model look alike: name the model and the card's own identifier.
    QString tip = QString::fromStdString(cards[k].product) + "\n" + QString::fromStdString(cards[k].instanceId);
    if (k == 3 && !beyondFour.empty()) {
      tip += "\n\nAlso attached, without a button of its own (unplug another card to reach it):";
      for (const std::string& other : beyondFour) tip += "\n" + QString::fromStdString(other);
    }
    button->setToolTip(plainToolTip(tip));
  }
  // The button of the card shown is the checked one, wherever the card now is in the list.
  for (int k = 0; k < 4; ++k) {
    auto* button = &templateControlAs<QAbstractButton>(this, IDC_UVC1 + k);
    const bool on = k == shown;
    if (button->isChecked() == on) continue;
    // An exclusive group keeps one button checked; with no card shown none is.
    QButtonGroup* group = button->group();
    if (group) group->setExclusive(false);
    button->setChecked(on);
    if (group) group->setExclusive(true);
  }
  if (!beyondFour.empty() && cards.size() != cardsTold_) {
    std::string more;
    for (const std::string& other : beyondFour) more += (more.empty() ? "" : "; ") + other;
    log_message("%zu capture devices are attached; UVC 1-4 show the first four. Without a button: %s",
                cards.size(), more.c_str());
  }
  cardsTold_ = cards.size();
}

void CMyTarvixDlg::discoverAndOpen() {
  enter(Phase::Opening);
  const std::vector<ListedCard> cards = listCards();
  const int count = static_cast<int>(cards.size());

  if (count == 0) {
    control(IDC_PICTURE_HDMI)->hide();
    control(IDC_PICTURE_SDI)->hide();
    showCardButtons(cards, -1);
    log_message("Cannot found UVC Device");
    CloseDeviceAndResetInfo();
    enter(Phase::Discovering);
    return;
  }

  log_message("Found UVC Device Count %d", count);
  const int index = wantedCardIn(cards);
  showCardButtons(cards, index);
  if (index < 0) {
    // The card chosen has left. Another card is not shown in its place: the user would take it
    // for the one they chose.
    CloseDeviceAndResetInfo();
    const std::string gone = wantedProduct_.empty() ? selectedInstanceId_ : wantedProduct_ + ", " + selectedInstanceId_;
    if (goneTold_ != selectedInstanceId_)
      log_message("The device shown is not attached any more: %s. It is shown again when it comes back.",
                  gone.c_str());
    goneTold_ = selectedInstanceId_;
    preview_->setOverlayText(QString::fromStdString("The card shown before is not attached:\n" + gone +
                                                    "\n\nIt is shown again when it comes back.\n"
                                                    "Choose a UVC button to see another card."));
    enter(Phase::Discovering);
    return;
  }
  goneTold_.clear();
  selectedIndex_ = index;
  selectedInstanceId_ = cards[index].instanceId;
  wantedPort_ = cards[index].port;
  wantedProduct_ = cards[index].product;
  if (OpenDeviceAndShowInfo(selectedInstanceId_.c_str())) {
    enter(Phase::Open);
  } else {
    log_message("Fail to open UVC device : %s", selectedInstanceId_.c_str());
    CloseDeviceAndResetInfo();
    enter(Phase::Discovering);
  }
}

void CMyTarvixDlg::showMeasuredFrameRate() {
  timers_->KillTimer(2);
  const bool flag = meters_.countFrames.load();
  trace_message("---------SetTimer02-------%02d ", flag ? 1 : 0);
  const uint32_t frames = meters_.frameCounter.load();
  if (frames == 0 || !flag) return;
  trace_message("---------SetTimer02-------FPS ");
  const double rate = MeasuredFrameRate(frames, meters_.firstFrameTimeMs.load(), WallClockMs());
  setValueText(IDC_FRAME_RATE, QString::asprintf(": %.3f fps", rate).toStdString());
}

int CMyTarvixDlg::levelBarPosition(double dB) {
  if (std::isnan(dB)) return 0;  // a buffer without a whole frame says nothing
  const double position = std::trunc(dB + 100.0);
  if (position < 0) return 0;
  if (position > 100) return 100;
  return static_cast<int>(position);
}

void CMyTarvixDlg::followSignal(const VideoStatus& s) {
  const std::array<int, 5> now{s.signalLocked, s.width, s.height, s.interlaced, s.frameRate};
  if (graphsSignal_ == now) return;
  const bool first = !graphsSignal_;
  graphsSignal_ = now;
  if (first && s.signalLocked) return;  // the open has just set the graphs up for it
  if (!s.signalLocked) {
    // Without a signal the card sends nothing: no picture and no levels, whatever is still
    // queued on the way.
    device_->RequestStopGraphs();
    tellWhenGraphsSettle();
    meters_.audioLevelLeft = -std::numeric_limits<double>::infinity();
    meters_.audioLevelRight = -std::numeric_limits<double>::infinity();
    return;
  }
  trace_message("The signal is now %d x %d%s %d: the graphs are set up again", s.width, s.height,
                s.interlaced ? "i" : "p", s.frameRate);
  device_->RequestRestartGraphs();
  tellWhenGraphsSettle();
  preview_->update();
}

void CMyTarvixDlg::closeDevice() {
  shownStatus_.reset();
  graphsJustStarted_ = false;
  if (!device_) return;
  TXUVC_CLOSE_DEVICE(device_);
  device_ = nullptr;
  tellWhenGraphsSettle();
}

void CMyTarvixDlg::tellWhenGraphsSettle() {
  if (!mediaThread_) return;
  ++graphWorkAsked_;
  // Queued behind the work asked for; the window is still there when it runs, as it waits for
  // this thread before it goes.
  mediaThread_->post([this] { graphWorkDone_.fetch_add(1, std::memory_order_release); });
  if (!graphWorkWatch_->isActive()) graphWorkWatch_->start();
}

void CMyTarvixDlg::checkGraphWork() {
  const uint64_t done = graphWorkDone_.load(std::memory_order_acquire);
  if (done == graphWorkSeen_) return;
  graphWorkSeen_ = done;
  if (done == graphWorkAsked_) graphWorkWatch_->stop();
  onGraphsSettled();
}

void CMyTarvixDlg::onGraphsSettled() {
  if (destroyed_) return;
  // Graphs gone, or not started: what they painted last is not the picture of anything now.
  if (!device_ || device_->GraphsStarted() == 0) preview_->clearPicture();
  if (!device_ || device_->GraphsBusy()) return;
  graphsJustStarted_ = device_->GraphsStarted() != 0;
  if (!shownStatus_) return;
  // What the graphs know of the signal now decides (the interlace of their capture format).
  const VideoStatus status = *shownStatus_;
  showSignal(status, interlaceOf(status));
  updateOverlay(&status);
  preview_->update();
}

void CMyTarvixDlg::setLevelBars() {
  if (device_ && graphsSignal_ && !(*graphsSignal_)[0]) {
    // No signal: silence, whatever the last buffer said.
    leftBar_->setValue(levelBarPosition(-std::numeric_limits<double>::infinity()));
    rightBar_->setValue(levelBarPosition(-std::numeric_limits<double>::infinity()));
    return;
  }
  if (device_) {
    leftBar_->setValue(levelBarPosition(meters_.audioLevelLeft.load()));
    rightBar_->setValue(levelBarPosition(meters_.audioLevelRight.load()));
  } else {
    leftBar_->setValue(100);
    rightBar_->setValue(100);
  }
}

// ---- open, close, poll ----------------------------------------------------------------------

int CMyTarvixDlg::OpenDeviceAndShowInfo(const char* instanceId) {
  // A second open must not orphan the first connection: its graphs would go on calling back.
  closeDevice();
  meters_.resetFrameCount();
  framesSeen_ = 0;
  graphsSignal_.reset();
  lastFramesSeen_ = 0;
  control(IDC_PICTURE_HDMI)->hide();
  control(IDC_PICTURE_SDI)->hide();
  int32_t vendorId = 0, productId = 0;
  preview_->clearPicture();
  preview_->setVideoActive(true);
  const int result = TXUVC_OPEN_DEVICE_EX(preview_->owner(), instanceId, nullptr, &device_,
                                          MainWindowVideoFrame, this, OnAudioSamples, &meters_,
                                          &vendorId, &productId, true, mediaThread_.get());
  tellWhenGraphsSettle();
  if (result != TXUVC_OPEN_OK || !device_) return 0;
  openVendorId_ = static_cast<uint32_t>(vendorId);
  openProductId_ = static_cast<uint32_t>(productId);
  const bool open = isOpenConnection(device_);

  char manufacturer[260] = {};
  char name[260] = {};
  if (open) device_->GetHidManufacturerString(manufacturer);
  if (open) device_->GetHidProductString(name);
  // The branded models count their frames for timer 2's measured frame rate.
  if (MyUVCControl::IsBrandedModel(vendorId, productId)) meters_.countFrames = true;
  uint32_t firmware = 0;
  if (open) device_->GetFirmwareVer(&firmware);

  StatusText text = StatusText::reset();
  text.setIdentity(manufacturer, name, firmware, openVendorId_, openProductId_);
  for (StatusText::Field f : {StatusText::Manufacturer, StatusText::DeviceName,
                              StatusText::FirmwareVersion, StatusText::FpgaVersion})
    setValueText(kValueIds[f], text[f]);
  control(IDC_DEVICE_NAME)->setToolTip(plainToolTip(QString::fromUtf8(name)));

  const VideoStatus status = readSignal();
  showSignal(status, interlaceOf(status));
  setValueText(IDC_AUDIO_SAMPLE_RATE, text[StatusText::AudioSampleRate]);
  setValueText(IDC_VENDOR_PRODUCT_ID, text[StatusText::VendorProductId]);
  presentVideoInput(status);

  showAudioInput();

  int isochronous = 0;
  if (open) device_->GetTransferMode(&isochronous);
  checkOneOf({IDC_ISOCHRONOUS, IDC_BULK}, isochronous == 1 ? IDC_ISOCHRONOUS : IDC_BULK);

  if (checkItems_) {
    const CheckItems& c = *checkItems_;
    for (auto [id, line] : {std::pair{IDC_DEVICE_NAME, CheckItems::DeviceName},
                            std::pair{IDC_VENDOR_PRODUCT_ID, CheckItems::VendorProductId},
                            std::pair{IDC_FIRMWARE_VERSION, CheckItems::FirmwareDate}})
      markMismatch(id, CheckItems::shown(text, line) != c.line[line]);
  }
  updateOverlay(&status);
  update();
  warnOfInterruptedUpdate(instanceId);
  return 1;
}

void CMyTarvixDlg::warnOfInterruptedUpdate(const std::string& instanceId) {
  const auto entry = maint::UpdateJournal::find(instanceId);
  if (!entry) return;
  const std::string text = maint::UpdateJournal::describe(*entry);
  log_message("%s", text.c_str());
  if (!interruptedShown_.insert(instanceId + "\n" + std::to_string(entry->started)).second) return;
  platform::userDialogs().message(this, QString::fromStdString(text), "Tarvix");
}

void CMyTarvixDlg::CloseDeviceAndResetInfo() {
  control(IDC_DEVICE_NAME)->setToolTip("Unknown");
  const StatusText reset = StatusText::reset();
  for (int f = 0; f < StatusText::kFieldCount; ++f) setValueText(kValueIds[f], reset.value[f]);
  for (int id : kValueIds) markMismatch(id, false);
  closeDevice();
  preview_->setVideoActive(false);
  preview_->clearPicture();
  updateOverlay(nullptr);
}

void CMyTarvixDlg::PollSignalStatus() {
  if (!device_) return;
  const VideoStatus status = readSignal();
  // Asked once the graphs follow the signal: set up again, they tell the new mode's interlace.
  followSignal(status);
  showSignal(status, interlaceOf(status));
  presentVideoInput(status);
  updateOverlay(&status);
}

VideoStatus CMyTarvixDlg::readSignal() {
  // A failed read leaves these: nothing, and the first input.
  VideoStatus status;
  status.firstInputActive = 1;
  if (!isOpenConnection(device_)) return status;
  if (link::readsExtendedStatus(openVendorId_, openProductId_))
    device_->GetVideoStatusExtended(&status);
  else
    device_->GetVideoFormatPollingRead(&status);
  return status;
}

bool CMyTarvixDlg::interlaceOf(const VideoStatus& status) {
  if (!isOpenConnection(device_)) return false;
  // The graph's capture format decides, not the status record's interlace bit; with no graph
  // set up (no signal lock), or one still being set up for this signal, the record is all
  // there is.
  uint32_t flags = 0;
  if (device_->GraphsBusy() || !device_->GetVideoInterlaceInfo(&flags)) return status.interlaced != 0;
  return flags != 0;
}

void CMyTarvixDlg::showSignal(const VideoStatus& status, bool interlaced) {
  StatusText text = StatusText::reset();
  text.setSignal(status, interlaced);
  for (StatusText::Field f : {StatusText::FrameRate, StatusText::Resolution,
                              StatusText::HdcpStatus, StatusText::SignalStatus})
    setValueText(kValueIds[f], text[f]);
  if (checkItems_) {
    for (auto [id, line] : {std::pair{IDC_RESOLUTION, CheckItems::Resolution},
                            std::pair{IDC_FRAME_RATE, CheckItems::FrameRate}})
      markMismatch(id, CheckItems::shown(text, line) != checkItems_->line[line]);
  }
}

void CMyTarvixDlg::presentVideoInput(const VideoStatus& status) {
  const bool first = presentsFirstInput(status);
  checkOneOf({IDC_VIDEO_HDMI, IDC_VIDEO_SDI}, first ? IDC_VIDEO_HDMI : IDC_VIDEO_SDI);
  control(IDC_PICTURE_HDMI)->setVisible(first);
  control(IDC_PICTURE_SDI)->setVisible(!first);
  for (auto [id, value] : {std::pair{IDC_AUDIO_EMBEDDED, 0}, std::pair{IDC_AUDIO_EMBEDDED_LINE_IN, 3},
                           std::pair{IDC_AUDIO_EMBEDDED_MIC, 4}})
    templateControlAs<QAbstractButton>(this, id)
        .setText(QString::fromStdString(audioInputCaption(value, first)));
  control(IDC_AUDIO_EMBEDDED)->update();
}

namespace {
// "1920 x 1080 i": frame height, as the panel shows it.
QString signalMode(const VideoStatus& s) {
  return QString("%1 x %2 %3").arg(s.width).arg(s.interlaced ? 2 * s.height : s.height).arg(s.interlaced ? "i" : "p");
}
}  // namespace

void CMyTarvixDlg::updateOverlay(const VideoStatus* status) {
  // A frame since the last look means a running picture: nothing is drawn over it. Graphs
  // still being set up, or set up since the last look, are given until the next one.
  if (status) shownStatus_ = *status;
  const uint32_t seen = framesSeen_.load();
  const bool settling = device_ && (device_->GraphsBusy() || graphsJustStarted_);
  if (device_ && !device_->GraphsBusy()) graphsJustStarted_ = false;
  const bool picture = seen != lastFramesSeen_ || settling;
  lastFramesSeen_ = seen;
  QString text;
  if (device_ && status) {
    if (!status->signalLocked)
      text = "No Signal";
    else if (status->hdcp)
      text = "The input is HDCP-protected:\nthe device passes no picture";
    else if (device_->CaptureFormatUnsupported())
      text = "The device sends its " + signalMode(*status) +
             " video in a format this computer cannot decode";
    else if (!picture && !device_->StreamError().empty())
      text = "No picture: " + QString::fromStdString(device_->StreamError());
    else if (!picture)
      text = "No picture: the video could not be set up for the " + signalMode(*status) +
             " signal the device reports";
  }
  preview_->setOverlayText(text);
}

// ---- restart, selection, hot-plug ------------------------------------------------------------

void CMyTarvixDlg::RestartDiscovery() {
  if (maintenanceVisible()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  enter(Phase::Opening);
  CloseDeviceAndResetInfo();
  enter(Phase::Restarting);
  QApplication::restoreOverrideCursor();
}

void CMyTarvixDlg::selectDevice(int k) {
  selectedIndex_ = k - 1;
  // The card on that button when it was last shown: the choice is the card, not the place.
  if (k - 1 < static_cast<int>(buttonIds_.size())) {
    selectedInstanceId_ = buttonIds_[k - 1];
    wantedPort_.clear();
    wantedProduct_.clear();
  }
  checkOneOf({IDC_UVC1, IDC_UVC1 + 1, IDC_UVC1 + 2, IDC_UVC1 + 3}, IDC_UVC1 + k - 1);
  RestartDiscovery();
}

void CMyTarvixDlg::OnDeviceChange(const platform::HotplugEvent& event) {
  using Kind = platform::HotplugEvent::Kind;
  if (maintenanceVisible()) return;
  // A mouse or a USB stick coming or going must not blank the preview.
  if (!ConcernsCapture(event.vendorId, event.productId,
                       device_ ? static_cast<int32_t>(openVendorId_) : -1,
                       device_ ? static_cast<int32_t>(openProductId_) : -1)) {
    trace_message("USB device %04X:%04X is not a capture device: the preview goes on",
                  event.vendorId, event.productId);
    return;
  }
  // One line each on a terminal, as a debugger shows each direct text on its own.
  debug_output(event.kind == Kind::Arrival ? "Insert UVC device\n" : "Remove UVC device\n");
  // Another card coming or going changes the buttons, not the picture of the card shown.
  if (device_ && !event.deviceId.empty() && !wantedPort_.empty() && event.deviceId != wantedPort_) {
    const std::vector<ListedCard> cards = listCards();
    const int shown = wantedCardIn(cards);
    if (shown >= 0) {
      selectedIndex_ = shown;
      showCardButtons(cards, shown);
      return;
    }
  }
  CloseDeviceAndResetInfo();
  enter(Phase::Discovering);
  update();
}

// ---- commands -----------------------------------------------------------------------------

void CMyTarvixDlg::OnCommand(int id) {
  switch (id) {
    case IDC_MINIMISE:
      QMetaObject::invokeMethod(this, [this] { showMinimized(); }, Qt::QueuedConnection);
      return;
    case IDC_CLOSE:
      QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
      return;
    case IDC_RESET_DEVICE:
      RestartDiscovery();
      return;
    case IDC_UPDATE_FIRMWARE:
      EnterMaintenance();
      return;
    case IDC_OSD:
      if (TXUVC_TOGGLE_OSD(device_) != 0 && device_)
        refused("The card did not switch its on-screen display: it refused or did not answer.");
      return;
    case IDC_SAVE_SETTING:
      saveSetting();
      return;
    case IDC_ISOCHRONOUS:
      setTransferMode(1);
      return;
    case IDC_BULK:
      setTransferMode(0);
      return;
    default:
      break;
  }
  if (id >= IDC_UVC1 && id < IDC_UVC1 + 4) return selectDevice(id - IDC_UVC1 + 1);
  if (id >= IDC_AUDIO_EMBEDDED && id <= IDC_AUDIO_EMBEDDED_MIC) return setAudioInput(id);
}

void CMyTarvixDlg::showAudioInput() {
  int audio = 0;
  if (TXUVC_GET_AUDIO_INPUT(device_, &audio) != 1 || audio < 0 || audio > 4) audio = 0;
  static constexpr int kAudioControl[5] = {IDC_AUDIO_EMBEDDED, IDC_AUDIO_LINE_IN, IDC_AUDIO_MIC,
                                           IDC_AUDIO_EMBEDDED_LINE_IN, IDC_AUDIO_EMBEDDED_MIC};
  checkOneOf(kAudioIds, kAudioControl[audio]);
}

void CMyTarvixDlg::refused(const char* sentence) {
  log_message("%s", sentence);
  platform::userDialogs().warning(this, sentence, windowTitle());
}

void CMyTarvixDlg::setAudioInput(int controlId) {
  struct AudioCommand {
    int id;
    int value;
    const char* debugText;
  };
  static constexpr AudioCommand kCommands[] = {
      {IDC_AUDIO_EMBEDDED, TXUVC_HDMI_ONLY, "EmbeddedAudio\n"},
      {IDC_AUDIO_LINE_IN, TXUVC_LINE_IN_ONLY, "Linein\n"},
      {IDC_AUDIO_EMBEDDED_LINE_IN, TXUVC_I2S_LINE_IN_MIX, "MixEmbededLineIn\n"},
      {IDC_AUDIO_MIC, TXUVC_MIC_IN_ONLY, "Micophone\n"},
      {IDC_AUDIO_EMBEDDED_MIC, TXUVC_I2S_MIC_IN_MIX, "MixMicophone\n"},
  };
  if (!device_) return;
  for (const AudioCommand& c : kCommands) {
    if (c.id != controlId) continue;
    debug_output(c.debugText);
    if (TXUVC_SET_AUDIO_INPUT(device_, c.value)) return;
    // The buttons show what the card does, not what was asked of it.
    showAudioInput();
    refused("The card did not change its audio input: it refused or did not answer.");
    return;
  }
}

std::optional<os::DeviceLock> CMyTarvixDlg::lockOpenDevice(const char* what, const char* refused) {
  std::string busy;
  auto lock = maint::lockConnectionForWriting(*device_, what, busy);
  if (!lock) {
    log_message("%s: %s", busy.c_str(), refused);
    // Where the user looks, not only in the log.
    QString sentence = refused;
    sentence[0] = sentence[0].toUpper();
    platform::userDialogs().message(this, QString::fromStdString(busy) + ".\n" + sentence + ".", windowTitle());
  }
  return lock;
}

void CMyTarvixDlg::setTransferMode(int value) {
  if (!device_) return;
  // The device resets itself: not while another program writes to it.
  if (const auto lock = lockOpenDevice("a transfer-mode change", "the transfer mode was not changed")) {
    TXUVC_SET_TRANSFER_MODE(device_, value);
    return;
  }
  // Refused: the buttons show the mode the device still has.
  int isochronous = 0;
  device_->GetTransferMode(&isochronous);
  checkOneOf({IDC_ISOCHRONOUS, IDC_BULK}, isochronous == 1 ? IDC_ISOCHRONOUS : IDC_BULK);
}

void CMyTarvixDlg::saveSetting() {
  if (!device_) {
    TXUVC_SAVE_SETTING(device_);  // traces the call and does nothing
    return;
  }
  const auto lock = lockOpenDevice("a settings save", "the settings were not saved");
  if (!lock) return;  // the refusal has been shown
  // The button gives no sign of its own: say what came of it where the user looks.
  const bool saved = TXUVC_SAVE_SETTING(device_) == 0;
  const QString said = saved ? "Settings saved in the card: it keeps them when it restarts."
                             : "The card did not save the settings: it refused or did not answer.";
  QWidget* button = control(IDC_SAVE_SETTING);
  QToolTip::showText(button->mapToGlobal(QPoint(0, button->height())), said, button);
  if (!saved) log_message("%s", said.toUtf8().constData());
}

// ---- small helpers ------------------------------------------------------------------------

void CMyTarvixDlg::setValueText(int id, const std::string& text) {
  if (auto* label = qobject_cast<QLabel*>(control(id))) label->setText(QString::fromStdString(text));
}

void CMyTarvixDlg::setChecked(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(control(id))) b->setChecked(checked);
}

void CMyTarvixDlg::checkOneOf(std::initializer_list<int> group, int id) {
  for (int other : group)
    if (other == id) setChecked(other, true);
  for (int other : group)
    if (other != id) setChecked(other, false);
}

void CMyTarvixDlg::markMismatch(int id, bool mismatch) {
  if (auto* label = dynamic_cast<CColorStaticST*>(control(id)))
    label->SetTextColor(mismatch ? QColor(Qt::red) : QColor(Qt::black));
}

}  // namespace tarvix::app
