// tarvixctl check: the production-line check of the main window without it. Each device's
// shown values are compared with CHECK.ITEMS.TXT, read and compared exactly as the window
// does, and every value that differs is named with what was expected and what was found.

#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "presentation/CheckItems.h"
#include "presentation/TextFile.h"

namespace tarvix::cli {
namespace {

using presentation::CheckItems;

// Implements the check command. run parses the flags. expectedValues loads the five expected
// lines, either from the named file or from the first of CheckItems::places() that loads.
// checkCard then opens each chosen card, reads its status panel and counts the lines whose shown
// text differs from the expected one. The collected Verdicts are printed either as one JSON
// document through verdictJson or as text through printVerdict, and the exit status follows from
// them. A device that cannot be opened, or whose reads fail, carries an error in its Verdict
// instead of counting as a match.
constexpr char kSynopsis[] = "check [--expect FILE] [--all | --device N] [--json]";

// The JSON keys of the file's lines, in its order.
constexpr const char* kKeys[CheckItems::kLineCount] = {"device_name", "vendor_product_id",
                                                       "firmware_date", "resolution",
                                                       "frame_rate"};

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] " << kSynopsis << "\n"
      << "Compares what the main window's status panel shows for a device with the values a\n"
         "production line expects: the five lines of CHECK.ITEMS.TXT (device name, vendor and\n"
         "product ID as eight hexadecimal digits, firmware date, resolution, frame rate), e.g.\n"
         "  QX4100 USB\n  2E4C0151\n  2024.12.31\n  1920x1080p\n  60fps\n"
         "Without --expect the file is found as the main window finds it: beside the program,\n"
         "else in $XDG_CONFIG_HOME/tarvix/ (~/.config/tarvix/). Each device gets one line,\n"
         "'matches' or how many values differ, then one line per differing value with what\n"
         "was expected and what was found. The interlace mark comes from the device's status\n"
         "record.\n"
         "--all checks every attached device; --device N (here or before the command) that\n"
         "one; without either, device 1.\n"
         "--json prints one document: {\"expect_file\", \"ok\", \"devices\": [{\"number\",\n"
         "\"instance_id\", \"vendor_id\", \"product_id\", \"port\", \"ok\", \"values\": {\"device_name\":\n"
         "{\"expected\", \"found\", \"ok\"}, \"vendor_product_id\", \"firmware_date\", \"resolution\",\n"
         "\"frame_rate\"}}]}; a device that cannot be read has \"error\" instead of \"values\".\n"
         "Exit status: 0 every device matches, 1 a value differs or a device cannot be read,\n"
         "2 no expected-values file, 3 no device attached.\n";
}

// The expected values: the file given, else the one the window would read.
std::pair<CheckItems, std::string> expectedValues(const std::optional<std::string>& file) {
  // With --expect, a missing file and an unusable one get different messages: readTextFile finding
  // Nothing means no file at all, while loadFrom failing on an existing file means it is not a
  // few-line text file.
  if (file) {
    const presentation::TextFileContents contents = presentation::readTextFile(*file);
    if (contents.found == presentation::TextFileContents::Found::Nothing)
      usageError("check", "cannot read the expected values: no file " + *file);
    const auto items = CheckItems::loadFrom(*file);
    if (!items)
      usageError("check", "cannot read the expected values from " + *file +
                              ": not a regular text file of a few lines");
    return {*items, *file};
  }
  // Without --expect, the first place whose file loads wins. looked collects every place tried,
  // comma-separated, so the error names them all. usageError throws, so the function never runs
  // off its end.
  std::string looked;
  for (const std::string& place : CheckItems::places()) {
    if (auto items = CheckItems::loadFrom(place)) return {*items, place};
    looked += (looked.empty() ? "" : ", ") + place;
  }
  usageError("check", "no expected values: no CHECK.ITEMS.TXT at " + looked +
                          "; name one with --expect FILE");
}

// One device's outcome. vendorId stays empty when the device could not be opened, which is how
// verdictJson and printVerdict tell "not read at all" from "read with some failed calls". ok()
// needs both no error and no differing line.
struct Verdict {
  int number = 0;
  std::string instanceId;
  std::string vendorId, productId, port;
  std::string error;  // when the device could not be read
  std::array<std::string, CheckItems::kLineCount> found;
  int differing = 0;
  bool ok() const { return error.empty() && differing == 0; }
};

// The card is opened by its instance ID only (the last tryOpen argument is true), so a different
// card now standing at the same number is not checked in its place.
Verdict checkCard(Cli& cli, const Cli::Card& card, const CheckItems& expected) {
  Verdict v;
  v.number = card.number;
  v.instanceId = card.instanceId;
  v.port = card.portPath;
  std::string why;
  int code = kExitOk;
  auto device = cli.tryOpen(card.number, card.instanceId, why, code, true);
  if (!device) {
    v.error = why;
    return v;
  }
  v.vendorId = hexText(static_cast<uint32_t>(device->vendorId()), 4);
  v.productId = hexText(static_cast<uint32_t>(device->productId()), 4);
  const PanelReading r = device->readPanel();
  // Each line is compared exactly as shown: CheckItems::shown takes that line's text from the
  // panel, and any difference from the expected line counts once, even one in spacing or case.
  for (int l = 0; l < CheckItems::kLineCount; ++l) {
    v.found[l] = CheckItems::shown(r.text, static_cast<CheckItems::Line>(l));
    if (v.found[l] != expected.line[l]) ++v.differing;
  }
  // A value that could not be read shows the panel's starting text; it is not the card's.
  if (!r.failed.empty()) {
    // The failed call names are joined with commas, e.g. "it did not answer: GetFirmwareVer,
    // GetTransferMode". The differing count is kept, so the verdict can show both.
    std::string list;
    for (const auto& f : r.failed) list += (list.empty() ? "" : ", ") + f;
    v.error = "it did not answer: " + list;
  }
  return v;
}

// A device that was never opened (empty vendorId) gets only number, instance_id, port, ok and
// error. An opened one also gets vendor_id, product_id and the values object, keyed by kKeys in
// the file's line order, even when error is set.
std::string verdictJson(const Verdict& v, const CheckItems& expected) {
  JsonObject o;
  o.add("number", static_cast<int64_t>(v.number)).add("instance_id", v.instanceId);
  if (!v.vendorId.empty()) o.add("vendor_id", v.vendorId).add("product_id", v.productId);
  o.add("port", v.port).add("ok", v.ok());
  if (!v.error.empty()) o.add("error", v.error);
  if (v.vendorId.empty()) return o.str();
  JsonObject values;
  for (int l = 0; l < CheckItems::kLineCount; ++l)
    values.addJson(kKeys[l], JsonObject()
                                 .add("expected", expected.line[l])
                                 .add("found", v.found[l])
                                 .add("ok", v.found[l] == expected.line[l])
                                 .str());
  o.addJson("values", values.str());
  return o.str();
}

// There are three outcomes. An unopened device prints its open error. A device with no difference
// and no error prints "matches". Otherwise the line shows either the error alone (every line
// matched but some reads failed) or the count of differences with the error in parentheses,
// followed by one indented line per differing value.
void printVerdict(std::ostream& out, const Verdict& v, const CheckItems& expected) {
  out << "device " << v.number << " (" << v.instanceId << "): ";
  if (v.vendorId.empty()) {
    out << "cannot be checked: " << v.error << "\n";
    return;
  }
  if (v.differing == 0 && v.error.empty()) {
    out << "matches\n";
    return;
  }
  if (v.differing == 0)
    out << "cannot be checked: " << v.error << "\n";
  else
    out << v.differing << (v.differing == 1 ? " value differs" : " values differ")
        << (v.error.empty() ? "" : " (" + v.error + ")") << "\n";
  for (int l = 0; l < CheckItems::kLineCount; ++l) {
    if (v.found[l] == expected.line[l]) continue;
    // Each differing value is named by the caption StatusText gives that line's field.
    out << "  " << StatusText::caption(CheckItems::field(static_cast<CheckItems::Line>(l)))
        << ": expected '" << expected.line[l] << "', found '" << v.found[l] << "'\n";
  }
}

// Flags and options are taken out of a copy of args before expectOperands checks that nothing is
// left, so any leftover word or unknown option becomes a usage error.
int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  Args operands = args;
  const bool json = takeFlag(operands, "--json");
  const bool every = takeFlag(operands, "--all");
  const std::optional<std::string> file = takeOption(operands, "--expect", "check");
  // A --device given after the command overrides the global one for this run and is limited to
  // 1..999. Combined with --all it is refused.
  if (const auto number = takeOption(operands, "--device", "check")) {
    if (every) usageError("check", "--all and --device N exclude each other");
    cli.options.device = parseNumber(*number, 1, 999, "--device", "check");
  }
  expectOperands(operands, 0, 0, "check", kSynopsis);
  // The expected values are loaded before any device is touched, so a missing file ends the run
  // through usageError without opening a card.
  const auto [expected, source] = expectedValues(file);

  std::vector<Cli::Card> cards;
  std::string none;
  // With --all, attachedCards throws when nothing is attached. Its message is kept in none so that
  // the empty report is still printed before noDevice throws at the end.
  if (every) {
    try {
      cards = cli.attachedCards();
    } catch (const CliError& e) {
      none = e.message;
    }
  } else {
    // Otherwise the current --device number picks one card, and choose fills none when nothing
    // fits. The card's number is its position in the discovered list, counted from 1.
    const std::vector<DeviceInfo> devices = cli.discover();
    if (const DeviceInfo* d = cli.choose(devices, 0, {}, false, none))
      cards.push_back(Cli::Card{static_cast<int>(d - devices.data()) + 1, d->instanceId,
                                Cli::portPathOf(d->instanceId)});
  }

  std::vector<Verdict> verdicts;
  for (const Cli::Card& card : cards) verdicts.push_back(checkCard(cli, card, expected));
  // allOk starts false when there are no verdicts, so an empty run never reports "ok": true.
  bool allOk = !verdicts.empty();
  for (const Verdict& v : verdicts) allOk = allOk && v.ok();

  if (json) {
    std::string list;
    for (const Verdict& v : verdicts)
      list += (list.empty() ? "\n    " : ",\n    ") + verdictJson(v, expected);
    cli.out << "{\"expect_file\": " << jsonString(source) << ", \"ok\": " << (allOk ? "true" : "false")
            << ", \"devices\": [" << list << (list.empty() ? "]}\n" : "\n  ]}\n");
  } else {
    cli.out << "Expected values: " << source << "\n";
    for (const Verdict& v : verdicts) printVerdict(cli.out, v, expected);
  }
  // noDevice throws, so with no card the exit status is the no-device one, not a device failure,
  // and it comes after the output above has been written.
  if (cards.empty()) noDevice(none);
  return allOk ? kExitOk : kExitDeviceFailed;
}

}  // namespace

extern const CommandGroup kCheckGroup{
    "check", "compare devices with the values a production line expects", usage, run};

}  // namespace tarvix::cli
