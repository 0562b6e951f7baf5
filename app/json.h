// The few pieces of JSON the console front-end writes: one object per line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace isp::app {

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), its code point in `point`;
// 0 when the byte there starts none (a stray or cut byte, an overlong form, a surrogate).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& point);

// A JSON string literal, quotes included. Well-formed UTF-8 is written as it is (port paths
// and station names in any language). Control characters (C0, DEL, C1) are written as \uXXXX,
// and so is every byte that is no part of well-formed UTF-8, read as Latin-1: texts read back
// from a device are bytes in an unknown code page, and every line stays valid JSON whatever
// they hold.
std::string JsonString(std::string_view text);

}  // namespace isp::app
