// Port speeds as baud codes: divisors of 115200, the way the devices' tables and the port
// component name them.
#pragma once

#include <cstdint>

namespace isp::device {

inline constexpr std::uint16_t kBaud115200 = 1;
inline constexpr std::uint16_t kBaud57600 = 2;
inline constexpr std::uint16_t kBaud38400 = 3;
inline constexpr std::uint16_t kBaud28800 = 4;
inline constexpr std::uint16_t kBaud19200 = 6;
inline constexpr std::uint16_t kBaud9600 = 12;
inline constexpr std::uint16_t kBaud6400 = 18;
inline constexpr std::uint16_t kBaud4800 = 24;
inline constexpr std::uint16_t kBaud2400 = 48;
inline constexpr std::uint16_t kBaud1200 = 96;

constexpr std::uint32_t BaudBitsPerSecond(std::uint16_t code) {
  return code == 0 ? 0 : 115200u / code;
}

}  // namespace isp::device
