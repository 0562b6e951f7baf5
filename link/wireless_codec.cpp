/*
 * Builds and checks the byte sequences exchanged while a link is being set up, without touching a
 * port. The free functions keep nothing between calls, while the two classes take one received
 * character per call and hold their progress, so separate streams need separate objects. Decoding
 * a record advances the caller's cipher only once the whole record has proved good.
 */
#include "link/wireless_codec.h"

#include <algorithm>

#include "device/device_constants.h"
#include "device/running_check.h"

namespace isp::link {

std::array<std::uint8_t, 8> KeyOffer(std::uint32_t tickMs, std::uint32_t linkKey) {
  // The devices' loaders take the key as a signed number divided toward zero.
  const auto key = static_cast<std::int32_t>(linkKey);
  // With linkKey 0xFFFFFF00 the key is -256 and its three bytes are 00, FF, 00, because -256 /
  // 65536 is 0; a shift would give FF last.
  std::array<std::uint8_t, 8> offer = {
      static_cast<std::uint8_t>(tickMs),
      static_cast<std::uint8_t>(key),
      static_cast<std::uint8_t>(key / 256),
      static_cast<std::uint8_t>(key / 65536),
  };
  std::copy(device::kOfferFiller.begin(), device::kOfferFiller.end(), offer.begin() + 4);
  return offer;
}

std::uint32_t KeyFromAnswer(std::span<const std::uint8_t, 8> answer) {
  return static_cast<std::uint32_t>(answer[4]) | static_cast<std::uint32_t>(answer[5]) << 8 |
         static_cast<std::uint32_t>(answer[6]) << 16 | static_cast<std::uint32_t>(answer[7]) << 24;
}

// The count is not cleared on success, so a further '?' in the same run returns true again.
bool AnnouncementWatch::Push(std::uint8_t c) {
  run_ = c == '?' ? run_ + 1 : 0;
  return run_ >= device::kExchangeAnnouncement.size();
}

bool ChallengeCollector::Push(std::uint8_t c) {
  const auto start = device::kChallengeStart;
  // Clearing waits for the next character, so Held() still shows the complete challenge after Push
  // returns true.
  if (held_.size() >= device::kChallengeSize) held_.clear();  // the last one was taken
  held_.push_back(c);
  // Dropping one character is enough, as the start is tested on every call: "IIS" becomes "IS",
  // and a following "P" completes it.
  if (held_.size() >= start.size() && !std::equal(start.begin(), start.end(), held_.begin()))
    held_.erase(held_.begin());
  if (held_.size() >= device::kChallengeSize && held_[device::kChallengeSize - 1] != '\r')
    held_.clear();
  return held_.size() == device::kChallengeSize;
}

std::array<std::uint8_t, 12> ChallengeAnswer(std::span<const std::uint8_t, 12> challenge) {
  std::array<std::uint8_t, 12> answer;
  std::copy(challenge.begin(), challenge.end(), answer.begin());
  std::copy(device::kChallengeAnswerPrefix.begin(), device::kChallengeAnswerPrefix.end(),
            answer.begin());
  std::uint8_t t = device::kChallengeStartValue;
  for (int round = 0; round < device::kChallengeRounds; ++round) {
    // The final character stays as received. t carries over from byte to byte and from round to
    // round, so the order matters.
    for (std::size_t i = 3; i < 11; ++i) {
      const std::uint8_t c = answer[i];
      // Swaps the two halves of c, then adds t modulo 256: 0x49 with t = 0x10 gives 0x94, then
      // 0xA4.
      const auto b = static_cast<std::uint8_t>(((c << 4) | (c >> 4)) + t);
      answer[i] = b;
      t = static_cast<std::uint8_t>(static_cast<std::uint8_t>(~b) + device::kChallengeAddend);
    }
  }
  return answer;
}

std::array<std::uint8_t, 8> ChallengeCharMessage(std::uint8_t c) {
  std::array<std::uint8_t, 8> message;
  std::copy(device::kChallengeCharPrefix.begin(), device::kChallengeCharPrefix.end(),
            message.begin());
  message[6] = c;
  message[7] = device::Rotl8(static_cast<std::uint8_t>(device::kChallengeCharStart + c));
  return message;
}

std::optional<RelayEnvelope> EnvelopeAtEnd(std::span<const std::uint8_t> received) {
  const std::size_t size = received.size();
  // Shortest envelope: tag, length, channel and check word.
  for (std::size_t at = 0; at + 7 <= size; ++at) {
    if (received[at] != 'X' || received[at + 1] != 'Q') continue;
    const std::size_t length = static_cast<std::size_t>(received[at + 2] << 8 | received[at + 3]);
    // The length counts channel, data and check word, so below 3 there would be no body[0] to
    // read. The envelope must end exactly at the last byte received.
    if (length < 3 || at + 4 + length != size) continue;
    const auto body = received.subspan(at + 4, length - 2);
    const auto check = static_cast<std::uint16_t>(received[size - 2] << 8 | received[size - 1]);
    if (RelayCheck(body) != check) continue;
    return RelayEnvelope{body[0], std::vector<std::uint8_t>(body.begin() + 1, body.end())};
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> DecodeRecord(std::span<const std::uint8_t> raw,
                                                      CipherState& cipher) {
  std::size_t i = 0;
  if (raw.size() < 6 || raw[0] != 0x00 || raw[1] != 0x00) return std::nullopt;
  i = 2;
  while (i < raw.size() && raw[i] == 0x00) ++i;  // a longer run of zeros before the length
  if (i + 1 >= raw.size()) return std::nullopt;
  const std::uint8_t length = raw[i++];
  std::vector<std::uint8_t> body;
  // The two check bytes are escaped like the data: 02 41 00 55 10 20 gives length 2 and body 41 00
  // 10 20.
  while (i < raw.size() && body.size() < length + 2u) {
    const std::uint8_t b = raw[i++];
    if (b != 0x00) {
      body.push_back(b);
      continue;
    }
    if (i >= raw.size() || raw[i] != 0x55) return std::nullopt;  // a bare zero is a marker
    ++i;
    body.push_back(0x00);
  }
  if (body.size() != length + 2u || raw.size() != i + 2 || raw[i] != 0x00 || raw[i + 1] != 0x69)
    return std::nullopt;
  // Deciphering runs on a copy, since the check can be tested only after the state has moved.
  CipherState moved = cipher;
  std::vector<std::uint8_t> plain;
  for (std::uint8_t b : body) plain.push_back(Decipher(moved, b));
  device::Check check = device::kRecordCheckStart;
  device::ChecksumStep(check, length);
  for (std::size_t k = 0; k < length; ++k) device::ChecksumStep(check, plain[k]);
  if (check.a != plain[length] || check.b != plain[length + 1]) return std::nullopt;
  cipher = moved;
  plain.resize(length);
  return plain;
}

}  // namespace isp::link
