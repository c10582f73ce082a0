// tarvixctl edid: reads and writes the EDID the device presents on its HDMI, VGA or DVI input.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "common/files.h"
#include "common/text.h"
#include "maintenance/EdidTools.h"

namespace tarvix::cli {
namespace {

using namespace tarvix::maint;

// Provides the edid read and write subcommands, registered through kEdidGroup. Both work on a copy
// of the arguments: recognised options are removed, then expectOperands checks what is left. read
// maps --port to a port code, fetches one 256-byte block, prints it with a decode line, and can
// save it atomically. write inspects and loads the file. Then, under the writer lock, it can back
// up the memory at the port's I2C address before updateEdid writes the block.
constexpr char kIntro[] =
    "Reads or writes the 256-byte EDID the device presents to the video source on one input.\n"
    "PORT is hdmi, vga or dvi.";

// Consumes --port from args and maps hdmi, vga or dvi to the matching kEdid port constant. A
// missing option or any other value ends in usageError under the given topic.
int parsePort(Args& args, const std::string& topic) {
  const auto port = takeOption(args, "--port", topic);
  if (!port) usageError(topic, "missing --port hdmi|vga|dvi");
  if (*port == "hdmi") return kEdidHdmi;
  if (*port == "vga") return kEdidVga;
  if (*port == "dvi") return kEdidDvi;
  usageError(topic, "unknown port '" + *port + "'; one of: hdmi, vga, dvi");
}

// A failed save never leaves half a file where an EDID was, and never writes through a link.
bool saveBlock(const std::string& path, const uint8_t* block, std::string& why) {
  // Views exactly kEdidBlockBytes bytes starting at block, so the caller must pass a buffer at
  // least that long.
  const std::string_view bytes(reinterpret_cast<const char*>(block), kEdidBlockBytes);
  return writeFileAtomically(path, bytes, 0644, why);
}

void printBlock(std::ostream& out, const uint8_t* block) {
  std::string text = edidDisplayText(block);
  // Each CRLF from edidDisplayText becomes a single newline. Restarting the search from the front
  // works because the replacement adds no CR.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
  out << text << "Decode: " << edidDecodeLine(summarizeEdid(block)) << "\n";
}

int read(Cli& cli, const Args& argsIn) {
  Args args = argsIn;
  const int port = parsePort(args, "edid read");
  const auto output = takeOption(args, "--output", "edid read");
  expectOperands(args, 0, 0, "edid read", "edid read --port hdmi|vga|dvi [--output FILE]");
  auto device = cli.open();
  uint8_t block[kEdidBlockBytes];
  if (!readEdidForDisplay(device->connection(), port, block))
    deviceFailed(std::string("Fail to read EDID: the ") + edidPortName(port) +
                 " EDID memory did not answer every read");
  printBlock(cli.out, block);
  // The block is printed before the save, so a failing --output still leaves the dump on the
  // screen.
  if (output) {
    std::string why;
    if (!saveBlock(*output, block, why)) deviceFailed("cannot save the EDID: " + why);
    cli.out << "Saved 256 bytes to " << *output << "\n";
  }
  return kExitOk;
}

int write(Cli& cli, const Args& argsIn) {
  Args args = argsIn;
  const int port = parsePort(args, "edid write");
  const auto backup = takeOption(args, "--backup", "edid write");
  const bool force = takeFlag(args, "--force");
  expectOperands(args, 1, 1, "edid write",
                 "edid write --port hdmi|vga|dvi FILE [--backup FILE] [--force]");
  const std::string& file = args[0];
  // The file is inspected before it is loaded. A bad file is refused unless --force is given and
  // its problem is marked forcible. An unreadable file's message drops the "data is incorrect"
  // prefix.
  const EdidFileCheck check = inspectEdidFileToWrite(file);
  if (!check.ok && !(force && check.forcible))
    usageError("edid write", (check.unreadable ? "" : "The edid file data is incorrect ! ") +
                                 check.problem +
                                 (check.forcible ? " (--force writes it anyway)" : ""));
  if (!check.ok) cli.out << "Warning: " << check.problem << "; written because of --force.\n";
  uint8_t block[kEdidBlockBytes];
  if (!loadEdidFile(file, block))
    usageError("edid write", "cannot open " + file + ": " + std::strerror(errno));
  const EdidSummary summary = summarizeEdid(block);
  cli.out << "File: " << file << "\nDecode: " << edidDecodeLine(summary) << "\n";
  for (const std::string& warning : edidChecksumWarnings(summary))
    cli.out << "Warning: " << warning << ".\n";

  // The writer lock returned with the device stays held until write returns, covering both the
  // backup and the update.
  auto [lock, device] = cli.openForWriting("an EDID write");
  MyUVCControl* c = device->connection();
  // The I2C address of the EDID memory depends on the port and on the device's vendor and product
  // ids.
  const uint8_t address = edidI2cAddress(port, device->vendorId(), device->productId());
  const std::string shared = edidSharingPorts(port, device->vendorId(), device->productId());
  // Writing "the VGA EDID" of a device whose inputs share one memory rewrites them all.
  if (!shared.empty() && port != kEdidHdmi)
    cli.out << "Note: " << edidSharedMemoryNote(port, device->vendorId(), device->productId())
            << ".\n";
  // The backup is read from the same address the update writes, and any failure here stops before
  // anything is written.
  if (backup) {
    uint8_t current[kEdidBlockBytes] = {};
    if (!readEdidAt(c, address, current))
      deviceFailed("cannot read the current EDID of " + edidMemoryName(address) +
                   " for the backup; nothing was written");
    std::string why;
    if (!saveBlock(*backup, current, why))
      deviceFailed("cannot save the backup (" + why + "); nothing was written");
    cli.out << "Saved the current contents of " << edidMemoryName(address) << " ("
            << (shared.empty() ? edidPortName(port) : shared) << ") to " << *backup << "\n";
  }
  // The success lines are printed only after updateEdid reports ok; otherwise describe() supplies
  // the reason.
  const EdidWriteResult result = updateEdid(c, block, port);
  if (!result.ok()) deviceFailed("Failed to write EDID data. " + result.describe());
  cli.out << "The EDID data is written successfully.\n"
          << "Read back: all 256 bytes match " << file << "\n";
  return kExitOk;
}

const Subcommand kSubcommands[] = {
    {"read", "--port hdmi|vga|dvi [--output FILE]",
     "Prints the EDID as 8 lines of 32 bytes and a short decode (manufacturer, product code,\n"
     "checksum of each 128-byte block, extensions); --output also saves the 256 bytes.",
     read},
    {"write", "--port hdmi|vga|dvi FILE [--backup FILE] [--force]",
     "Writes FILE (*.bin of 128 or 256 bytes; 128 bytes are padded with zeros) and reads every\n"
     "byte back. --backup first saves the current EDID. Warns when a block's checksum is wrong.\n"
     "A file without the EDID header, or announcing more extension blocks than it holds, is\n"
     "refused unless --force is given.",
     write},
};

void usage(std::ostream& out) { printSubcommands(out, "edid", kIntro, kSubcommands); }

int run(Cli& cli, const Args& args) {
  return runSubcommand(cli, args, "edid", kIntro, kSubcommands);
}

}  // namespace

extern const CommandGroup kEdidGroup{"edid", "read or write the EDID of the HDMI, VGA or DVI input",
                                     usage, run};

}  // namespace tarvix::cli
