// Every decoder of what the device answers, fed through the real bridge and HID transport: a
// HID backend whose device answers each input report, and each string request, with the
// next bytes of the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/log.h"
#include "control/MyUVCControl.h"
#include "presentation/StatusText.h"
#include "platform/usb/HidBackend.h"

namespace {

using tarvix::platform::HidBackend;
using tarvix::platform::HidDevice;
using tarvix::platform::HidDeviceNode;

// A cursor over the fuzz input. Each report and string request consumes from it in turn, so the
// order of calls decides which bytes each decoder sees.
struct Answers {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  size_t take(uint8_t* out, size_t n) {
    // k is the smaller of the request and what is left; at never passes size, so an exhausted
    // input yields 0.
    const size_t k = n < size - at ? n : size - at;
    if (k > 0) std::memcpy(out, data + at, k);
    at += k;
    return k;
  }
};

class AnsweringDevice final : public HidDevice {
 public:
  explicit AnsweringDevice(Answers& a) : a_(a) {}
  // Writes always report full success and consume nothing.
  int sendOutputReport(const uint8_t*, size_t length) override { return static_cast<int>(length); }
  int getInputReport(uint8_t* data, size_t length) override {
    // Once the input is used up, the report fails. Otherwise the buffer is zeroed first so a short
    // last answer is followed by zeros, and the count actually taken is returned.
    if (a_.at >= a_.size) return -1;
    std::memset(data, 0, length);
    return static_cast<int>(a_.take(data, length));
  }
  int sendFeatureReport(const uint8_t*, size_t length) override { return static_cast<int>(length); }
  int getProductString(wchar_t* text, size_t maxChars) override { return string(text, maxChars); }
  int getManufacturerString(wchar_t* text, size_t maxChars) override {
    return string(text, maxChars);
  }

 private:
  // Any wide characters, surrogates and values past U+10FFFF included, cut as hidapi cuts.
  int string(wchar_t* text, size_t maxChars) {
    // The first byte is the character count and each character takes 4 raw bytes. At most maxChars
    // - 1 characters are stored so the terminator fits: maxChars 4 with count 10 stores three and
    // sets text[3] to 0. A missing count byte leaves n at 0, giving an empty string, and a short
    // tail ends the string early.
    if (maxChars == 0) return -1;
    uint8_t n = 0;
    a_.take(&n, 1);
    size_t i = 0;
    for (; i < n && i + 1 < maxChars; ++i) {
      uint32_t c = 0;
      if (a_.take(reinterpret_cast<uint8_t*>(&c), sizeof c) < sizeof c) break;
      text[i] = static_cast<wchar_t>(c);
    }
    text[i] = L'\0';
    return 0;
  }
  Answers& a_;
};

class AnsweringBackend final : public HidBackend {
 public:
  explicit AnsweringBackend(Answers& a) : a_(a) {}
  // Nothing is enumerated: the control object is bound to a path directly, and openPath answers
  // any path.
  HidDeviceNode* enumerate(uint16_t, uint16_t) override { return nullptr; }
  void freeEnumeration(HidDeviceNode*) override {}
  HidDevice* openPath(const char*) override { return new AnsweringDevice(a_); }
  void close(HidDevice* device) override { delete device; }
  std::string lastError() const override { return {}; }

 private:
  Answers& a_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvix::setDiagnosticsShown(false);  // the decoders' log lines are not what is tested
  Answers answers{data, size, 0};
  AnsweringBackend backend(answers);
  // The backend is installed before the control object exists and removed only after the inner
  // scope destroys it, so teardown still reaches this backend.
  tarvix::platform::setHidBackend(&backend);
  {
    MyUVCControl c;
    c.SetOpen(true);
    tarvix::link::HidInterface hid;
    hid.path = "answers";
    hid.productId = 0x0151;
    c.BindHidInterface(0x2E4C, hid);
    VideoStatus status;
    StatusText panel = StatusText::reset();
    // Each getter runs whether or not an earlier one failed, so later decoders still see the
    // remaining bytes.
    if (c.GetVideoFormatPollingRead(&status)) panel.setSignal(status, status.interlaced != 0);
    VideoStatus extended;
    if (c.GetVideoStatusExtended(&extended)) panel.setSignal(extended, extended.interlaced != 0);
    int isochronous = -1;
    c.GetTransferMode(&isochronous);
    uint32_t version = 0;
    char product[260] = {};
    char manufacturer[260] = {};
    c.GetHidProductString(product);
    c.GetHidManufacturerString(manufacturer);
    if (c.GetFirmwareVer(&version))
      panel.setIdentity(manufacturer, product, version, 0x2E4C, 0x0151);
    int audio = 0;
    if (c.GetAudioInput(&audio)) (void)audioInputCaption(audio, presentsFirstInput(status));
    int osd = 0;
    c.GetOsdState(&osd);
    (void)StatusText::firmwareDate(version);
    (void)StatusText::fpgaVersion(version);
    // Both buffers start zeroed with 260 chars; a non-NUL last byte means a getter filled the
    // final byte, which the harness treats as a crash.
    if (product[259] != '\0' || manufacturer[259] != '\0') __builtin_trap();
    c.CloseDeviceHandles();
  }
  tarvix::platform::setHidBackend(nullptr);
  return 0;
}
