// ASCII helpers every layer shares: hex digits and upper-casing. Device texts and command
// words are plain ASCII, so nothing here depends on the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace isp::device {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Upper-case hex digit of the low four bits.
constexpr char HexDigit(unsigned value) {
  return kHexDigits[value & 0x0F];
}

// Value of a hex digit of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x4F"-style two digits, upper case, without the prefix.
inline std::string Hex2(std::uint8_t b) {
  return {HexDigit(b >> 4), HexDigit(b)};
}

// A text a device sent, fit to show and store: printable ASCII as it is, every other byte as
// "\xNN", so no control sequence of a device reaches a terminal or a record.
inline std::string PrintableAscii(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += "\\x";
      shown += HexDigit(byte >> 4);
      shown += HexDigit(byte);
    }
  }
  return shown;
}

constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

}  // namespace isp::device
