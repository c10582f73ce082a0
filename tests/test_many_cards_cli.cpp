// tarvixctl on a production line: several cards at once, checked against CHECK.ITEMS.TXT,
// updated in parallel, read and set together. Separate processes against emulator folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "emulator/Emulator.h"
#include "platform/os/DeviceLock.h"
#include "support/CliRunner.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;
using tarvix::emu::DeviceIdentity;
using tarvix::emu::Emulator;
using tarvix::test::CliResult;
using tarvix::test::fileBytes;
using tarvix::test::runTarvixctl;

namespace {

// Runs tarvixctl as a separate process against an emulator folder that holds several cards,
// covering check, firmware update, status, set and save across all cards. Each test shapes the
// cards through Emulator first, then reads the text or JSON tarvixctl printed and, for updates,
// each card's flash file. kExpected is a CHECK.ITEMS.TXT of five values, one per line, which
// default cards match. Exit codes seen are 0 when all is fine, 1 when a card differs or fails, 2
// for bad input and 3 when no card is found.
constexpr char kExpected[] = "QX4100 USB\n2E4C0151\n2024.12.31\n1920x1080p\n60fps\n";

// Each search resumes one character after the last find, so overlapping occurrences are counted
// too.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The instance id of emulated card n, which sits on port 1-n.
std::string cardId(int n) { return "USB\\VID_2E4C&PID_0151\\1-" + std::to_string(n); }

class ManyCards : public tarvix::test::DefaultDeviceFolderTest {
 protected:
  // Adds cards to the folder until it holds `total`; `change` may alter them afterwards.
  void cards(int total, const std::function<void(Emulator&)>& change = {}) {
    // An Emulator opened on the folder sees the cards already there, so only the missing ones are
    // added.
    Emulator e(folder);
    while (static_cast<int>(e.numbers().size()) < total) ASSERT_NE(e.addDevice(), 0);
    if (change) change(e);
  }
  CliResult ctl(const Args& args) {
    Args all{emulate()};
    all.insert(all.end(), args.begin(), args.end());
    CliResult r = runTarvixctl(all);
    // A signal means tarvixctl died, which no case expects; the result is still returned so the
    // caller's checks show what was printed.
    EXPECT_EQ(r.signal, 0) << "tarvixctl crashed: " << r.err;
    return r;
  }
  std::string expectFile(const std::string& content = kExpected) {
    const fs::path file = work / "CHECK.ITEMS.TXT";
    // trunc drops earlier content, so cases can rewrite the same file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file.string();
  }
  static void setFaults(Emulator& e, int n, const std::function<void(tarvix::emu::DeviceFaults&)>& f) {
    // Starts from the card's current faults, so earlier fault settings survive the change.
    auto faults = e.device(n)->faults();
    f(faults);
    e.setFaults(n, faults);
  }
};

// --- check -------------------------------------------------------------------------------

TEST_F(ManyCards, CheckNamesEveryValueThatDiffersOnEachCard) {
  // Each case has two cards, changes card 2 as it needs and checks everything after the header
  // line. Each differing value is listed with the text expected and the text found, and the count
  // of differing values sets the singular or plural wording.
  struct Case {
    const char* name;
    std::function<void(Emulator&)> second;  // makes card 2 what the case needs
    std::string file;
    Args options;
    int code;
    std::string out;  // after the "Expected values:" line
  } cases[] = {
      {"every value as expected", {}, kExpected, {"--all"}, 0,
       "device 1 (" + cardId(1) + "): matches\ndevice 2 (" + cardId(2) + "): matches\n"},
      {"the file's IDs in lower case are read in upper case", {},
       "QX4100 USB\n2e4c0151\n2024.12.31\n1920x1080p\n60fps\n", {"--all"}, 0,
       "device 1 (" + cardId(1) + "): matches\ndevice 2 (" + cardId(2) + "): matches\n"},
      {"an older firmware",
       [](Emulator& e) {
         DeviceIdentity id;
         id.firmware[0] = 17, id.firmware[1] = 5, id.firmware[2] = 25;
         e.setIdentity(2, id);
       },
       kExpected, {"--all"}, 1,
       "device 1 (" + cardId(1) + "): matches\ndevice 2 (" + cardId(2) +
           "): 1 value differs\n  Firmware Version: expected '2024.12.31', found '2017.05.25'\n"},
      {"another model",
       [](Emulator& e) {
         DeviceIdentity id;
         id.productId = 0x0153;
         id.product = "USB2 Capture";
         e.setIdentity(2, id);
       },
       kExpected, {"--all"}, 1,
       "device 1 (" + cardId(1) + "): matches\ndevice 2 (USB\\VID_2E4C&PID_0153\\1-2): 2 values "
       "differ\n  Device Name: expected 'QX4100 USB', found 'USB2 Capture'\n  Vendor & Product "
       "ID: expected '2E4C0151', found '2E4C0153'\n"},
      {"an interlaced 50 Hz signal",
       [](Emulator& e) {
         tarvix::emu::SignalState s;
         s.height = 540, s.interlaced = true, s.frameRate = 50;
         e.setSignal(2, s);
       },
       kExpected, {"--all"}, 1,
       "device 1 (" + cardId(1) + "): matches\ndevice 2 (" + cardId(2) +
           "): 2 values differ\n  Resolution: expected '1920x1080p', found '1920x1080i'\n  Frame "
           "Rate: expected '60fps', found '50fps'\n"},
      {"--device 2 checks that card alone",
       [](Emulator& e) {
         tarvix::emu::SignalState s;
         s.width = 1280, s.height = 720;
         e.setSignal(2, s);
       },
       kExpected, {"--device", "2"}, 1,
       "device 2 (" + cardId(2) + "): 1 value differs\n  Resolution: expected '1920x1080p', "
       "found '1280x720p'\n"},
      {"without --all, the first card", {}, "Other Name\n2E4C0151\n2024.12.31\n1920x1080p\n60fps\n",
       {}, 1,
       "device 1 (" + cardId(1) + "): 1 value differs\n  Device Name: expected 'Other Name', "
       "found 'QX4100 USB'\n"},
  };
  // Each case gets a fresh folder, emu1, emu2 and so on, so no card is left from an earlier case.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder = work / ("emu" + std::to_string(++round));
    cards(2, c.second);
    const std::string file = expectFile(c.file);
    Args args{"check", "--expect", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = ctl(args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    // The output starts with the path of the expected-values file, then one block per card.
    EXPECT_EQ(r.out, "Expected values: " + file + "\n" + c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ManyCards, CheckWithoutCardsOrExpectedValues) {
  const std::string file = expectFile();
  {
    Emulator e(folder);
    // Removes the only card, so the runs below find none.
    e.remove(1);
  }
  const CliResult none = ctl({"check", "--expect", file, "--all"});
  EXPECT_EQ(none.exitCode, 3) << none.err;
  EXPECT_TRUE(contains(none.err, "no device")) << none.err;
  const CliResult noneJson = ctl({"check", "--expect", file, "--json"});
  EXPECT_EQ(noneJson.exitCode, 3);
  EXPECT_TRUE(contains(noneJson.out, "\"ok\": false, \"devices\": []}")) << noneJson.out;

  // Nothing to compare with is bad input, not a card that differs.
  cards(1);
  // The card added just before this gets emulator number 2, because number 1 was removed.
  const CliResult missing = ctl({"check", "--expect", (work / "nothing.txt").string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(contains(missing.err, "no file " + (work / "nothing.txt").string())) << missing.err;
  const CliResult directory = ctl({"check", "--expect", work.string()});
  EXPECT_EQ(directory.exitCode, 2);
  // Found as the window finds it: here, in the configuration folder.
  const CliResult notFound = runTarvixctl({emulate(), "check"}, {"XDG_CONFIG_HOME=" + work.string()});
  EXPECT_EQ(notFound.exitCode, 2);
  EXPECT_TRUE(contains(notFound.err, (work / "tarvix" / "CHECK.ITEMS.TXT").string() +
                                         "; name one with --expect FILE"))
      << notFound.err;
  fs::create_directories(work / "tarvix");
  fs::copy_file(file, work / "tarvix" / "CHECK.ITEMS.TXT");
  const CliResult found = runTarvixctl({emulate(), "check"}, {"XDG_CONFIG_HOME=" + work.string()});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  // tarvixctl numbers the cards it finds from 1, so the emulator's card 2 is device 1 here.
  EXPECT_TRUE(contains(found.out, "device 1 (" + cardId(2) + "): matches")) << found.out;
}

TEST_F(ManyCards, CheckJsonIsOneDocumentWithAnEntryPerCard) {
  // Card 3 gets an older firmware and card 4 cannot be opened, so the document as a whole is
  // false.
  cards(4, [](Emulator& e) {
    DeviceIdentity id;
    id.firmware[0] = 17, id.firmware[1] = 5, id.firmware[2] = 25;
    e.setIdentity(3, id);
    setFaults(e, 4, [](auto& f) { f.hidOpenFails = true; });
  });
  const std::string file = expectFile();
  const CliResult r = ctl({"check", "--expect", file, "--all", "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out.rfind("{\"expect_file\": \"" + file + "\", \"ok\": false, \"devices\": [\n", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "\n  ]}\n");
  EXPECT_EQ(count(r.out, "\"number\": "), 4u) << r.out;
  // A card that cannot be read says why, and has no values to compare.
  EXPECT_TRUE(contains(r.out, "{\"number\": 4, \"instance_id\": \"" + std::string("USB\\\\VID_2E4C&PID_0151\\\\1-4") +
                                  "\", \"port\": \"1-4\", \"ok\": false, \"error\": \"cannot open device 4 "))
      << r.out;
  // 15 is three readable cards times the file's five values; the card that cannot be opened adds
  // none.
  EXPECT_EQ(count(r.out, "\"expected\": "), 15u) << r.out;
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(contains(r.out, "{\"number\": " + std::to_string(n) + ", \"instance_id\": \"USB\\\\VID_2E4C&PID_0151\\\\1-" +
                                    std::to_string(n) + "\", \"vendor_id\": \"2E4C\", \"product_id\": \"0151\", \"port\": \"1-" +
                                    std::to_string(n) + "\", \"ok\": " + (n == 3 ? "false" : "true") + ", \"values\": {"))
        << n << ": " << r.out;
  EXPECT_TRUE(contains(r.out, "\"firmware_date\": {\"expected\": \"2024.12.31\", \"found\": \"2017.05.25\", \"ok\": false}"))
      << r.out;
  EXPECT_EQ(count(r.out, "\"resolution\": {\"expected\": \"1920x1080p\", \"found\": \"1920x1080p\", \"ok\": true}"), 3u);
  // The opening line and each of the four cards end in a line break, and the closing ]} adds one
  // more: 6 in all.
  EXPECT_EQ(count(r.out, "\n"), 6u) << "one line per card between the document's first and last";
}

// --- firmware update --all ---------------------------------------------------------------

// Four cards at once; the third refuses every page record. It fails alone: the others hold the
// image byte for byte and are back with their version, and only its interrupted update is
// remembered.
TEST_F(ManyCards, UpdateAllWritesEveryCardAndAFaultyOneFailsAlone) {
  // Card 3 refuses report 0x04, the page record, so its sectors are erased but no page lands.
  cards(4, [](Emulator& e) { setFaults(e, 3, [](auto& f) { f.refusedReports = {0x04}; }); });
  const std::string image = real("fpga/ecp5_12f_ecppack.bit");
  const Bytes expected = fileBytes(image);
  const CliResult r = ctl({"firmware", "update", image, "--all", "--yes"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    // Reads each flash file up to the image's end; BIT data starts at byte 0x40100, sector 4 plus
    // one page.
    const Bytes flash = fileBytes(folder / ("dev" + std::to_string(n)) / "flash.bin", 0x40100 + expected.size());
    ASSERT_EQ(flash.size(), 0x40100 + expected.size());
    const Bytes data(flash.begin() + 0x40100, flash.end());
    // The faulty card's area stays erased, all FF, rather than holding part of the image.
    if (n == 3)
      EXPECT_EQ(data, Bytes(expected.size(), 0xFF));
    else
      EXPECT_EQ(data, expected);
    // One table row per card: number, port, outcome, firmware and FPGA versions, and a time with
    // one decimal.
    const std::regex row(n == 3 ? "\n3 +1-3 +failed +- +- +[0-9]+\\.[0-9] s\n"
                                : "\n" + std::to_string(n) + " +1-" + std::to_string(n) +
                                      " +updated +2024\\.12\\.31 +0A +[0-9]+\\.[0-9] s\n");
    EXPECT_TRUE(std::regex_search(r.out, row)) << r.out;
    // Each card's progress is its own: the faulty one never shows as written.
    const std::string name = "device " + std::to_string(n) + ": ";
    // 125467 is the image's size in bytes; every card's progress starts at 0.0% while erasing.
    EXPECT_TRUE(contains(r.out, name + "  0.0%  0/125467 bytes  erasing sector ")) << r.out;
    EXPECT_EQ(contains(r.out, name + "100.0%  125467/125467 bytes  updated; firmware 2024.12.31\n"), n != 3)
        << r.out;
  }
  // At once, not one after another: the last card was erasing before the first was done.
  EXPECT_LT(r.out.find("device 4:   0.0%  0/125467 bytes  erasing sector "),
            r.out.find("device 1: 100.0%"))
      << r.out;
  // The summary table's header line appears in the output.
  EXPECT_TRUE(contains(r.out, "Device  Port  Outcome  Firmware Version  FPGA Version  Time\n")) << r.out;
  // The error names the range the failed card lost, 0x040000 to 0x05FFFF: the two sectors from
  // sector 4 that this image needs.
  EXPECT_EQ(r.err, "tarvixctl: device 3 (" + cardId(3) + "): the device refused some pages; the old image in "
                   "that area was erased and the device needs a successful update before it will work with "
                   "that part again (the FPGA; flash 0x040000 to 0x05FFFF)\n");

  const CliResult after = ctl({"status", "--all"});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  // A later status run warns once, and only about the card whose update was interrupted.
  EXPECT_EQ(count(after.err, "tarvixctl: warning: "), 1u) << after.err;
  EXPECT_TRUE(contains(after.err, "tarvixctl: warning: device 3 (" + cardId(3) + "): The last update of this card's "
                                  "FPGA firmware was interrupted"))
      << after.err;
}

// A card another program is writing is left alone and reported; the others are updated.
TEST_F(ManyCards, UpdateAllLeavesABusyCardAndReportsItInJson) {
  cards(3);
  // held outlives the Emulator block, so card 2's writer lock stays taken through the update run.
  std::optional<tarvix::os::DeviceLock> held;
  {
    Emulator e(folder);
    std::string why;
    held = tarvix::os::tryLockDevice(e.writerLockFile((folder / "dev2").string()), "an EDID write", why);
    ASSERT_TRUE(held) << why;
  }
  const std::string image = real("fx3/isensor_boot_fw.img");
  // Card 2's first 64 KiB, where an IMG is written, must stay unchanged.
  const Bytes before = fileBytes(folder / "dev2" / "flash.bin", 0x10000);
  const CliResult r = ctl({"firmware", "update", image, "--all", "--yes", "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(fileBytes(folder / "dev2" / "flash.bin", 0x10000), before);
  const Bytes expected = fileBytes(image);
  // IMG data starts at flash byte 0, so each updated card's flash begins with the image.
  for (int n : {1, 3})
    EXPECT_EQ(fileBytes(folder / ("dev" + std::to_string(n)) / "flash.bin", expected.size()), expected) << n;
  // One document, and nothing else, on standard output.
  EXPECT_EQ(r.out.rfind("{\"file\": \"" + image + "\", \"ok\": false, \"devices\": [\n", 0), 0u) << r.out;
  // The header line, one line per card and the closing line give five line breaks, with nothing
  // else printed.
  EXPECT_EQ(count(r.out, "\n"), 5u) << r.out;
  for (int n : {1, 3})
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\\{\"number\": " + std::to_string(n) + ", \"instance_id\": \"[^\"]+\", \"port\": \"1-" +
                          std::to_string(n) + "\", \"ok\": true, \"outcome\": \"updated\", \"firmware_version\": "
                          "\"2024.12.31\", \"fpga_version\": \"0A\", \"seconds\": [0-9]+\\.[0-9]{3}\\}")))
        << r.out;
  EXPECT_TRUE(contains(r.out, "\"port\": \"1-2\", \"ok\": false, \"outcome\": \"busy\", \"message\": \"device busy: "
                              "an EDID write is running (pid "))
      << r.out;
  // Standard error gets no line at all; the busy card is reported only in the JSON.
  EXPECT_EQ(count(r.err, "\n"), 0u) << "JSON says it all: " << r.err;
}

// --- status, set and save --all ----------------------------------------------------------

TEST_F(ManyCards, StatusSetAndSaveReachEveryCard) {
  // Card 2 gets a 1280x720 30 fps signal so its row can be told apart.
  cards(3, [](Emulator& e) {
    tarvix::emu::SignalState s;
    s.width = 1280, s.height = 720, s.frameRate = 30;
    e.setSignal(2, s);
  });
  const CliResult table = ctl({"status", "--all"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  // A header line and one row for each of the three cards.
  EXPECT_EQ(count(table.out, "\n"), 4u) << table.out;
  EXPECT_EQ(table.out.rfind("#  Vendor & Product ID  Device Name  Firmware Version  FPGA Version  Signal Status", 0), 0u)
      << table.out;
  EXPECT_TRUE(contains(table.out, "\n2  2E4C, 0151           QX4100 USB   2024.12.31        0A            Signal "
                                  "Lock    No           1280 x 720 p   30 fps      HDMI"))
      << table.out;

  const CliResult set = ctl({"set", "--all", "audio-input", "mic"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out, "device 1 (" + cardId(1) + "): Audio Input: Mic\ndevice 2 (" + cardId(2) +
                         "): Audio Input: Mic\ndevice 3 (" + cardId(3) + "): Audio Input: Mic\n");
  const CliResult json = ctl({"status", "--all", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(count(json.out, "\"audio_input\": \"mic\""), 3u) << json.out;
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "]\n");
  EXPECT_TRUE(contains(json.out, "{\"number\": 2, \"instance_id\": \"USB\\\\VID_2E4C&PID_0151\\\\1-2\", "))
      << json.out;

  // A mistake in the command is said once, before any card is touched.
  const CliResult wrong = ctl({"set", "--all", "audio-input", "loud"});
  // An unknown value fails with exit 2 before any card is set: nothing on standard output, and the
  // error printed once rather than per card.
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(count(wrong.err, "unknown audio input"), 1u) << wrong.err;

  // A card that refuses is named; the others are saved.
  {
    Emulator e(folder);
    // Card 2 refuses report 0x0B, so its save fails while cards 1 and 3 are saved, and the exit
    // code is 1.
    setFaults(e, 2, [](auto& f) { f.refusedReports = {0x0B}; });
  }
  const CliResult save = ctl({"save", "--all"});
  EXPECT_EQ(save.exitCode, 1);
  EXPECT_EQ(save.out, "device 1 (" + cardId(1) + "): Settings saved.\ndevice 3 (" + cardId(3) +
                          "): Settings saved.\n");
  EXPECT_EQ(save.err, "tarvixctl: device 2 (" + cardId(2) + "): TXUVC_SAVE_SETTING failed saving the settings "
                      "(0x55 register 0x0F): the device refused it or did not answer\n");

  {
    Emulator e(folder);
    // With every card removed, each of these commands exits 3 and says no device.
    for (int n = 1; n <= 3; ++n) e.remove(n);
  }
  for (const Args& args : {Args{"status", "--all"}, Args{"save", "--all"}, Args{"set", "--all", "osd", "on"}}) {
    const CliResult none = ctl(args);
    EXPECT_EQ(none.exitCode, 3) << args[0];
    EXPECT_TRUE(contains(none.err, "no device")) << none.err;
  }
}

}  // namespace
