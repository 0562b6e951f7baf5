// The few pieces of JSON the console front-end writes: one object per line.
#pragma once

#include <string>
#include <string_view>

namespace isp::app {

// A JSON string literal, quotes included. Control characters, DEL and every byte above 0x7F
// are written as \u00XX: texts read back from a device are bytes in an unknown code page, and
// reading them as Latin-1 keeps every line valid JSON whatever they hold.
std::string JsonString(std::string_view text);

}  // namespace isp::app
