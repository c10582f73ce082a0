// tarvixctl status: the ten values of the main window's status panel with the panel's own
// texts, plus the settings the panel's radio buttons show.

#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "presentation/StatusText.h"
#include "control/TxuvcApi.h"

namespace tarvix::cli {
namespace {

constexpr char kSynopsis[] = "status [--json]";

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] [--device N] " << kSynopsis << "\n"
      << "Shows what the main window's status panel shows for the device: manufacturer, device\n"
         "name, firmware version, FPGA version, signal, HDCP, resolution, frame rate, vendor and\n"
         "product ID, audio sample rate; then the audio input, transfer mode and active input.\n"
         "The interlace mark comes from the device's status record.\n"
         "--json prints one object with the keys manufacturer, device_name, firmware_version,\n"
         "fpga_version, signal_locked, hdcp, width, height, interlaced, frame_rate,\n"
         "fractional_rate, vendor_id, product_id, audio_input, transfer_mode, active_input.\n"
         "Exits 1 when the device does not answer one of the reads (naming it).\n";
}

int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  Args operands = args;
  const bool json = takeFlag(operands, "--json");
  expectOperands(operands, 0, 0, "status", kSynopsis);

  auto device = cli.open();
  MyUVCControl* c = device->connection();
  std::vector<std::string> failed;

  // Each read keeps the panel's starting value when it fails.
  char manufacturer[260] = {};
  char product[260] = {};
  if (!c->GetHidManufacturerString(manufacturer)) failed.push_back("GetHidManufacturerString");
  if (!c->GetHidProductString(product)) failed.push_back("GetHidProductString");
  uint32_t firmware = 0;
  if (!c->GetFirmwareVer(&firmware)) failed.push_back("GetFirmwareVer");
  VideoStatus signal;
  if (!device->readSignal(signal)) failed.push_back(device->signalReadName());
  int audioInput = 0;
  if (!TXUVC_GET_AUDIO_INPUT(c, &audioInput)) failed.push_back("TXUVC_GET_AUDIO_INPUT");
  if (audioInput < 0 || audioInput > 4) audioInput = 0;
  int isochronous = -1;
  c->GetTransferMode(&isochronous);
  if (isochronous < 0) {
    failed.push_back("GetTransferMode");
    isochronous = 0;
  }

  StatusText text = StatusText::reset();
  text.setIdentity(manufacturer, product, firmware, static_cast<uint32_t>(device->vendorId()),
                   static_cast<uint32_t>(device->productId()));
  text.setSignal(signal, signal.interlaced != 0);
  const bool firstInput = presentsFirstInput(signal);

  if (json) {
    const std::string vid = hexText(static_cast<uint32_t>(device->vendorId()), 4);
    const std::string pid = hexText(static_cast<uint32_t>(device->productId()), 4);
    JsonObject o;
    o.add("manufacturer", manufacturer)
        .add("device_name", product)
        .add("firmware_version", StatusText::firmwareDate(firmware))
        .add("fpga_version", StatusText::fpgaVersion(firmware));
    addSignalJson(o, signal);
    o.add("vendor_id", vid)
        .add("product_id", pid)
        .add("audio_input", kAudioInputTokens[audioInput])
        .add("transfer_mode", isochronous ? "isochronous" : "bulk");
    cli.out << o.str() << "\n";
  } else {
    for (int f = 0; f < StatusText::kFieldCount; ++f) {
      auto field = static_cast<StatusText::Field>(f);
      cli.out << StatusText::caption(field) << text[field] << "\n";
    }
    cli.out << "Audio Input: " << audioInputCaption(audioInput, firstInput) << "\n"
            << "Transfer Mode: " << (isochronous ? "Isochronous" : "Bulk") << "\n"
            << "Active Input: " << (firstInput ? "HDMI" : "SDI") << "\n";
  }
  if (!failed.empty()) {
    std::string list;
    for (const auto& f : failed) list += (list.empty() ? "" : ", ") + f;
    deviceFailed("device " + std::to_string(device->number()) + " did not answer: " + list);
  }
  return kExitOk;
}

}  // namespace

extern const CommandGroup kStatusGroup{"status", "show the device's identity and signal", usage,
                                       run};

}  // namespace tarvix::cli
