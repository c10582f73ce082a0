#pragma once
// Text conversions. The system's "local multibyte code page" is UTF-8 on Linux, and
// wchar_t holds UTF-32 code points.

#include <cstddef>
#include <cstdint>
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

}  // namespace tarvix
