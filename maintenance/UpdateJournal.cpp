/*
 * Keeps one small text file per device in the folder given by folder(), marking a firmware update
 * still in progress. record writes key=value lines in one atomic step. find reads a file back and
 * accepts it only when it names the same device and a known kind. clear deletes the file, and
 * describe turns an entry into the message for the user. Values are escaped so that a line feed
 * inside one cannot split a line, and no state is held between calls.
 */
#include "maintenance/UpdateJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/UniqueFd.h"
#include "common/files.h"

namespace tarvix::maint {
namespace {

// A record is a few short lines; anything larger is not one of ours.
constexpr off_t kMaxRecordBytes = 8192;

// The identifier in a file name: its plain characters, and a hash of the whole so that two
// identifiers that differ only in the replaced characters never share a file.
std::string fileName(const std::string& instanceId) {
  // The hash folds in each byte of the whole identifier (XOR, then multiply) before any character
  // is replaced, so "a/b" and "a:b" share the plain part "a_b" but get different suffixes.
  uint64_t hash = 1469598103934665603ull;
  std::string plain;
  for (char c : instanceId) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '-' || c == '.';
    plain += keep ? c : '_';
  }
  // Cutting the readable part at 96 characters loses nothing for uniqueness, because the hash
  // still covers the full identifier.
  if (plain.size() > 96) plain.resize(96);
  char suffix[24];
  // A dash and 16 hex digits plus the terminator need 18 bytes, within 24.
  std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(hash));
  return "update-" + plain + suffix + ".journal";
}

// Lines never break: a file or identifier with a line feed in it keeps it escaped.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Backslashes are doubled first, so a literal backslash-n in the text is read back as those
    // two characters, not as a line feed.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Any escaped character other than n stands for itself; a lone trailing backslash is kept as
    // it is.
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string path(const std::string& instanceId) {
  const std::string dir = UpdateJournal::folder();
  // An empty path means there is no folder; clear and find then do nothing.
  return dir.empty() ? std::string() : dir + "/" + fileName(instanceId);
}

}  // namespace

std::string UpdateJournal::folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only absolute values are used; a relative or empty one falls through to HOME.
  if (state && *state == '/') return std::string(state) + "/tarvix";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/state/tarvix";
  return {};
}

bool UpdateJournal::record(const UpdateJournalEntry& entry, std::string& error) {
  const std::string dir = folder();
  if (dir.empty()) {
    error = "no folder for the update journal (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  std::error_code ec;
  // An existing folder is not an error; ec is not consulted, so only the write's result decides
  // what record returns.
  std::filesystem::create_directories(dir, ec);
  const std::string target = dir + "/" + fileName(entry.instanceId);
  std::ostringstream text;
  text << "device=" << escaped(entry.instanceId) << "\n"
       << "port=" << escaped(entry.usbPort) << "\n"
       << "kind=" << (entry.kind == ImageKind::Bit ? "fpga" : "controller") << "\n"
       << "file=" << escaped(entry.file) << "\n"
       << "started=" << static_cast<long long>(entry.started) << "\n";
  // A record is whole or absent, never half.
  return writeFileAtomically(target, text.str(), 0600, error);
}

void UpdateJournal::clear(const std::string& instanceId) {
  const std::string file = path(instanceId);
  // The unlink result is ignored, since a missing file already means there is no record.
  if (!file.empty()) ::unlink(file.c_str());
}

std::optional<UpdateJournalEntry> UpdateJournal::find(const std::string& instanceId) {
  const std::string file = path(instanceId);
  if (file.empty()) return std::nullopt;
  // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from blocking the open; the
  // fstat checks then refuse anything that is not a regular file within kMaxRecordBytes.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes)
    return std::nullopt;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  // A short read trims the text to what was actually read.
  text.resize(readUpTo(fd.get(), text.data(), text.size()));
  UpdateJournalEntry entry;
  bool kindSeen = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    // Lines without '=' and unknown keys are skipped; a repeated key keeps its last value.
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "device") entry.instanceId = unescaped(value);
    if (key == "port") entry.usbPort = unescaped(value);
    if (key == "file") entry.file = unescaped(value);
    // A value that is not a number reads as 0, which describe shows as an unknown time.
    if (key == "started") entry.started = static_cast<std::time_t>(std::atoll(value.c_str()));
    if (key == "kind") {
      // Only the last kind line counts, so an unknown value after a valid one gets the record
      // refused.
      kindSeen = value == "fpga" || value == "controller";
      entry.kind = value == "fpga" ? ImageKind::Bit : ImageKind::Img;
    }
  }
  // A file naming another device, as an edited one might, is not taken for this device's record.
  if (!kindSeen || entry.instanceId != instanceId) return std::nullopt;
  return entry;
}

std::string UpdateJournal::describe(const UpdateJournalEntry& entry) {
  // This text stays when started is 0 or the local time cannot be formed; the formatted time needs
  // 19 characters, within 32.
  char when[32] = "at an unknown time";
  std::tm local{};
  if (entry.started > 0 && localtime_r(&entry.started, &local))
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return std::string("The last update of this card's ") +
         (entry.kind == ImageKind::Bit ? "FPGA firmware" : "USB-controller firmware") +
         " was interrupted (started " + when + ", file " + entry.file +
         "): its flash may be partly erased; run that update again before using the card.";
}

}  // namespace tarvix::maint
