// tarvixctl edid: reads and writes the EDID the device presents on its HDMI, VGA or DVI input.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "cli/Cli.h"
#include "maintenance/EdidTools.h"

namespace tarvix::cli {
namespace {

using namespace tarvix::maint;

constexpr char kIntro[] =
    "Reads or writes the 256-byte EDID the device presents to the video source on one input.\n"
    "PORT is hdmi, vga or dvi.";

int parsePort(Args& args, const std::string& topic) {
  const auto port = takeOption(args, "--port", topic);
  if (!port) usageError(topic, "missing --port hdmi|vga|dvi");
  if (*port == "hdmi") return kEdidHdmi;
  if (*port == "vga") return kEdidVga;
  if (*port == "dvi") return kEdidDvi;
  usageError(topic, "unknown port '" + *port + "'; one of: hdmi, vga, dvi");
}

const char* portName(int port) {
  return port == kEdidHdmi ? "HDMI" : port == kEdidVga ? "VGA" : "DVI";
}

// Writes the block next to `path` and renames it over, so a failed save never leaves half a
// file where an EDID was.
bool saveBlock(const std::string& path, const uint8_t* block, std::string& why) {
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < kEdidBlockBytes) {
    const ssize_t n = ::write(fd, block + done, kEdidBlockBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == kEdidBlockBytes && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    why = path + ": " + std::strerror(written ? errno : error);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void printBlock(std::ostream& out, const uint8_t* block) {
  std::string text = edidDisplayText(block);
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
    deviceFailed(std::string("Fail to read EDID: the ") + portName(port) +
                 " EDID memory did not answer every read");
  printBlock(cli.out, block);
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
  expectOperands(args, 1, 1, "edid write", "edid write --port hdmi|vga|dvi FILE [--backup FILE]");
  const std::string& file = args[0];
  if (!CheckEdidFile(file.c_str()))
    usageError("edid write", "The edid file data is incorrect ! " + file +
                                 " must be named *.bin, hold at least 8 bytes and not start "
                                 "00 00");
  uint8_t block[kEdidBlockBytes];
  if (!loadEdidFile(file, block))
    usageError("edid write", "cannot open " + file + ": " + std::strerror(errno));
  const EdidSummary summary = summarizeEdid(block);
  cli.out << "File: " << file << "\nDecode: " << edidDecodeLine(summary) << "\n";
  for (int b = 0; b < 2; ++b)
    if (summary.blockInUse[b] && !summary.checksumValid[b])
      cli.out << "Warning: the checksum of block " << b
              << " is wrong; the block is written as it is.\n";

  auto device = cli.open();
  MyUVCControl* c = device->connection();
  if (backup) {
    uint8_t current[kEdidBlockBytes] = {};
    if (!readEdidAt(c, edidI2cAddress(port, device->vendorId(), device->productId()), current))
      deviceFailed(std::string("cannot read the current ") + portName(port) +
                   " EDID for the backup; nothing was written");
    std::string why;
    if (!saveBlock(*backup, current, why))
      deviceFailed("cannot save the backup (" + why + "); nothing was written");
    cli.out << "Saved the current " << portName(port) << " EDID to " << *backup << "\n";
  }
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
    {"write", "--port hdmi|vga|dvi FILE [--backup FILE]",
     "Writes FILE (*.bin; a shorter file is padded with zeros to 256 bytes) and reads every\n"
     "byte back. --backup first saves the current EDID. Warns when a block's checksum is wrong.",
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
