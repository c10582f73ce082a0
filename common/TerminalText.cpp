/*
 * Escapes terminal control bytes as \xHH, either for a whole string at once or for a stream. C0
 * bytes other than newline and tab, and DEL, are escaped one at a time. A C1 control arrives in
 * UTF-8 as 0xC2 followed by 0x80–0x9F, so the two bytes are escaped as a pair. Because the stream
 * buffer receives bytes one at a time, it holds a 0xC2 in lead_ until the next byte decides;
 * verbatim writes and destruction release a held byte.
 */
#include "common/TerminalText.h"

#include <ostream>

namespace tarvix {
namespace {

constexpr unsigned char kC1Lead = 0xC2;

bool isC0(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }
bool isC1Tail(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  // High nibble first, in lower case; 0x1B becomes "\x1b".
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // 0xC2 0x9B becomes "\xc2\x9b", while 0xC2 0xA9, or a 0xC2 at the very end, is copied
    // unchanged.
    if (c == kC1Lead && i + 1 < text.size() && isC1Tail(static_cast<unsigned char>(text[i + 1]))) {
      appendEscaped(out, c);
      appendEscaped(out, static_cast<unsigned char>(text[++i]));
    } else if (isC0(c)) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TerminalSafeBuf::~TerminalSafeBuf() { flushLead(); }

void TerminalSafeBuf::verbatim(std::ostream& out, std::string_view text) {
  auto* safe = dynamic_cast<TerminalSafeBuf*>(out.rdbuf());
  if (!safe) {
    out << text;
    return;
  }
  // A held 0xC2 is written first so the byte order is kept; the text then bypasses escaping, and a
  // short write sets badbit on out.
  if (!safe->flushLead() ||
      safe->target_->sputn(text.data(), static_cast<std::streamsize>(text.size())) !=
          static_cast<std::streamsize>(text.size()))
    out.setstate(std::ios::badbit);
}

bool TerminalSafeBuf::flushLead() {
  if (!lead_) return true;
  lead_ = false;
  return target_->sputc(static_cast<char>(kC1Lead)) != traits_type::eof();
}

bool TerminalSafeBuf::put(unsigned char c) {
  std::string escaped;
  if (lead_) {
    lead_ = false;
    if (isC1Tail(c)) {
      appendEscaped(escaped, kC1Lead);
      appendEscaped(escaped, c);
      return target_->sputn(escaped.data(), static_cast<std::streamsize>(escaped.size())) ==
             static_cast<std::streamsize>(escaped.size());
    }
    // The held byte was not a C1 lead, so it goes out as is and c is then handled on its own,
    // which may hold c again if it is 0xC2.
    if (target_->sputc(static_cast<char>(kC1Lead)) == traits_type::eof()) return false;
  }
  if (c == kC1Lead) {
    lead_ = true;
    return true;
  }
  if (!isC0(c)) return target_->sputc(static_cast<char>(c)) != traits_type::eof();
  appendEscaped(escaped, c);
  return target_->sputn(escaped.data(), static_cast<std::streamsize>(escaped.size())) ==
         static_cast<std::streamsize>(escaped.size());
}

TerminalSafeBuf::int_type TerminalSafeBuf::overflow(int_type c) {
  // An eof request writes nothing and reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return put(static_cast<unsigned char>(traits_type::to_char_type(c))) ? c : traits_type::eof();
}

std::streamsize TerminalSafeBuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i)
    if (!put(static_cast<unsigned char>(s[i]))) return i;
  return n;
}

// A held 0xC2 stays held: the byte after it, still to come, decides what it is.
int TerminalSafeBuf::sync() { return target_->pubsync(); }

}  // namespace tarvix
