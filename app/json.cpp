/*
 * Turns arbitrary bytes into a JSON string literal. JsonString walks the text and asks
 * Utf8SequenceAt at each position how many bytes form one valid code point. A length of 0 makes it
 * escape that single byte and try again at the next one, so the walk moves forward on every pass.
 */
#include "app/json.h"

#include "device/text.h"

namespace isp::app {

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t least = 0;  // the smallest code point of that length: a smaller one is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  // `at` must lie inside the text, as its byte has been read above; the subtraction therefore
  // can't wrap, and a sequence cut off by the end is refused before its missing bytes are read.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 0x03 and gives 0x03 << 6 | 0x29 =
    // 0xE9.
    point = point << 6 | (byte(at + i) & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  auto escaped = [&out](unsigned value) {
    out += "\\u00";
    out += device::HexDigit(value >> 4);
    out += device::HexDigit(value);
  };
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    char32_t point = 0;
    const std::size_t length = Utf8SequenceAt(text, at, point);
    if (length == 0) {
      escaped(static_cast<unsigned char>(c));  // no UTF-8: the byte as Latin-1
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (point < 0x20 || (point >= 0x7F && point < 0xA0)) {
      escaped(static_cast<unsigned>(point));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  out += '"';
  return out;
}

}  // namespace isp::app
