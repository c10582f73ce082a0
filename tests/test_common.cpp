// Log lines, text conversion, hexadecimal text and whole-file I/O: what every other area's
// diagnostics, names and files rest on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/TerminalText.h"
#include "common/UniqueFd.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "support/FullDisk.h"
#include "support/TempDir.h"

namespace {

// Sends standard error to a file for the life of the object and hands back what was written.
class StderrCapture {
 public:
  // The path includes the process ID so concurrently running test processes write separate files.
  StderrCapture() : path_(std::string("/tmp/tarvix-stderr-") + std::to_string(::getpid())) {
    // The original standard error is kept so restore() can put it back.
    saved_ = ::dup(STDERR_FILENO);
    // The file is truncated so text() returns only this capture's output.
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Restores standard error if text() has not already done so, and removes the file either way.
  ~StderrCapture() { restore(); ::unlink(path_.c_str()); }
  // Restores standard error before reading, so nothing written afterwards lands in the file. A
  // second call re-reads the same file.
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  // saved_ is reset to -1 so a second call neither restores again nor closes the descriptor twice.
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::string path_;
  // -1 means there is nothing to restore.
  int saved_ = -1;
};

// The sizes straddle 2048 bytes of output: the 9-byte "[TARVIX] " prefix, plus 2038 bytes, plus
// the line feed is exactly 2048, and 2039 bytes is one past it. 70000 is far beyond.
TEST(Log, LongMessageIsWrittenWholeWithPrefixAndOneLineFeed) {
  for (size_t size : {size_t{10}, size_t{2038}, size_t{2039}, size_t{2048}, size_t{70000}}) {
    std::string body(size, 'x');
    // A distinct last character, so a cut at the end shows.
    body.back() = 'E';
    StderrCapture capture;
    log_message("%s", body.c_str());
    EXPECT_EQ(capture.text(), "[TARVIX] " + body + "\n") << "size " << size;
  }
}

TEST(Log, TraceLinesReachStandardErrorOnlyWithTarvixTrace1) {
  struct Case {
    const char* value;
    bool emitted;
  } cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}};
  for (const Case& c : cases) {
    // Unset, "0" and "yes" must all keep trace lines off; only "1" turns them on.
    if (c.value) ::setenv("TARVIX_TRACE", c.value, 1);
    else ::unsetenv("TARVIX_TRACE");
    // The setting is reread after every change of the variable, since the expected output depends
    // on it.
    tarvix::refreshTraceSetting();
    StderrCapture capture;
    trace_message("GetOsdState : 0x55, 0x07");
    EXPECT_EQ(capture.text(), c.emitted ? "[TARVIX] GetOsdState : 0x55, 0x07\n" : "")
        << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TARVIX_TRACE");
  // Leaves tracing off for the tests that follow.
  tarvix::refreshTraceSetting();
}

TEST(Log, ObserverSeesTraceLinesEvenWhenNotEmitted) {
  std::vector<std::pair<tarvix::LogKind, std::string>> seen;
  // The lambda holds seen by reference, so the observer is removed at the end of this test while
  // seen still exists.
  tarvix::setLogObserver([&](tarvix::LogKind k, std::string_view l) { seen.emplace_back(k, l); });
  {
    StderrCapture capture;
    trace_message("TXUVC_GET_OSD   GetOsdState = %d", 0);
    debug_output("Camera\n");
    // Only the raw line reaches standard error. The trace line does not, as tracing is off here.
    EXPECT_EQ(capture.text(), "Camera\n");
  }
  tarvix::setLogObserver(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, tarvix::LogKind::Trace);
  // The observer gets the trace line as it would be written, with prefix and line feed.
  EXPECT_EQ(seen[0].second, "[TARVIX] TXUVC_GET_OSD   GetOsdState = 0\n");
  EXPECT_EQ(seen[1].first, tarvix::LogKind::Raw);
}

TEST(Log, HiddenDiagnosticsStillReachTheObserver) {
  std::vector<std::string> seen;
  tarvix::setLogObserver([&](tarvix::LogKind, std::string_view l) { seen.emplace_back(l); });
  // Hidden diagnostics keep both log_message and debug_output off standard error.
  tarvix::setDiagnosticsShown(false);
  std::string written;
  {
    StderrCapture capture;
    log_message("Fail to read EDID !");
    debug_output("Camera\n");
    written = capture.text();
  }
  // Shown again before the assertions, so a failure here cannot leave later tests without
  // diagnostics.
  tarvix::setDiagnosticsShown(true);
  tarvix::setLogObserver(nullptr);
  EXPECT_EQ(written, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"[TARVIX] Fail to read EDID !\n", "Camera\n"}));
}

TEST(Text, WideAndUtf8RoundTrip) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"QX4100 USB", "QX4100 USB"},
      {L"\u00D7", "\xC3\x97"},  // the separator of the media error lines
      {L"Vid\u00E9o \u6355\u6349", "Vid\xC3\xA9o \xE6\x8D\x95\xE6\x8D\x89"},
      {std::wstring(1, static_cast<wchar_t>(0x1F3A5)), "\xF0\x9F\x8E\xA5"},
  };
  // Each case is checked in both directions.
  for (const Case& c : cases) {
    EXPECT_EQ(tarvix::toUtf8(c.wide), c.utf8);
    EXPECT_EQ(tarvix::fromUtf8(c.utf8), c.wide);
  }
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  // Each malformed byte becomes one U+FFFD and decoding resumes after it, so the b survives.
  EXPECT_EQ(tarvix::fromUtf8("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(tarvix::fromUtf8("\xC3"), L"\uFFFD");               // cut sequence
  EXPECT_EQ(tarvix::fromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");     // overlong form
  // A lone surrogate cannot be encoded, so it becomes the UTF-8 form of U+FFFD.
  EXPECT_EQ(tarvix::toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, CopyIntoFixedBufferNeverSplitsACharacter) {
  char buf[5];
  // "abcd" and its terminator fill the 5-byte buffer exactly, so the copy is whole and returns
  // true.
  EXPECT_TRUE(tarvix::copyUtf8(buf, sizeof buf, "abcd"));
  EXPECT_STREQ(buf, "abcd");
  // "abc" plus a 2-byte character plus the terminator needs 6 bytes. The copy stops before the
  // character, leaves a terminated "abc" and returns false.
  EXPECT_FALSE(tarvix::copyUtf8(buf, sizeof buf, "abc\xC3\x97"));  // × would straddle the end
  EXPECT_STREQ(buf, "abc");
}


TEST(Text, HexTextPadsButNeverCuts) {
  struct Case {
    uint64_t value;
    int digits;
    bool lower;
    const char* text;
  } cases[] = {
      {0x5, 2, false, "05"},       {0xAB, 2, false, "AB"},   {0x0, 4, false, "0000"},
      {0x2e4c, 4, true, "2e4c"},   {0x12345, 4, false, "12345"} /* product-family test */,
      {0x40000, 5, false, "40000"}, {UINT64_MAX, 2, false, "FFFFFFFFFFFFFFFF"},
  };
  // digits is a minimum width. 0x12345 at width 4 keeps all 5 digits, and UINT64_MAX gives all 16.
  for (const Case& c : cases) EXPECT_EQ(tarvix::hexText(c.value, c.digits, c.lower), c.text);
}

TEST(Text, UpperCasingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(tarvix::toUpperAscii("usb\\vid_2e4c&pid_0151\\a1"), "USB\\VID_2E4C&PID_0151\\A1");
  EXPECT_EQ(tarvix::toUpperAscii("x.bin"), "X.BIN");
  // Bytes of 0x80 and above are left alone, so UTF-8 sequences stay valid.
  EXPECT_EQ(tarvix::toUpperAscii("caf\xC3\xA9 \xC3\xBF"), "CAF\xC3\xA9 \xC3\xBF");  // UTF-8 kept
}

// The forms each caller takes: command-line arguments ("0x" allowed, 8 digits), the emulator's
// state file and sysfs IDs (bare digits), a udev PRODUCT field (any length, "0x" allowed).
TEST(Text, ParseHexTakesTheWholeTextOrNothing) {
  // bare has no digit limit and no prefix. argument allows "0x" and 8 digits. id allows 4 digits
  // without a prefix.
  const tarvix::HexForm bare{}, argument{.maxDigits = 8, .prefix = true}, id{.maxDigits = 4};
  struct Case {
    const char* text;
    tarvix::HexForm form;
    std::optional<uint64_t> value;
  } cases[] = {
      {"55", bare, 0x55},
      {"a0", bare, 0xA0},
      {"0x55", bare, std::nullopt},
      {"0x55", argument, 0x55},
      {"0X1f", argument, 0x1F},
      {"0x", argument, std::nullopt},
      {"0x0x1", argument, std::nullopt},
      {"", bare, std::nullopt},
      {"12345678", argument, 0x12345678},
      {"0x12345678", argument, 0x12345678},
      {"123456789", argument, std::nullopt},
      {"000000001", argument, std::nullopt},
      {"2e4c", id, 0x2E4C},
      {"12345", id, std::nullopt},
      {"000000000000000000FF", bare, 0xFF},
      {"FFFFFFFFFFFFFFFF", bare, UINT64_MAX},
      {"10000000000000000", bare, std::nullopt},  // 2^64
      {" 1", bare, std::nullopt},
      {"1 ", bare, std::nullopt},
      {"+1", argument, std::nullopt},
      {"-1", argument, std::nullopt},
      {"1g", bare, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tarvix::parseHex(c.text, c.form), c.value) << c.text;
}

// The I2C tool's fields: an address reads its leading digits, a write byte reads as the C
// library does (sign, "0x", spaces and all), and neither ever refuses; a sysfs ID is taken
// when the C library reads all of it.
TEST(Text, LenientHexReadsWhatLeadsAndIgnoresTheRest) {
  // leadingHex reads hex digits from the start and stops at the first other byte. "0x55" therefore
  // gives 0 and a leading space gives 0, and an overlong run saturates at UINT64_MAX.
  struct Leading {
    std::string_view text;
    uint64_t value;
  } leading[] = {{"", 0},         {"1F4", 0x1F4},  {"12zz", 0x12},
                 {"0x55", 0},     {" 5", 0},       {{"1\0" "2", 3}, 1},
                 {"FFFFFFFFFFFFFFFFF", UINT64_MAX}};
  // {"1\0" "2", 3} is a 3-byte view with a NUL inside, split so the 2 is not read into the \0
  // escape. Reading stops at the NUL.
  for (const Leading& c : leading) EXPECT_EQ(tarvix::leadingHex(c.text), c.value) << c.text;

  // used is the number of bytes consumed, counted the way strtoul's end pointer counts them.
  struct Loose {
    std::string_view text;
    unsigned long value;
    size_t used;
  } loose[] = {{"1F", 0x1F, 2},  {"\t1F", 0x1F, 3}, {"0x1F", 0x1F, 4},     {"1FG", 0x1F, 2},
               {"zz", 0, 0},     {"", 0, 0},        {" ", 0, 0},           {"-1", ULONG_MAX, 2},
               {"+2", 2, 2},     {"0xg", 0, 1},     {{"1\0" "2", 3}, 1, 1},
               {"FFFFFFFFFFFFFFFFF", ULONG_MAX, 17}};
  for (const Loose& c : loose) {
    // Preset to 99 so a call that does not write used is caught.
    size_t used = 99;
    EXPECT_EQ(tarvix::parseHexLoose(c.text, &used), c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
}

// A descriptor counts as closed only when F_GETFD fails with EBADF. Any other outcome counts as
// open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// What a terminal must never receive raw, whole or split across writes; and what it keeps.
TEST(TerminalText, ControlsAreShownNotObeyed) {
  // Tab and line feed pass, as do printable UTF-8 such as é and the no-break space. ESC, BEL, CR,
  // DEL and the two-byte C1 control are shown as \xNN. A trailing lone \xc2 is kept as it is.
  struct Case {
    std::string in, shown;
  } cases[] = {
      {"QX4100 USB\tok\n", "QX4100 USB\tok\n"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a\rb\x7f", "a\\x0db\\x7f"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},         // C1 CSI in UTF-8
      {"caf\xc3\xa9 \xc2\xa0|", "caf\xc3\xa9 \xc2\xa0|"},  // letters and a no-break space stay
      {"end\xc2", "end\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, tarvix::escapeControls(c.in)) << c.in;
    // Every cut point, from an empty first part to an empty second part, must give the same output
    // as escaping the whole text at once.
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      std::ostringstream target;
      {
        tarvix::TerminalSafeBuf safe(target.rdbuf());
        std::ostream out(&safe);
        // The flush pushes the first part out before the rest arrives, splitting any sequence at
        // the cut.
        out << c.in.substr(0, cut) << std::flush << c.in.substr(cut);
      }
      EXPECT_EQ(c.shown, target.str()) << "cut at " << cut;
    }
  }
  std::ostringstream target;
  tarvix::TerminalSafeBuf safe(target.rdbuf());
  std::ostream out(&safe);
  out << "\x1b";
  // verbatim writes past the filter, so its CR arrives raw while the ESC written through the
  // filter before it was escaped.
  tarvix::TerminalSafeBuf::verbatim(out, "\r[##..]");
  EXPECT_EQ("\\x1b\r[##..]", target.str());
}

TEST(UniqueFd, ClosesWhatItOwnsExactlyOnce) {
  int first = -1, second = -1;
  {
    tarvix::UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a);
    first = a.get();
    tarvix::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    // Assigning a new descriptor closes the one b held.
    b = tarvix::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // the first one goes
    second = b.get();
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
  }
  // Leaving the scope closes b's second descriptor. a, moved from, has nothing to close.
  EXPECT_FALSE(isOpen(second));

  tarvix::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int raw = kept.release();
  EXPECT_TRUE(isOpen(raw));
  // A temporary takes the released descriptor back, and close() reports the close succeeded.
  EXPECT_TRUE(tarvix::UniqueFd(raw).close());
  EXPECT_FALSE(isOpen(raw));
}

TEST(Files, WholeReadsAndWritesSurviveEveryLength) {
  tarvix::test::TempDir dir;
  std::string data(10000, '\0');
  // Bytes cycle through every value, so the data holds a NUL at each multiple of 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string path = (dir.path() / "data.bin").string();
  {
    tarvix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(tarvix::writeAll(fd.get(), data.data(), data.size()));
    EXPECT_TRUE(fd.close());
  }
  EXPECT_EQ(tarvix::readFile(path), data);  // more than one read's worth, NULs included
  EXPECT_EQ(tarvix::readFile(dir.path() / "missing"), std::nullopt);
  // A directory opens, but reading it fails, and that failure also gives nullopt.
  EXPECT_EQ(tarvix::readFile(dir.path()), std::nullopt);  // opens, but cannot be read

  tarvix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char tail[16];
  EXPECT_TRUE(tarvix::preadAll(fd.get(), tail, 8, data.size() - 8));
  EXPECT_EQ(std::string(tail, 8), data.substr(data.size() - 8));
  // Only 8 bytes remain after that offset, so asking for 9 fails instead of returning a short
  // read.
  EXPECT_FALSE(tarvix::preadAll(fd.get(), tail, 9, data.size() - 8));  // the file ends first
  std::string all(data.size() + 100, 'x');
  // The offset is still at the start, as the positioned reads above leave it unchanged. The read
  // returns the whole file, 100 bytes short of the space offered.
  EXPECT_EQ(tarvix::readUpTo(fd.get(), all.data(), all.size()), data.size());
  EXPECT_EQ(all.substr(0, data.size()), data);

  // Opened and closed at once to obtain a descriptor number that is known to be closed.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(null);
  EXPECT_FALSE(tarvix::writeAll(null, "x", 1));  // a closed descriptor
}

// The set of names in a directory, used to show that no temporary file is left behind.
std::set<std::string> names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// "(none)" in place of an unreadable file, so a comparison failure says so.
std::string contents(const std::filesystem::path& p) { return tarvix::readFile(p).value_or("(none)"); }

TEST(Files, AtomicWriteReplacesALinkInsteadOfWritingThroughIt) {
  tarvix::test::TempDir dir;
  const auto victim = dir.path() / "private.key";
  std::ofstream(victim) << "secret";
  const auto target = dir.path() / "edid.bin";
  std::filesystem::create_symlink(victim, target);
  std::string error;
  // The symlink itself is replaced by a regular file. The file it pointed at keeps "secret".
  ASSERT_TRUE(tarvix::writeFileAtomically(target, "EDID", 0644, error)) << error;
  EXPECT_EQ(contents(victim), "secret");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(contents(target), "EDID");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"edid.bin", "private.key"}));

  // A file it replaces keeps its permissions; a new one gets the mode asked for.
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(tarvix::writeFileAtomically(target, "EDID2", 0644, error)) << error;
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
  // A known umask for the new file. 0600 with 022 masked stays 0600.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(tarvix::writeFileAtomically(dir.path() / "new.bin", "x", 0600, error)) << error;
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(dir.path() / "new.bin").permissions(),
            std::filesystem::perms(0600));
}

TEST(Files, AtomicWriteThatCannotFinishLeavesEverythingAsItWas) {
  tarvix::test::TempDir dir;
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "victim";
  const auto old = dir.path() / "old.bin";
  std::ofstream(old) << "old";
  const auto link = dir.path() / "link.bin";
  std::filesystem::create_symlink(victim, link);
  // replace = false makes an existing path, even a link, a failure. sync is off.
  const tarvix::AtomicWrite keep{.replace = false, .sync = false};
  struct Case {
    const char* name;
    std::filesystem::path path;
    tarvix::AtomicWrite how;
    int error;
  } cases[] = {
      {"kept file", old, keep, EEXIST},
      {"kept link", link, keep, EEXIST},
      {"no folder", dir.path() / "none" / "x.bin", {}, ENOENT},
  };
  for (const Case& c : cases) {
    std::string error;
    // errno is cleared so the check below sees only what the call set.
    errno = 0;
    EXPECT_FALSE(tarvix::writeFileAtomically(c.path, "new", 0644, error, c.how)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    // The error text is the path, ": ", and the message for the errno.
    EXPECT_EQ(error, c.path.string() + ": " + std::strerror(c.error)) << c.name;
  }
  EXPECT_EQ(contents(old), "old");
  EXPECT_EQ(contents(victim), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // A full disk, as a file size limit makes it: the write fails half-way.
  EXPECT_EQ(tarvix::test::exitStatusWithFileSizeLimit(100, [&] {
              std::string error;
              return tarvix::writeFileAtomically(old, std::string(4096, 'n'), 0644, error) ? 0 : errno;
            }),
            EFBIG);
  EXPECT_EQ(contents(old), "old");
  // After both failures the directory holds only the three original names, so no temporary file
  // remains.
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"link.bin", "old.bin", "victim"}));
}

TEST(Files, ExecutablePathNamesThisProgram) {
  // Only the file name is compared, as the directory depends on where the tests were built.
  EXPECT_EQ(std::filesystem::path(tarvix::executablePath()).filename(), "test_common");
}

}  // namespace
