/*
 * Turns commands and data into the byte strings the link sends, and received characters back into
 * data. Loader records pass the command and its check through the cipher, whose key sits in the
 * caller's CipherState and moves with each byte while the cipher is on, so both ends must handle
 * the same bytes in the same order. Hex frames of both directions share one builder and differ
 * only in their header. Relay envelopes carry raw bytes under a 16-bit check. The encoders return
 * complete strings, while the frame decoder keeps its buffer from one character to the next.
 */
#include "link/codec.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "device/device_constants.h"
#include "device/text.h"

namespace isp::link {
namespace {

void AppendHexByte(std::vector<std::uint8_t>& out, std::uint8_t b) {
  out.push_back(static_cast<std::uint8_t>(device::kHexDigits[b >> 4]));
  out.push_back(static_cast<std::uint8_t>(device::kHexDigits[b & 0x0F]));
}

// Upper-case digits only: a frame with lower-case digits is not a frame.
std::optional<std::uint16_t> ReadHex(const std::uint8_t* digits, std::size_t count) {
  std::uint16_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t c = digits[i];
    std::uint16_t nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value >= 4096) return std::nullopt;  // would not fit 16 bits after the shift
    value = static_cast<std::uint16_t>((value << 4) | nibble);
  }
  return value;
}

std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> header,
                                      std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.reserve(header.size() + 6 + 2 * data.size());
  // The check covers the length and data digits but not the header; a single data byte 0x1A gives
  // the digits "0011A".
  const std::size_t digitsStart = out.size();
  const std::size_t n = data.size();
  out.push_back(static_cast<std::uint8_t>(device::kHexDigits[(n >> 8) & 0x0F]));
  out.push_back(static_cast<std::uint8_t>(device::kHexDigits[(n >> 4) & 0x0F]));
  out.push_back(static_cast<std::uint8_t>(device::kHexDigits[n & 0x0F]));
  for (std::uint8_t b : data) AppendHexByte(out, b);
  AppendHexByte(out, FrameCheck(std::span(out).subspan(digitsStart)));
  out.push_back('X');
  return out;
}

}  // namespace

namespace {
// The key takes in the plain byte, so one byte deciphered wrongly sets the two ends apart until a
// new key is handed over.
void MoveKey(std::uint32_t& key, std::uint8_t plain) {
  key = ~key;
  key += device::kKeyStep;
  key = std::rotl(key, 3);
  key += plain;
}
}  // namespace

std::uint8_t Encipher(CipherState& cipher, std::uint8_t plain) {
  if (!cipher.on) return plain;
  // With key 0x01020304 and plain 0x10 the steps give 0x14, 0x17, 0x15 and at last 0x16.
  const std::uint32_t k = cipher.key;
  std::uint8_t c = plain ^ static_cast<std::uint8_t>(k);
  c = static_cast<std::uint8_t>(c + static_cast<std::uint8_t>(k >> 8));
  c ^= static_cast<std::uint8_t>(k >> 16);
  c = static_cast<std::uint8_t>(c + static_cast<std::uint8_t>(k >> 24));
  MoveKey(cipher.key, plain);
  return c;
}

std::uint8_t Decipher(CipherState& cipher, std::uint8_t enciphered) {
  if (!cipher.on) return enciphered;
  const std::uint32_t k = cipher.key;
  // Undoes the four steps of Encipher in reverse order; the plain byte must be whole before
  // MoveKey, which needs it.
  std::uint8_t p = static_cast<std::uint8_t>(enciphered - static_cast<std::uint8_t>(k >> 24));
  p ^= static_cast<std::uint8_t>(k >> 16);
  p = static_cast<std::uint8_t>(p - static_cast<std::uint8_t>(k >> 8));
  p ^= static_cast<std::uint8_t>(k);
  MoveKey(cipher.key, p);
  return p;
}

std::vector<std::uint8_t> EncodeRecord(std::span<const std::uint8_t> command, CipherState& cipher) {
  std::vector<std::uint8_t> out = {0x00, 0x00};
  out.reserve(8 + 2 * command.size());
  device::Check check = device::kRecordCheckStart;
  // Works on the byte after enciphering; the added 0x55 neither moves the key nor enters the
  // check.
  auto emit = [&out](std::uint8_t b) {
    out.push_back(b);
    if (b == 0x00) out.push_back(0x55);  // a bare zero would read as a marker
  };
  const auto n = static_cast<std::uint8_t>(command.size());
  // The length goes out in clear even with the cipher on, yet the check covers it.
  emit(n);
  device::ChecksumStep(check, n);
  for (std::uint8_t p : command) {
    emit(Encipher(cipher, p));
    device::ChecksumStep(check, p);
  }
  // The check is taken over plain bytes but sent enciphered, so it moves the key two more steps, a
  // before b.
  emit(Encipher(cipher, check.a));
  emit(Encipher(cipher, check.b));
  // Pushed directly, because emit would escape this zero and it would no longer mark the end.
  out.push_back(0x00);
  out.push_back(0x69);
  return out;
}

std::uint8_t FrameCheck(std::span<const std::uint8_t> digits) {
  std::uint8_t s = 7;
  for (std::uint8_t c : digits) s = device::Rotl8(static_cast<std::uint8_t>(s + c));
  return s;
}

std::vector<std::uint8_t> EncodeHexFrame(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kHeader[] = {0x00, 'F', 'L', 'W'};
  return EncodeFrame(kHeader, data);
}

std::vector<std::uint8_t> EncodeDeviceHexFrame(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kHeader[] = {0x00, 'f', 'l'};
  return EncodeFrame(kHeader, data);
}

std::optional<std::vector<std::uint8_t>> DecodeHexFrameBody(std::span<const std::uint8_t> body) {
  // The shortest body is 8 characters: "FLW", three length digits and two check digits. It decodes
  // to empty data, not to nothing.
  if (body.size() < 8 || body[0] != 'F' || body[1] != 'L' || body[2] != 'W') return std::nullopt;
  const auto digits = body.subspan(3, body.size() - 5);  // length and data
  const auto n = ReadHex(digits.data(), 3);
  // This match of length and size keeps the reads in the loop below inside the body.
  if (!n || digits.size() != 3 + 2u * *n) return std::nullopt;
  const auto check = ReadHex(body.data() + body.size() - 2, 2);
  if (!check || FrameCheck(digits) != *check) return std::nullopt;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < *n; ++i) {
    const auto byte = ReadHex(digits.data() + 3 + 2 * i, 2);
    if (!byte) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(*byte));
  }
  return data;
}

std::uint16_t RelayCheck(std::span<const std::uint8_t> channelAndData) {
  std::uint16_t s = 0;
  // For channel 1 and data 0x02, s goes 1 to 2, then 4 to 8, and the result is 0xFFF7.
  for (std::uint8_t b : channelAndData) s = std::rotl(static_cast<std::uint16_t>(s + b), 1);
  return static_cast<std::uint16_t>(~s);
}

std::vector<std::uint8_t> EncodeRelayEnvelope(std::uint8_t channel,
                                              std::span<const std::uint8_t> data) {
  // Channel and data share one 255-byte string, so the 255th data byte has no room.
  const std::span<const std::uint8_t> kept = data.first(std::min<std::size_t>(data.size(), 254));
  // Leaves out "XQ" and the length itself; 254 data bytes make 257, which is why the length needs
  // two bytes.
  const std::size_t length = kept.size() + 3;  // channel, data, check word
  std::vector<std::uint8_t> out;
  out.reserve(length + 4);
  out.push_back('X');
  out.push_back('Q');
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(channel);
  for (std::uint8_t b : kept) out.push_back(b);
  const std::uint16_t check = RelayCheck(std::span(out).subspan(4));
  out.push_back(static_cast<std::uint8_t>(check >> 8));
  out.push_back(static_cast<std::uint8_t>(check));
  return out;
}

void HexFrameDecoder::Push(std::uint8_t c, std::vector<std::uint8_t>& out) {
  // A 0x00 starts a new frame wherever the last one stood, and is itself stored at position 1.
  if (c == 0x00) index_ = 0;
  if (index_ >= 1024) return;  // an overlong frame loses its tail until the next 0x00
  buffer_[++index_] = c;
  if (index_ < 9 || c != 'X' || buffer_[1] != 0x00 || buffer_[2] != 'f' || buffer_[3] != 'l')
    return;
  const auto n = ReadHex(&buffer_[4], 3);
  // Nine characters surround the data digits: 0x00, "fl", three length digits, two check digits
  // and "X". One data byte therefore ends at position 11, with its check at 9 and 10.
  if (!n || 2u * *n + 9u != index_) return;
  const std::size_t checkPos = index_ - 2u;
  const std::uint8_t check = FrameCheck(std::span<const std::uint8_t>(&buffer_[4], checkPos - 4));
  if (buffer_[checkPos] != static_cast<std::uint8_t>(device::kHexDigits[check >> 4]) ||
      buffer_[checkPos + 1] != static_cast<std::uint8_t>(device::kHexDigits[check & 0x0F]))
    return;
  std::uint8_t data[255];
  const std::size_t count = std::min<std::size_t>(*n, 255);
  // Digits past the 255th byte are still tested, though their data is dropped; one bad digit
  // discards the whole frame before anything reaches out.
  for (std::size_t i = 0; i < *n; ++i) {
    const auto byte = ReadHex(&buffer_[5 + 2 * (i + 1)], 2);
    if (!byte) return;
    if (i < count) data[i] = static_cast<std::uint8_t>(*byte);
  }
  out.insert(out.end(), data, data + count);
}

}  // namespace isp::link
