// This project's own choice of the 4-byte page check that the table-check loaders compute over
// their flash: CRC-32 (reflected polynomial 0xEDB88320, start and final XOR 0xFFFFFFFF). The
// image table stores it lowest byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace isp::firmware {

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
inline constexpr auto kCrcTable = MakeCrcTable();
}  // namespace detail

constexpr std::uint32_t TablePageCheck(std::span<const std::uint8_t> page) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : page) crc = detail::kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace isp::firmware
