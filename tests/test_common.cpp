// Log lines and text conversion: what every other area's diagnostics and names rest on.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/log.h"
#include "common/text.h"

namespace {

// Sends standard error to a file for the life of the object and hands back what was written.
class StderrCapture {
 public:
  StderrCapture() : path_(std::string("/tmp/tarvix-stderr-") + std::to_string(::getpid())) {
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); ::unlink(path_.c_str()); }
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::string path_;
  int saved_ = -1;
};

TEST(Log, LongMessageIsWrittenWholeWithPrefixAndOneLineFeed) {
  for (size_t size : {size_t{10}, size_t{2038}, size_t{2039}, size_t{2048}, size_t{70000}}) {
    std::string body(size, 'x');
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
    if (c.value) ::setenv("TARVIX_TRACE", c.value, 1);
    else ::unsetenv("TARVIX_TRACE");
    tarvix::refreshTraceSetting();
    StderrCapture capture;
    trace_message("GetOsdState : 0x55, 0x07");
    EXPECT_EQ(capture.text(), c.emitted ? "[TARVIX] GetOsdState : 0x55, 0x07\n" : "")
        << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TARVIX_TRACE");
  tarvix::refreshTraceSetting();
}

TEST(Log, ObserverSeesTraceLinesEvenWhenNotEmitted) {
  std::vector<std::pair<tarvix::LogKind, std::string>> seen;
  tarvix::setLogObserver([&](tarvix::LogKind k, std::string_view l) { seen.emplace_back(k, l); });
  {
    StderrCapture capture;
    trace_message("TXUVC_GET_OSD   GetOsdState = %d", 0);
    debug_output("Camera\n");
    EXPECT_EQ(capture.text(), "Camera\n");
  }
  tarvix::setLogObserver(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, tarvix::LogKind::Trace);
  EXPECT_EQ(seen[0].second, "[TARVIX] TXUVC_GET_OSD   GetOsdState = 0\n");
  EXPECT_EQ(seen[1].first, tarvix::LogKind::Raw);
}

TEST(Log, HiddenDiagnosticsStillReachTheObserver) {
  std::vector<std::string> seen;
  tarvix::setLogObserver([&](tarvix::LogKind, std::string_view l) { seen.emplace_back(l); });
  tarvix::setDiagnosticsShown(false);
  std::string written;
  {
    StderrCapture capture;
    log_message("Fail to read EDID !");
    debug_output("Camera\n");
    written = capture.text();
  }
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
  for (const Case& c : cases) {
    EXPECT_EQ(tarvix::toUtf8(c.wide), c.utf8);
    EXPECT_EQ(tarvix::fromUtf8(c.utf8), c.wide);
  }
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(tarvix::fromUtf8("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(tarvix::fromUtf8("\xC3"), L"\uFFFD");               // cut sequence
  EXPECT_EQ(tarvix::fromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");     // overlong form
  EXPECT_EQ(tarvix::toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, CopyIntoFixedBufferNeverSplitsACharacter) {
  char buf[5];
  EXPECT_TRUE(tarvix::copyUtf8(buf, sizeof buf, "abcd"));
  EXPECT_STREQ(buf, "abcd");
  EXPECT_FALSE(tarvix::copyUtf8(buf, sizeof buf, "abc\xC3\x97"));  // × would straddle the end
  EXPECT_STREQ(buf, "abc");
}

}  // namespace
