#pragma once
// Text from devices, files and other users can carry escape sequences that retitle, clear or
// rewrite a terminal. Where output goes to a terminal, every control character (C0 but line
// end and tab, DEL, and C1 in UTF-8) is shown as \xHH instead. Pipes and files get the bytes
// as they are.

#include <streambuf>
#include <string>
#include <string_view>

namespace tarvix {

// `text` with its control characters written as \xHH.
std::string escapeControls(std::string_view text);

// A stream buffer that escapes what passes through it into `target`. Install it over a stream
// whose file is a terminal; what the program draws itself (a progress bar redrawn with a
// carriage return) goes through verbatim().
class TerminalSafeBuf : public std::streambuf {
 public:
  explicit TerminalSafeBuf(std::streambuf* target) : target_(target) {}
  ~TerminalSafeBuf() override;

  // Writes `text` to `out` unescaped, also when `out` escapes.
  static void verbatim(std::ostream& out, std::string_view text);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool put(unsigned char c);
  bool flushLead();

  std::streambuf* target_;
  bool lead_ = false;  // a 0xC2 held until the next byte tells whether it starts a C1 control
};

}  // namespace tarvix
