// Pure byte-level functions of the link: the running check, the link cipher (both sides),
// loader records, hex frames and relay envelopes. No state beyond what is passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/running_check.h"

namespace isp::link {

struct CipherState {
  bool on = false;        // CipherOn
  std::uint32_t key = 0;  // LinkKey
};

// Tool side: enciphers one byte when the cipher is on and moves the key.
std::uint8_t Encipher(CipherState& cipher, std::uint8_t plain);
// Loader side: the inverse, moving the key the same way.
std::uint8_t Decipher(CipherState& cipher, std::uint8_t enciphered);

// A complete loader record for a command of 1 to 255 bytes: markers, length, enciphered
// bytes and check, zero bytes escaped with 0x55.
std::vector<std::uint8_t> EncodeRecord(std::span<const std::uint8_t> command, CipherState& cipher);

// The five-byte resync frame that no valid record contains.
inline constexpr std::uint8_t kResyncFrame[5] = {0x00, 0x00, 0x01, 0x00, 0xBA};

// Hex frame check: from 7, rotate-left(s + c) over the length and data digits.
std::uint8_t FrameCheck(std::span<const std::uint8_t> digits);
// Tool-to-device hex frame: 0x00 "FLW" nnn data-digits check "X".
std::vector<std::uint8_t> EncodeHexFrame(std::span<const std::uint8_t> data);
// Device-to-tool hex frame: 0x00 "fl" nnn data-digits check "X" (for the simulator and tests).
std::vector<std::uint8_t> EncodeDeviceHexFrame(std::span<const std::uint8_t> data);
// The data of a tool-to-device hex frame from its body, "FLW" nnn data-digits check (the
// 0x00 before it and the "X" after it taken off); nothing for a bad length, digit or check.
// For the simulator, which reads the frames as a device does.
std::optional<std::vector<std::uint8_t>> DecodeHexFrameBody(std::span<const std::uint8_t> body);

// Relay envelope: "XQ", length (big-endian), channel, data, complemented check (big-endian).
// At most 254 data bytes fit; the rest is dropped, as the 255-byte short string drops it.
std::vector<std::uint8_t> EncodeRelayEnvelope(std::uint8_t channel,
                                              std::span<const std::uint8_t> data);
std::uint16_t RelayCheck(std::span<const std::uint8_t> channelAndData);

// Collects the characters of device-to-tool hex frames and yields their data.
class HexFrameDecoder {
 public:
  // Takes one received character; appends the data of a frame it completes to `out`.
  void Push(std::uint8_t c, std::vector<std::uint8_t>& out);

 private:
  std::uint8_t buffer_[1025] = {};  // positions 1..1024
  std::uint16_t index_ = 0;
};

}  // namespace isp::link
