// The running two-byte check of the loaders. It checks every loader record and, started from
// other values, firmware pages and identity areas, so the firmware code shares it too.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace isp::device {

struct Check {
  std::uint8_t a = 0;  // CheckA
  std::uint8_t b = 0;  // CheckB
};

// Start values of the running check for records, for firmware pages and identity areas.
inline constexpr Check kRecordCheckStart{0x31, 0xF7};
inline constexpr Check kDataCheckStart{0x9B, 0x45};

constexpr std::uint8_t Rotl8(std::uint8_t v) {
  return std::rotl(v, 1);
}

constexpr void ChecksumStep(Check& check, std::uint8_t byte) {
  check.a = static_cast<std::uint8_t>(Rotl8(check.a) + byte + 9);
  check.b = Rotl8(static_cast<std::uint8_t>((check.b + 0x5B) ^ byte));
}

constexpr Check RunningCheck(std::span<const std::uint8_t> bytes, Check start = kDataCheckStart) {
  for (const std::uint8_t b : bytes) ChecksumStep(start, b);
  return start;
}

}  // namespace isp::device
