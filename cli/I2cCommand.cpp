// tarvixctl i2c: raw register access on the device's internal I2C bus.

#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "control/TxuvcApi.h"
#include "maintenance/I2cTool.h"

namespace tarvix::cli {
namespace {

constexpr char kIntro[] =
    "Reads or writes registers of any device on the capture device's I2C bus (the controller\n"
    "is at 55, the EDID memories at 50 to 57). ADDR is the 7-bit address and REG the register,\n"
    "both hexadecimal; at most 32 bytes per transfer.";
constexpr int kMaxBytes = maint::kI2cMaxBytes;

// The rules of the maintenance window's I2C tool; a refusal names the argument.
uint8_t byteArgument(const std::string& text, const char* what, const std::string& topic,
                     unsigned max = 0xFF) {
  const auto v = maint::parseI2cByte(text, max);
  if (!v) usageError(topic, maint::i2cByteProblem(what, text, max));
  return *v;
}

int read(Cli& cli, const Args& args) {
  const std::string synopsis = "i2c read ADDR REG COUNT";
  expectOperands(args, 3, 3, "i2c read", synopsis);
  uint8_t address = byteArgument(args[0], "ADDR", "i2c read", maint::kI2cMaxAddress);
  uint8_t reg = byteArgument(args[1], "REG", "i2c read");
  const auto count = maint::parseI2cCount(args[2]);
  if (!count) usageError("i2c read", maint::i2cCountProblem("COUNT", args[2]));
  auto device = cli.open();
  uint8_t data[kMaxBytes] = {};
  if (!TXUVC_READ_I2C_DATA(device->connection(), address, reg, *count, data))
    deviceFailed("TXUVC_READ_I2C_DATA failed: no answer from address " + args[0] + " register " +
                 args[1]);
  for (int i = 0; i < *count; ++i) cli.out << (i ? " " : "") << hexText(data[i], 2);
  cli.out << "\n";
  return kExitOk;
}

int write(Cli& cli, const Args& args) {
  const std::string synopsis = "i2c write ADDR REG BYTE...";
  expectOperands(args, 2, 2 + kMaxBytes, "i2c write", synopsis);
  uint8_t address = byteArgument(args[0], "ADDR", "i2c write", maint::kI2cMaxAddress);
  uint8_t reg = byteArgument(args[1], "REG", "i2c write");
  // Never a null pointer, which the API refuses as "no data": a write without bytes is a
  // valid request (it clears the name and serial registers).
  uint8_t bytes[kMaxBytes] = {};
  const int count = static_cast<int>(args.size()) - 2;
  for (int i = 0; i < count; ++i)
    bytes[i] = byteArgument(args[static_cast<size_t>(i) + 2], "BYTE", "i2c write");
  // A raw write can reach an EDID memory or the controller's flash registers.
  auto [lock, device] = cli.openForWriting("a raw I2C write");
  if (TXUVC_WRITE_I2C_DATA(device->connection(), bytes, count, address, reg) != 0)
    deviceFailed("TXUVC_WRITE_I2C_DATA failed: address " + args[0] + " register " + args[1] +
                 " refused the write or did not answer");
  cli.out << "Wrote " << count << (count == 1 ? " byte.\n" : " bytes.\n");
  return kExitOk;
}

const Subcommand kSubcommands[] = {
    {"read", "ADDR REG COUNT", "Reads COUNT bytes (1 to 32) and prints them in hexadecimal.", read},
    {"write", "ADDR REG BYTE...",
     "Writes up to 32 bytes, each hexadecimal (no BYTE writes nothing but the register).", write},
};

void usage(std::ostream& out) { printSubcommands(out, "i2c", kIntro, kSubcommands); }
int run(Cli& cli, const Args& args) { return runSubcommand(cli, args, "i2c", kIntro, kSubcommands); }

}  // namespace

extern const CommandGroup kI2cGroup{"i2c", "read or write raw registers on the device's I2C bus",
                                    usage, run};

}  // namespace tarvix::cli
