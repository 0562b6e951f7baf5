// SHA-256 of a byte string, for the production record's fingerprint of a program image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace isp::app {

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace isp::app
