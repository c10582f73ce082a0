// tarvixctl status: the ten values of the main window's status panel with the panel's own
// texts, plus the settings the panel's radio buttons show; with --all, one row per device.

#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "presentation/StatusText.h"
#include "control/TxuvcApi.h"

namespace tarvix::cli {
namespace {

constexpr char kSynopsis[] = "status [--all] [--json]";

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] [--device N] " << kSynopsis << "\n"
      << "Shows what the main window's status panel shows for the device: manufacturer, device\n"
         "name, firmware version, FPGA version, signal, HDCP, resolution, frame rate, vendor and\n"
         "product ID, audio sample rate; then the audio input, transfer mode and active input.\n"
         "The interlace mark comes from the device's status record.\n"
         "--json prints one object with the keys manufacturer, device_name, firmware_version,\n"
         "fpga_version, signal_locked, hdcp, width, height, interlaced, frame_rate,\n"
         "fractional_rate, vendor_id, product_id, audio_input, transfer_mode, active_input.\n"
         "--all shows every attached device, one row each in a table; with --json, an array of\n"
         "those objects, each with number and instance_id too (and error, with the other keys\n"
         "left out, for a device that cannot be opened).\n"
         "Exits 1 when a device does not answer one of the reads (naming it), 3 when none is\n"
         "attached.\n";
}

// identified adds number and instance_id. Only the --all array sets it, so each object there names
// its own device. IDs are written as 4 hex digits and the audio input as its command-line token.
std::string statusJson(const OpenDevice& device, const PanelReading& r, bool identified) {
  JsonObject o;
  if (identified)
    o.add("number", static_cast<int64_t>(device.number())).add("instance_id", device.instanceId());
  o.add("manufacturer", r.manufacturer)
      .add("device_name", r.product)
      .add("firmware_version", StatusText::firmwareDate(r.firmware))
      .add("fpga_version", StatusText::fpgaVersion(r.firmware));
  addSignalJson(o, r.signal);
  o.add("vendor_id", hexText(static_cast<uint32_t>(device.vendorId()), 4))
      .add("product_id", hexText(static_cast<uint32_t>(device.productId()), 4))
      .add("audio_input", kAudioInputTokens[r.audioInput])
      .add("transfer_mode", r.isochronous ? "isochronous" : "bulk");
  return o.str();
}

// Failed reads are joined with ", ": for failed {"A", "B"} the result is "<label> did not answer:
// A, B".
std::string unanswered(const OpenDevice& device, const PanelReading& r) {
  std::string list;
  for (const auto& f : r.failed) list += (list.empty() ? "" : ", ") + f;
  return device.label() + " did not answer: " + list;
}

// The panel's value without its ": ".
std::string cell(const StatusText& text, StatusText::Field f) {
  const std::string& v = text[f];
  // rfind(": ", 0) tests only for a prefix: ": X" becomes "X", and a value without the prefix is
  // returned whole.
  return v.rfind(": ", 0) == 0 ? v.substr(2) : v;
}

// Each attached card is opened in turn. A card that cannot be opened still gets a row or an
// object, and its reason is kept for standard error. The exit is kExitOk only when every card
// opened and answered every read.
int all(Cli& cli, bool json) {
  const std::vector<Cli::Card> cards = cli.attachedCards();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> problems;
  // The JSON array is streamed: "[" first, then each object preceded by "\n  " or ",\n  ". With no
  // cards the output is "[\n]", still a valid array.
  if (json) cli.out << "[";
  bool first = true;
  for (const Cli::Card& card : cards) {
    std::string why;
    int code = kExitOk;
    auto device = cli.tryOpen(card.number, card.instanceId, why, code, true);
    if (!device) {
      problems.push_back(why);
      if (json)
        cli.out << (first ? "\n  " : ",\n  ")
                << JsonObject()
                       .add("number", static_cast<int64_t>(card.number))
                       .add("instance_id", card.instanceId)
                       .add("error", why)
                       .str();
      else
        rows.push_back({std::to_string(card.number), "", "(cannot be opened)"});
      // first is cleared for unopened cards too, so the separator before the next object stays
      // correct.
      first = false;
      continue;
    }
    const PanelReading r = device->readPanel();
    if (!r.failed.empty()) problems.push_back(unanswered(*device, r));
    if (json) {
      cli.out << (first ? "\n  " : ",\n  ") << statusJson(*device, r, true);
    } else {
      const StatusText& t = r.text;
      const bool firstInput = presentsFirstInput(r.signal);
      rows.push_back({std::to_string(device->number()), cell(t, StatusText::VendorProductId),
                      cell(t, StatusText::DeviceName), cell(t, StatusText::FirmwareVersion),
                      cell(t, StatusText::FpgaVersion), cell(t, StatusText::SignalStatus),
                      cell(t, StatusText::HdcpStatus), cell(t, StatusText::Resolution),
                      cell(t, StatusText::FrameRate), audioInputCaption(r.audioInput, firstInput),
                      r.isochronous ? "Isochronous" : "Bulk", firstInput ? "HDMI" : "SDI"});
    }
    first = false;
  }
  if (json) {
    cli.out << "\n]\n";
  } else {
    printTable(cli.out,
               {"#", StatusText::caption(StatusText::VendorProductId),
                StatusText::caption(StatusText::DeviceName),
                StatusText::caption(StatusText::FirmwareVersion),
                StatusText::caption(StatusText::FpgaVersion),
                StatusText::caption(StatusText::SignalStatus),
                StatusText::caption(StatusText::HdcpStatus),
                StatusText::caption(StatusText::Resolution),
                StatusText::caption(StatusText::FrameRate), "Audio Input", "Transfer Mode",
                "Active Input"},
               rows);
  }
  if (problems.empty()) return kExitOk;
  // Standard output is flushed before the problems go to standard error, so the whole table or
  // array comes out before the messages.
  cli.out.flush();
  for (const std::string& p : problems) cli.err << "tarvixctl: " << p << "\n";
  return kExitDeviceFailed;
}

int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  Args operands = args;
  const bool json = takeFlag(operands, "--json");
  // The flags are taken out in either order, and nothing else may remain.
  const bool every = takeFlag(operands, "--all");
  expectOperands(operands, 0, 0, "status", kSynopsis);
  if (every) return all(cli, json);

  auto device = cli.open();
  // Everything read is printed even when some reads failed. The failure is raised only after the
  // output, so partial values still show.
  const PanelReading r = device->readPanel();
  if (json) {
    cli.out << statusJson(*device, r, false) << "\n";
  } else {
    // Each line is a caption followed by the panel's text, which carries its own ": ". cell()
    // strips that prefix for the --all table.
    for (int f = 0; f < StatusText::kFieldCount; ++f) {
      auto field = static_cast<StatusText::Field>(f);
      cli.out << StatusText::caption(field) << r.text[field] << "\n";
    }
    const bool firstInput = presentsFirstInput(r.signal);
    cli.out << "Audio Input: " << audioInputCaption(r.audioInput, firstInput) << "\n"
            << "Transfer Mode: " << (r.isochronous ? "Isochronous" : "Bulk") << "\n"
            << "Active Input: " << (firstInput ? "HDMI" : "SDI") << "\n";
  }
  if (!r.failed.empty()) deviceFailed(unanswered(*device, r));
  return kExitOk;
}

}  // namespace

extern const CommandGroup kStatusGroup{"status", "show the device's identity and signal", usage,
                                       run};

}  // namespace tarvix::cli
