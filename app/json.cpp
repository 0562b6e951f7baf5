#include "app/json.h"

#include "device/text.h"

namespace isp::app {

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\u00";
      out += device::HexDigit(byte >> 4);
      out += device::HexDigit(byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace isp::app
