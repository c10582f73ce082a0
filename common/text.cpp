/*
 * Converts between UTF-8 and wide strings that hold one code point per wchar_t, copies text into
 * fixed C buffers, and formats and parses hexadecimal. Decoding and encoding replace anything
 * invalid with U+FFFD instead of failing. The bounded copies terminate the buffer and report
 * whether the text had to be cut. Hex parsing comes in three strictnesses: parseHex rejects
 * anything but digits, leadingHex stops at the first non-digit, and parseHexLoose follows strtoul.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvix {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF are replaced before encoding. For example, U+00E9 becomes
  // 0xC3 0xA9: 0xC0 | (0xE9 >> 6) and 0x80 | (0xE9 & 0x3F).
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}
}  // namespace

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // A negative wchar_t turns into a value above 0x10FFFF here, and so into U+FFFD.
  for (wchar_t w : text) appendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(w)));
  return out;
}

std::wstring fromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
    // and 11110xxx gives 4. A stray continuation byte or 0xF8 to 0xFF gives 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // A bad lead byte or a sequence running past the end emits one replacement and advances a
    // single byte, so the following bytes are examined again.
    if (len == 0 || i + len > n) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms. C0 80 decodes to 0, which is below 0x80, so it is replaced; the
    // lone 80 that follows is replaced too, giving two U+FFFD.
    if (!ok || c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += len;
  }
  return out;
}

bool copyUtf8(char* dest, size_t size, std::string_view text) {
  if (size == 0) return text.empty();
  // With size 4 and "ab" + C3 A9, n starts at 3. Byte 3 is a continuation, so n drops to 2, "ab"
  // is copied and false is returned.
  size_t n = std::min(text.size(), size - 1);
  // Step back over continuation bytes so that a multi-byte character is not cut.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
  return n == text.size();
}

std::string hexGroups(const uint8_t* data, size_t count, const char* groupFormat) {
  std::string text;
  char group[32];
  for (size_t i = 0; i < count; ++i) {
    int n = std::snprintf(group, sizeof group, groupFormat, static_cast<unsigned>(data[i]));
    // A group longer than 31 characters is truncated by snprintf, so the append length is capped
    // to what the buffer holds.
    if (n > 0) text.append(group, std::min(static_cast<size_t>(n), sizeof group - 1));
  }
  return text;
}

std::string hexText(uint64_t value, int digits, bool lowerCase) {
  char text[20];
  std::snprintf(text, sizeof text, lowerCase ? "%llx" : "%llX",
                static_cast<unsigned long long>(value));
  std::string out(text);
  if (digits > 0 && out.size() < static_cast<size_t>(digits))
    out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> parseHex(std::string_view text, HexForm form) {
  // The prefix is dropped only when something follows it, so a bare "0x" is refused at the 'x'.
  if (form.prefix && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  // maxDigits counts the digits after any prefix.
  if (text.empty() || text.size() > form.maxDigits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int d = hexDigitValue(c);
    // Checked before shifting. Leading zeros keep the value small, but a 17th significant digit
    // finds 0x1000000000000000 already above the limit and returns nullopt.
    if (d < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(d);
  }
  return value;
}

uint64_t leadingHex(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    const int d = hexDigitValue(c);
    if (d < 0) break;
    // Once saturated, further digits are still consumed and the value stays at UINT64_MAX.
    value = value > (UINT64_MAX >> 4) ? UINT64_MAX : value << 4 | static_cast<unsigned>(d);
  }
  return value;
}

unsigned long parseHexLoose(std::string_view text, size_t* used) {
  // strtoul needs a terminated string, which a string_view need not be. An embedded NUL therefore
  // ends the reading, and `used` counts from the start of text.
  const std::string terminated(text);
  char* end = nullptr;
  const unsigned long value = std::strtoul(terminated.c_str(), &end, 16);
  if (used) *used = static_cast<size_t>(end - terminated.c_str());
  return value;
}

bool copyWide(wchar_t* dest, size_t size, std::wstring_view text) {
  if (size == 0) return text.empty();
  // Each wchar_t is a whole code point here, so cutting between any two is acceptable.
  size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.data(), n, dest);
  dest[n] = L'\0';
  return n == text.size();
}

}  // namespace tarvix
