/*
 * Runs the maintenance window for one device: PrepareToShow opens a connection of its own by
 * deviceId_, and template buttons and radio buttons send their ids to OnCommand, which dispatches
 * to the update, EDID, browse and I2C actions. A firmware update is handed to
 * maint::FirmwareUpdate, and timer 0 moves watch_ from Running to WaitingForDevice and then to
 * Idle or Missing, reopening the card after its reset. Timer 1 re-derives every button's enabled
 * state from busy(), device_ and the path fields. EDID writes and raw I2C writes ask first and
 * take the device's writer lock, and an EDID write backs up the current block before it replaces
 * it. goBack refuses while busy, then closes the connection and hands control back through
 * onBack_.
 */
#include "app/CMyAdvancedDlg.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QWindow>

#include "app/DialogTemplates.h"
#include "app/MyAdvancedOptionsDlg.h"
#include "app/WriterLock.h"
#include "app/widgets/CButtonST.h"
#include "app/widgets/CColorStaticST.h"
#include "app/widgets/CReadOnlyEdit.h"
#include "app/widgets/CTextProgressCtrl.h"
#include "app/widgets/Images.h"
#include "app/widgets/Skin.h"
#include "common/files.h"
#include "common/log.h"
#include "control/DeviceEnumeration.h"
#include "control/MyUVCControl.h"
#include "presentation/StatusText.h"
#include "control/TxuvcApi.h"
#include "maintenance/EdidDecode.h"
#include "maintenance/EdidFile.h"
#include "maintenance/EdidTools.h"
#include "maintenance/FirmwareImage.h"
#include "maintenance/DeviceWriteLock.h"
#include "maintenance/I2cTool.h"
#include "maintenance/UpdateJournal.h"
#include "platform/ui/UserDialogs.h"
#include "platform/ui/WindowTimers.h"

namespace tarvix::app {
namespace {

// The skin is rendered at this size, setFixedSize uses it, and the mask is compared against this
// full rectangle.
constexpr int kWidth = 800;
constexpr int kHeight = 710;
const QColor kBackground(0xE2, 0xE2, 0xE2);
const QColor kEditBackground(0xD2, 0xD2, 0xD2);
// How long the window waits for the device to come back after an update's reset.
constexpr qint64 kDeviceReturnMs = 30'000;
// Minimum gap between reopen attempts while the window waits for the card. Timer 0 ticks every 100
// ms, so about every fifth tick tries.
constexpr qint64 kReopenEveryMs = 500;

// Indexed by port 0 to 2, in the same order as the +0, +1 and +2 offsets of the EDID path, write
// and source controls.
const char* const kPortNames[3] = {"HDMI", "VGA", "DVI"};

// One icon button: the template control it restyles, the image rendered at size by size, its
// position, which replaces the template's geometry, and a tooltip, or null for none.
struct ImageButton {
  int id;
  const char* image;
  int size;
  int x, y;
  const char* tooltip;
};
// Browse ids run image, HDMI, VGA, DVI (IDC_BROWSE_IMAGE + 0 to 3), matching lastFolder_. EDID
// write ids + 0 to 2 follow kPortNames.
constexpr ImageButton kButtons[] = {
    {IDC_ADV_MINIMISE, "minimise136", 16, 767, 0, nullptr},
    {IDC_BACK, "close135", 16, 784, 0, "Back to the main window"},
    {IDC_I2C_READ, "read", 24, 745, 108, "Read the registers"},
    {IDC_I2C_WRITE, "write", 24, 745, 140, "Write the registers"},
    {IDC_BROWSE_IMAGE, "browse", 24, 715, 208, "Choose a firmware image (.bit, .img)"},
    {IDC_START_UPDATE, "flash", 24, 745, 208, "Write the firmware into the device"},
    {IDC_BROWSE_IMAGE + 1, "browse", 24, 715, 280, "Choose the HDMI EDID file (.bin)"},
    {IDC_WRITE_EDID_HDMI, "edidwrite", 24, 745, 280, "Write the HDMI EDID"},
    {IDC_BROWSE_IMAGE + 2, "browse", 24, 715, 312, "Choose the VGA EDID file (.bin)"},
    {IDC_WRITE_EDID_HDMI + 1, "edidwrite", 24, 745, 312, "Write the VGA EDID"},
    {IDC_BROWSE_IMAGE + 3, "browse", 24, 715, 344, "Choose the DVI EDID file (.bin)"},
    {IDC_WRITE_EDID_HDMI + 2, "edidwrite", 24, 745, 344, "Write the DVI EDID"},
    {IDC_READ_EDID, "edidread", 24, 745, 408, "Read the EDID of the chosen input"},
};

// The buttons that act on the device. enableControls turns all of them off while busy or without a
// connection; Back is handled on its own.
constexpr int kDeviceButtons[] = {IDC_I2C_READ, IDC_I2C_WRITE, IDC_READ_EDID, IDC_START_UPDATE,
                                  IDC_WRITE_EDID_HDMI, IDC_WRITE_EDID_HDMI + 1,
                                  IDC_WRITE_EDID_HDMI + 2};


// The phase for the bar, as tarvixctl words it: "Erasing sector 3 of 9".
QString phaseText(const maint::DownloadReport& report) {
  // An empty description stays empty; otherwise only the first character is upper-cased.
  QString text = QString::fromStdString(maint::describePhase(
      report.currentPhase(), report.sector.load(), report.sectorCount.load()));
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// Characters that cannot stand in a file name become "_".
QString fileNamePart(const std::string& text) {
  QString out = QString::fromStdString(text);
  // Only letters, digits, '-' and '.' survive; for example "usb:1-2.3" becomes "usb_1-2.3". An
  // empty id yields "device", so the backup name never starts with a bare "-".
  for (QChar& c : out)
    if (!c.isLetterOrNumber() && c != '-' && c != '.') c = '_';
  return out.isEmpty() ? QString("device") : out;
}

}  // namespace

CMyAdvancedDlg::CMyAdvancedDlg(QWidget* owner, std::function<void()> onBack)
    : QDialog(owner),
      onBack_(std::move(onBack)),
      deviceReturnMs_(kDeviceReturnMs),
      reopenEveryMs_(kReopenEveryMs) {
  // With no title bar, moving goes through mousePressEvent and leaving goes through Back or
  // closeEvent.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // Timer ids arrive in OnTimer: 0 watches an update, 1 refreshes the controls.
  timers_ = std::make_unique<platform::WindowTimers>([this](int id) { OnTimer(id); }, this);
  skin_ = renderImage("skin132", QSize(kWidth, kHeight), devicePixelRatioF());
  const QRegion shape = CreateSkinRegion(skin_);
  // The mask is set only when the skin's shape differs from the full rectangle. An empty region is
  // skipped, since it would leave nothing visible.
  if (!shape.isEmpty() && shape != QRegion(0, 0, kWidth, kHeight)) setMask(shape);
  // Each of the four browse dialogs (image, HDMI, VGA, DVI) starts in the home folder and then
  // remembers its own last folder.
  for (QString& folder : lastFolder_) folder = QDir::homePath();
  setUpLook();
  // Timer 1 runs for the window's whole life, so button states follow busy() and the fields within
  // 100 ms.
  timers_->SetTimer(1, 100);
  // The options window is created hidden; Ctrl+D shows it with this window's connection.
  options_ = new MyAdvancedOptionsDlg(this);
  options_->hide();
  auto* hotKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
  // Application-wide, so Ctrl+D fires from any window of the program; OnHotKey then ignores it
  // unless this window is visible.
  hotKey->setContext(Qt::ApplicationShortcut);
  connect(hotKey, &QShortcut::activated, this, [this] { OnHotKey(); });
}

CMyAdvancedDlg::~CMyAdvancedDlg() {
  // Timers stop first so that no OnTimer runs against a connection that is being closed.
  timers_->KillAll();
  // closeConnection resets the update before the device, which waits for an update that is still
  // running.
  closeConnection();
  delete options_;  // saves TARVIX_ADVANCED.TXT
  options_ = nullptr;
}

void CMyAdvancedDlg::setUpLook() {
  setWindowIcon(QIcon(QPixmap::fromImage(renderImage("icon128", QSize(32, 32), devicePixelRatioF()))));
  const DialogTemplate* tpl = findDialogTemplate(103);
  buildTemplateControls(this, *tpl);
  layout_.apply(this, *tpl, 96);
  setWindowTitle("Advanced Dialog");
  // Styles each template control by its widget type, and wires every push button and radio button
  // to OnCommand with its template id.
  for (const TemplateItem& item : tpl->items) {
    QWidget* w = control(item.id);
    if (auto* label = dynamic_cast<CColorStaticST*>(w)) {
      label->SetBkColor(kBackground);
      label->SetTextColor(Qt::black);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      QPalette p = edit->palette();
      p.setColor(QPalette::Base, kEditBackground);
      p.setColor(QPalette::Text, Qt::black);
      edit->setPalette(p);
      edit->setFixedHeight(20);
    } else if (auto* out = dynamic_cast<CReadOnlyEdit*>(w)) {
      out->SetBkColor(kEditBackground);
      out->SetTextColor(Qt::black);
      // 32 bytes a line must fit the box without scrolling sideways.
      QFont mono("monospace");
      mono.setStyleHint(QFont::Monospace);
      mono.setPixelSize(9);
      out->setFont(mono);
      out->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    // Radio button clicks also reach OnCommand, which turns them into edidSource_.
    if (item.kind == ControlKind::PushButton || item.kind == ControlKind::RadioButton) {
      const int id = item.id;
      connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, this,
              [this, id] { OnCommand(id); });
    }
  }
  // Icon buttons take their image, size and position from kButtons, overriding the template
  // layout.
  for (const ImageButton& b : kButtons) {
    auto* button = &templateControlAs<CButtonST>(this, b.id);
    button->AssignIcons(renderImage(b.image, QSize(b.size, b.size), devicePixelRatioF()));
    button->SetImageAboveCaption(true);
    if (b.tooltip) button->AttachTooltip(b.tooltip);
    button->setGeometry(b.x, b.y, b.size, b.size);
  }
  // Checking HDMI matches edidSource_'s starting value of 0.
  templateControlAs<QRadioButton>(this, IDC_EDID_SOURCE_HDMI).setChecked(true);
  CTextProgressCtrl& bar = progressBar();
  bar.SetBgColour(kEditBackground);
  bar.SetTextForeColour(Qt::black);
  bar.SetTextBkColour(kEditBackground);
  bar.SetRange(0, 100);
  bar.SetPos(0);
  bar.SetWindowText("0%");
  setFixedSize(kWidth, kHeight);
  // Centres the window on the primary screen; without a screen it stays where it was placed.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

QWidget* CMyAdvancedDlg::control(int id) const { return templateControl(this, id); }

CTextProgressCtrl& CMyAdvancedDlg::progressBar() const {
  return templateControlAs<CTextProgressCtrl>(this, IDC_PROGRESS);
}

QString CMyAdvancedDlg::fieldText(int id) const {
  QWidget* w = control(id);
  // Returns an empty string for an unknown id or any other widget type.
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
  return {};
}

void CMyAdvancedDlg::setFieldText(int id, const QString& text) {
  QWidget* w = control(id);
  // Any other widget type is left unchanged.
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->setPlainText(text);
}

bool CMyAdvancedDlg::busy() const {
  // Missing does not count, so the window is usable again while a lost card is still being looked
  // for. A FirmwareUpdate that still runs keeps the window busy whatever watch_ says.
  return watch_ == Watch::Running || watch_ == Watch::WaitingForDevice ||
         (update_ && update_->running());
}

QString CMyAdvancedDlg::edidBackupFolder() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // With XDG_STATE_HOME unset this gives $HOME/.local/state/tarvix/edid-backup.
  if (state.isEmpty()) state = QDir::homePath() + "/.local/state";
  return state + "/tarvix/edid-backup";
}

// ---- showing and leaving --------------------------------------------------------------------

void CMyAdvancedDlg::PrepareToShow() {
  // Drops any earlier connection and update before opening again, so each showing starts with a
  // fresh handle.
  closeConnection();
  MyUVCControl* c = nullptr;
  const int result = TXUVC_OPEN_DEVICE_EX(PreviewWindow{}, deviceId_.c_str(), nullptr, &c, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
  // On a failed open any handle that was returned is closed. device_ stays null, which keeps every
  // device button disabled.
  if (result != TXUVC_OPEN_OK) {
    if (c) TXUVC_CLOSE_DEVICE(c);
    c = nullptr;
  }
  device_ = c;
  CTextProgressCtrl& bar = progressBar();
  bar.SetRange(0, 100);
  bar.SetPos(0);
  bar.SetWindowText("0%");
  // The count field goes back to 1, but the read below still uses i2cCount_, the count of the last
  // tool request.
  setFieldText(IDC_I2C_COUNT, "1");
  // The tool reads what its fields held when the window was left; empty fields are 00.
  auto byteField = [this](int id, unsigned max) -> std::optional<uint8_t> {
    const QString text = fieldText(id);
    return text.isEmpty() ? std::optional<uint8_t>(0) : maint::parseI2cByte(text.toStdString(), max);
  };
  const auto address = byteField(IDC_I2C_DEVICE, maint::kI2cMaxAddress);
  const auto reg = byteField(IDC_I2C_REGISTER, 0xFF);
  uint8_t data[maint::kI2cMaxBytes] = {};
  // Reads only with a connection and both bytes valid; otherwise data stays zero and the read
  // field shows 00.
  if (device_ && address && reg) {
    trace_message("TXUVC_READ_I2C_DATA [%08X]", traceId(device_));
    TXUVC_READ_I2C_DATA(device_, *address, *reg, static_cast<int>(i2cCount_), data);
  }
  if (address) setFieldText(IDC_I2C_DEVICE, QString::fromStdString(maint::formatHexField(*address)));
  if (reg) setFieldText(IDC_I2C_REGISTER, QString::fromStdString(maint::formatHexField(*reg)));
  setFieldText(IDC_I2C_READ_DATA, QString::fromStdString(maint::formatHexField(data[0])));
  setFieldText(IDC_I2C_WRITE_DATA, "00");
  // A journal entry left by an interrupted update of this device is shown under the card line.
  const auto interrupted = maint::UpdateJournal::find(deviceId_);
  // cardLine_ must be set before showOutput, which puts it in front of every output.
  cardLine_ = describeCard();
  showOutput(interrupted ? QString::fromStdString(maint::UpdateJournal::describe(*interrupted)) : QString());
  enableControls();
}

QString CMyAdvancedDlg::describeCard() const {
  // Which card every action here goes to, as the user can tell cards apart: model, identifier
  // (serial number, or the port when it has none) and USB port.
  const DeviceIdentifier id = DeviceIdentifier::parse(deviceId_);
  const int32_t vid = id.vendorId, pid = id.productId;
  const std::string port = maint::devicePortPath(deviceId_);
  std::string product;
  if (!MyUVCControl::HidProductOf(vid, pid, 0, port, product)) product = "Capture device";
  QString line = "Card: " + QString::fromStdString(product) + ", " + QString::fromStdString(deviceId_);
  if (!port.empty()) line += ", USB port " + QString::fromStdString(port);
  return line;
}

void CMyAdvancedDlg::showOutput(const QString& text) {
  // Empty text shows the card line alone; otherwise a blank line separates the two.
  setFieldText(IDC_OUTPUT, text.isEmpty() ? cardLine_ : cardLine_ + "\r\n\r\n" + text);
}

void CMyAdvancedDlg::goBack() {
  // Refused while busy; closeEvent relies on this to keep the window open during an update.
  if (busy()) return;
  // Stops timer 0 and sets watch_ to Idle, so a Missing card is no longer looked for once the
  // window is left.
  timers_->KillTimer(0);
  watch_ = Watch::Idle;
  closeConnection();
  // The options window is hidden too, since the connection it was given is about to close.
  if (options_->isVisible()) options_->hide();
  hide();
  if (onBack_) onBack_();
}

void CMyAdvancedDlg::closeConnection() {
  // The update writes through the connection: it goes first, and one still running (only
  // when the window is destroyed during it) is waited for, since the card stays in
  // flash-writing mode until it ends.
  update_.reset();
  if (device_) TXUVC_CLOSE_DEVICE(device_);
  device_ = nullptr;
  // Tells the options window that the handle is gone so that it stops using it.
  if (options_) options_->setConnection(nullptr);
}

void CMyAdvancedDlg::OnHotKey() {
  // Ignored when this window is hidden or the options window is already open.
  if (!isVisible() || options_->isVisible()) return;
  options_->setConnection(device_, deviceId_);
  options_->show();
  options_->raise();
}

// ---- timers ---------------------------------------------------------------------------------

void CMyAdvancedDlg::OnTimer(int id) {
  if (id == 0) watchUpdate();
  if (id == 1) enableControls();
}

void CMyAdvancedDlg::enableControls() {
  const bool isBusy = busy();
  // Busy: Back and all device buttons off. Not busy without a device: device buttons off, Back on.
  // Otherwise the tools are on, and Update and each EDID write need their path field to hold more
  // than two characters.
  if (isBusy) control(IDC_BACK)->setEnabled(false);
  if (isBusy || !device_) {
    for (int id : kDeviceButtons) control(id)->setEnabled(false);
    if (!isBusy) control(IDC_BACK)->setEnabled(true);
    return;
  }
  for (int id : {IDC_BACK, IDC_I2C_READ, IDC_I2C_WRITE, IDC_READ_EDID}) control(id)->setEnabled(true);
  control(IDC_START_UPDATE)->setEnabled(fieldText(IDC_IMAGE_PATH).size() > 2);
  for (int port = 0; port < 3; ++port)
    control(IDC_WRITE_EDID_HDMI + port)->setEnabled(fieldText(IDC_EDID_PATH_HDMI + port).size() > 2);
}

void CMyAdvancedDlg::showProgress(double percent, const QString& phase) {
  CTextProgressCtrl& bar = progressBar();
  // The bar position truncates while the text rounds. For example, 42.57 with a phase gives
  // position 42 and "Complete Percentage : 42.6%  —  <phase>".
  bar.SetPos(static_cast<int>(percent));
  bar.SetWindowText(QString::asprintf("Complete Percentage : %.1f%%", percent) +
                    (phase.isEmpty() ? QString() : "  —  " + phase));
}

void CMyAdvancedDlg::watchUpdate() {
  // While waiting for the card, or after giving up the wait, timer 0 only polls for it.
  if (watch_ == Watch::WaitingForDevice || watch_ == Watch::Missing) return waitForDeviceToReturn();
  if (watch_ != Watch::Running) return;
  if (update_->running()) {
    // The reported progress is capped at 100 before it is shown.
    showProgress(std::min(update_->downloadProgress.load(), 100.0), phaseText(update_->report));
    return;
  }
  // The update thread has ended; only the Complete outcome counts as success.
  finishUpdate(update_->wait() == maint::DownloadOutcome::Complete);
}

void CMyAdvancedDlg::finishUpdate(bool succeeded) {
  if (!succeeded) {
    const maint::DownloadOutcome outcome = update_->outcome();
    // Treated as untouched when the outcome says it never started, or when it is not final, which
    // is how a refused start shows here.
    const bool untouched = maint::outcomeNeverStarted(outcome) || !maint::outcomeIsFinal(outcome);
    const QString what = maint::outcomeIsFinal(outcome)
                             ? QString::fromUtf8(maint::describeOutcome(outcome))
                             : QString("the firmware update could not be started");
    // One account of the flash: what the outcome says of it, and what to do now.
    QString state;
    // Untouched flash keeps the old firmware, erased flash calls for another run, and any other
    // outcome adds no second line.
    if (untouched)
      state = "Nothing was written: the device keeps its old firmware.";
    else if (maint::outcomeLeftFlashErased(outcome))
      state = "Run the update again before you use the device.";
    log_message("Firmware update failed: %s", what.toUtf8().constData());
    timers_->KillTimer(0);
    watch_ = Watch::Idle;
    // The writer lock goes at once on failure, so other writes to the device can proceed.
    updateLock_.reset();
    progressBar().SetPos(0);
    progressBar().SetWindowText("0%");
    platform::userDialogs().warning(
        this, "Firmware update failed: " + what + "." + (state.isEmpty() ? QString() : "\n" + state),
        windowTitle());
    enableControls();
    return;
  }
  // The device resets after a good download; its new version is known once it is back.
  showProgress(100.0, "Waiting for the device to come back");
  watch_ = Watch::WaitingForDevice;
  waitStartedMs_ = QDateTime::currentMSecsSinceEpoch();
  lastReopenMs_ = 0;
  closeConnection();
}

MyUVCControl* CMyAdvancedDlg::reopenWithVersion(uint32_t& version) {
  MyUVCControl* c = nullptr;
  const bool open = TXUVC_OPEN_DEVICE_EX(PreviewWindow{}, deviceId_.c_str(), nullptr, &c, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr) == TXUVC_OPEN_OK;
  // Counts as back only when the open succeeds and the firmware version query returns 1; otherwise
  // any handle is closed and null is returned.
  if (open && c->GetFirmwareVer(&version) == 1) return c;
  if (c) TXUVC_CLOSE_DEVICE(c);
  return nullptr;
}

void CMyAdvancedDlg::takeReturned(MyUVCControl* back, uint32_t version) {
  // Replaces the handle closed in finishUpdate and ends the watch, so busy() turns false.
  device_ = back;
  timers_->KillTimer(0);
  watch_ = Watch::Idle;
  progressBar().SetPos(0);
  progressBar().SetWindowText(QString("Firmware version %1, FPGA version %2")
                                  .arg(QString::fromStdString(StatusText::firmwareDate(version)),
                                       QString::fromStdString(StatusText::fpgaVersion(version))));
  log_message("The device is back with firmware version %s, FPGA version %s",
              StatusText::firmwareDate(version).c_str(), StatusText::fpgaVersion(version).c_str());
}

void CMyAdvancedDlg::waitForDeviceToReturn() {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // Rate-limits the reopen attempts to one per reopenEveryMs_.
  if (now - lastReopenMs_ < reopenEveryMs_) return;
  lastReopenMs_ = now;
  uint32_t version = 0;
  MyUVCControl* back = reopenWithVersion(version);
  // The wait has already run out: keep trying without a message until the card appears.
  if (watch_ == Watch::Missing) {
    if (!back) return;
    // Back after the wait: the bar no longer says it is missing, and the tools work again.
    takeReturned(back, version);
    enableControls();
    return;
  }
  // Within the wait and not yet back, try again later. With 30 000 ms, nothing at 12 s returns
  // here, and nothing at 30 s falls through to Missing.
  if (!back && now - waitStartedMs_ < deviceReturnMs_) return;
  // The lock is released whether or not the card is back, since the download itself ended well.
  updateLock_.reset();
  log_message("Burning successfully");
  if (back) {
    takeReturned(back, version);
    platform::userDialogs().message(this, "FW UPDATE COMPLETE!!", windowTitle());
  } else {
    // Timer 0 goes on looking for it.
    watch_ = Watch::Missing;
    // For example, 30 000 ms is reported as 30 s.
    const qint64 seconds = deviceReturnMs_ / 1000;
    log_message("The device has not come back within %lld s of the update", seconds);
    progressBar().SetPos(0);
    progressBar().SetWindowText("The device has not come back yet");
    platform::userDialogs().warning(
        this,
        QString("The firmware was written, but the card has not come back within %1 s.\n"
                "Unplug it and plug it in again; this window shows its firmware version once it "
                "is back.")
            .arg(seconds),
        windowTitle());
  }
  enableControls();
}

// ---- commands -------------------------------------------------------------------------------

void CMyAdvancedDlg::OnCommand(int id) {
  switch (id) {
    case IDC_ADV_MINIMISE:
      // Queued so that the window minimises after the click handler has returned.
      QMetaObject::invokeMethod(this, [this] { showMinimized(); }, Qt::QueuedConnection);
      return;
    case IDC_BACK:
      return goBack();
    case IDC_I2C_READ:
      return runI2cTool(false);
    case IDC_I2C_WRITE:
      return runI2cTool(true);
    case IDC_READ_EDID:
      return readEdid();
    case IDC_START_UPDATE:
      return startUpdate();
    default:
      break;
  }
  // Browse index 0 is the firmware image; 1 to 3 are the HDMI, VGA and DVI EDID files.
  if (id >= IDC_BROWSE_IMAGE && id <= IDC_BROWSE_IMAGE + 3) return browse(id - IDC_BROWSE_IMAGE);
  if (id >= IDC_WRITE_EDID_HDMI && id <= IDC_WRITE_EDID_HDMI + 2) return writeEdid(id - IDC_WRITE_EDID_HDMI);
  // Radio buttons set the EDID source index (0 to 2) that readEdid reads from.
  if (id >= IDC_EDID_SOURCE_HDMI && id <= IDC_EDID_SOURCE_HDMI + 2) edidSource_ = id - IDC_EDID_SOURCE_HDMI;
}

void CMyAdvancedDlg::browse(int button) {
  const bool image = button == 0;
  // Extensions match in any case: a card's files often come as .BIT or .Img.
  const QString filter = image ? "Firmware images (*.bit *.img)" : "EDID files (*.bin)";
  const QString path = platform::userDialogs().openFile(
      this, image ? "Open Image File" : "Open EDID File", lastFolder_[button], filter);
  // A cancelled dialog leaves both the field and the remembered folder unchanged.
  if (path.isEmpty()) return;
  lastFolder_[button] = QFileInfo(path).absolutePath();
  // For a port button the field is IDC_EDID_PATH_HDMI + button - 1; for example, button 2 gives
  // 1036, the VGA path.
  setFieldText(image ? IDC_IMAGE_PATH : IDC_EDID_PATH_HDMI + button - 1, path);
  enableControls();
}

void CMyAdvancedDlg::startUpdate() {
  if (busy()) return;
  const std::string path = fieldText(IDC_IMAGE_PATH).toStdString();
  // The file is checked before the connection, so a bad file is reported even without a device.
  if (!CheckImageFile(path.c_str())) {
    const std::string why = maint::inspectImageFile(path).reason(path);
    platform::userDialogs().message(
        this, "The file data is incorrect !" + (why.empty() ? QString() : "\n" + QString::fromStdString(why)),
        windowTitle());
    return;
  }
  if (!device_) return;
  // The image as it was checked: the one the download sends.
  const auto checked = maint::lastCheckedImage(path);
  if (!checked) return;
  // The question names the card, the plan for the image and any warning the check raised.
  QString question = "Write this firmware into the card's flash?\n\n" + cardLine_;
  for (const std::string& line : maint::describeImagePlan(path, *checked))
    question += "\n" + QString::fromStdString(line);
  if (!checked->warning.empty())
    question += "\nWarning: " + QString::fromStdString(path + " " + checked->warning);
  question += "\n\nThe old firmware in that range is gone once the erase starts; keep the card "
              "plugged in until the update has finished.";
  // Asked before the card is locked or sent anything.
  if (!platform::userDialogs().confirm(this, question, windowTitle(), "Write firmware")) {
    showOutput("The firmware update was cancelled; nothing was written.");
    return;
  }
  // The lock lives in updateLock_ until the update ends, fails or the card comes back; if it
  // cannot be taken nothing is sent.
  updateLock_ = lockForWindowAction(this, *device_, "a firmware update");
  if (!updateLock_) return;
  // watch_ is set before the update exists, so busy() is already true when it starts.
  watch_ = Watch::Running;
  showProgress(0.0, "Starting");
  // A refused start has ended the update already; timer 0 tells the user either way.
  update_ = std::make_unique<maint::FirmwareUpdate>(device_);
  update_->start(path);
  // Timer 0 polls progress and the end of the update every 100 ms.
  timers_->SetTimer(0, 100);
  enableControls();
}

void CMyAdvancedDlg::writeEdid(int port) {
  if (busy()) return;
  const std::string path = fieldText(IDC_EDID_PATH_HDMI + port).toStdString();
  const maint::EdidFileCheck check = maint::inspectEdidFileToWrite(path);
  // The file is checked before the connection is, as for a firmware image.
  if (!check.ok) {
    platform::userDialogs().message(
        this, "The edid file data is incorrect !\n" + QString::fromStdString(check.problem),
        windowTitle());
    return;
  }
  if (!device_) return;
  uint8_t block[kEdidBlockBytes] = {};
  if (!maint::loadEdidFile(path, block)) return;
  const QString input = kPortNames[port];
  const maint::EdidSummary summary = maint::summarizeEdid(block);
  QString question = "Write this EDID to the card's " + input + " input?\n\n" + cardLine_ +
                     "\nFile: " + QString::fromStdString(path) + "\nDecode: " +
                     QString::fromStdString(maint::edidDecodeLine(summary));
  for (const std::string& warning : maint::edidChecksumWarnings(summary))
    question += "\nWarning: " + QString::fromStdString(warning) + ".";
  // Adds a note when this input's EDID memory is shared, judged from the port and the card's
  // vendor and product ids.
  const std::string shared = maint::edidSharedMemoryNote(port, device_->VendorId(), device_->ProductId());
  if (!shared.empty()) question += "\nNote: " + QString::fromStdString(shared) + ".";
  question += "\n\nThe EDID the card has now is saved first.";
  // Asked before the card is locked or sent anything.
  if (!platform::userDialogs().confirm(this, question, windowTitle(), "Write EDID")) {
    showOutput("The " + input + " EDID write was cancelled; nothing was written.");
    return;
  }
  // The lock is held to the end of this method, covering both the backup read and the write.
  const auto lock = lockForWindowAction(this, *device_, "an EDID write");
  if (!lock) return;

  // What the input presents now is kept before it is replaced.
  uint8_t current[kEdidBlockBytes] = {};
  const uint8_t address = edidI2cAddress(port, device_->VendorId(), device_->ProductId());
  // A failed read of the current EDID stops the write, so no block is replaced without a backup.
  if (!readEdidAt(device_, address, current)) {
    platform::userDialogs().message(
        this, "Cannot read the current " + input + " EDID to back it up: nothing was written.",
        windowTitle());
    return;
  }
  const QString folder = edidBackupFolder();
  // The name is built from the device id, the input name and a local time stamp to the second.
  const QString backup = folder + "/" + fileNamePart(deviceId_) + "-" + input + "-" +
                         QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".bin";
  // Whole or not at all, and never over an earlier backup (or whatever else is at its name).
  std::string why;
  // Either a failed mkpath or a failed write aborts. replace=false keeps an existing file from
  // being overwritten, and sync asks for the data to reach the disk before the write goes ahead.
  if (!QDir().mkpath(folder) ||
      !writeFileAtomically(backup.toStdString(),
                           std::string_view(reinterpret_cast<const char*>(current), sizeof current),
                           0644, why, {.replace = false, .sync = true})) {
    if (!why.empty()) log_message("EDID backup failed: %s", why.c_str());
    platform::userDialogs().message(this, "Cannot save the current " + input + " EDID to " + backup +
                                              ": nothing was written.",
                                    windowTitle());
    return;
  }
  // lastBackup_ is set only once the backup exists.
  lastBackup_ = backup;
  showOutput("The " + input + " EDID the device had was saved to\r\n" + backup);

  // The write comes only after the backup, and a failure message points the user at that backup.
  const EdidWriteResult result = maint::updateEdid(device_, block, port);
  if (result.ok()) {
    platform::userDialogs().message(this, "The EDID data is written successfully.", windowTitle());
  } else {
    log_message("EDID write failed: %s", result.describe().c_str());
    platform::userDialogs().message(
        this, "Failed to write EDID data.\n" + QString::fromStdString(result.describe()) +
                  "\nThe EDID it had is saved in " + backup,
        windowTitle());
  }
}

void CMyAdvancedDlg::readEdid() {
  if (busy() || !device_) return;
  uint8_t block[kEdidBlockBytes] = {};
  // The read-out text is shown even when the read fails, with the zeroed block; the decoded
  // description is added only on success.
  const bool ok = maint::readEdidForDisplay(device_, edidSource_, block);
  QString text = QString::fromStdString(maint::edidDisplayText(block));
  if (ok) text += "\r\n" + QString::fromStdString(maint::describeEdidBlock(block));
  showOutput(text);
}

void CMyAdvancedDlg::runI2cTool(bool write) {
  if (busy() || !device_) return;
  maint::I2cToolFields f;
  f.deviceAddress = fieldText(IDC_I2C_DEVICE).trimmed().toStdString();
  f.registerAddress = fieldText(IDC_I2C_REGISTER).trimmed().toStdString();
  f.byteCount = fieldText(IDC_I2C_COUNT).trimmed().toStdString();
  f.writeData = fieldText(IDC_I2C_WRITE_DATA).toStdString();
  std::string problem;
  // Validates all four fields for a read or a write; on failure problem holds the reason shown to
  // the user.
  const auto request = maint::checkI2cToolFields(f, write, problem);
  if (!request) {
    platform::userDialogs().message(
        this, (write ? "Nothing was written: " : "Nothing was read: ") + QString::fromStdString(problem) + ".",
        windowTitle());
    return;
  }
  // Remembered so that the next PrepareToShow reads the same number of bytes.
  i2cCount_ = request->count;
  const QString where = QString("register %1 of I2C device %2")
                            .arg(QString::fromStdString(maint::formatHexField(request->reg)),
                                 QString::fromStdString(maint::formatHexField(request->address)));
  if (write) {
    // A register write can land in EDID memory or the controller: the same one writer at a time
    // as every other change to the device.
    const auto lock = lockForWindowAction(this, *device_, "a raw I2C write");
    if (!lock) return;
    if (!maint::i2cToolWrite(device_, *request)) {
      platform::userDialogs().warning(
          this, "The I2C write failed: " + where + " refused it or did not answer.", windowTitle());
      return;
    }
    const int n = request->count;
    // The count picks "byte" for 1 and "bytes" otherwise, and the written data follows, trimmed.
    showOutput(QString("Wrote %1 %2 to %3: %4")
                   .arg(n)
                   .arg(n == 1 ? "byte" : "bytes", where,
                        QString::fromStdString(maint::formatReadData(request->data.data(), n)).trimmed()));
    return;
  }
  // i2cToolRead writes back into f, so the fields show its formatted addresses and the data it
  // read.
  const bool read = maint::i2cToolRead(device_, *request, f);
  setFieldText(IDC_I2C_DEVICE, QString::fromStdString(f.deviceAddress));
  setFieldText(IDC_I2C_REGISTER, QString::fromStdString(f.registerAddress));
  setFieldText(IDC_I2C_READ_DATA, QString::fromStdString(f.readData));
  if (!read) showOutput("The I2C read failed: " + where + " did not answer.");
}

// ---- window ---------------------------------------------------------------------------------

void CMyAdvancedDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The whole window is painted from the skin image rendered in the constructor.
  DrawSkinBitmap(skin_, painter);
}

void CMyAdvancedDlg::keyPressEvent(QKeyEvent* event) {
  // Escape must not hide the window behind the user's back: Back is the way out.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

void CMyAdvancedDlg::mousePressEvent(QMouseEvent* event) {
  // A left-button press anywhere drags the frameless window through the system move.
  if (event->button() == Qt::LeftButton)
    if (QWindow* w = windowHandle()) w->startSystemMove();
}

void CMyAdvancedDlg::closeEvent(QCloseEvent* event) {
  // Closing is Back: the device goes back to the main window (refused while busy).
  event->ignore();
  goBack();
}

}  // namespace tarvix::app
