#pragma once
// Text conversions. The system's "local multibyte code page" is UTF-8 on Linux, and
// wchar_t holds UTF-32 code points.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvix {

// Invalid code points become U+FFFD.
std::string toUtf8(std::wstring_view text);
// Invalid byte sequences become U+FFFD, one per bad byte.
std::wstring fromUtf8(std::string_view text);

// Copies into a fixed C buffer of `size` bytes, always terminated, never cutting a UTF-8
// sequence in half. Returns false when the text had to be cut.
bool copyUtf8(char* dest, size_t size, std::string_view text);
bool copyWide(wchar_t* dest, size_t size, std::wstring_view text);

// Each byte formatted with `groupFormat` (a printf format taking one unsigned value, such as
// " 0x%02X " or "%02X "), concatenated.
std::string hexGroups(const uint8_t* data, size_t count, const char* groupFormat);

// `value` in hexadecimal, zero-padded to at least `digits` digits: hexText(0x5, 2) is "05".
std::string hexText(uint64_t value, int digits, bool lowerCase = false);

// a-z turned into A-Z; every other byte (UTF-8 sequences included) kept, whatever the locale.
std::string toUpperAscii(std::string_view text);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);

// How much parseHex() takes besides the digits.
struct HexForm {
  size_t maxDigits = SIZE_MAX;  // more digits than this are refused, leading zeros included
  bool prefix = false;          // a "0x" or "0X" in front is skipped when digits follow it
};
// All of `text` as hexadecimal digits, nothing else (no sign, no space); nullopt when it is
// not, or when the value does not fit 64 bits.
std::optional<uint64_t> parseHex(std::string_view text, HexForm form = {});
// The value of the hexadecimal digits `text` starts with, up to the first other character;
// 0 when there are none. Saturates at the largest 64-bit value.
uint64_t leadingHex(std::string_view text);
// As strtoul(text, nullptr, 16) reads it: leading white space, a sign and a "0x" are taken,
// reading stops at the first other character (or a NUL), "-n" wraps around, too large gives
// ULONG_MAX, and nothing readable gives 0. `used` receives how many characters were read.
unsigned long parseHexLoose(std::string_view text, size_t* used = nullptr);

}  // namespace tarvix
