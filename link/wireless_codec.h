// Pure byte-level pieces of the wireless, relay and USB entries: the key offer and the
// device's answer, the challenge of the service-mode boards and its answer, and the reader
// that a relay uses to take envelopes apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/codec.h"

namespace isp::link {

// Relay envelopes on this channel are for the relay itself, not for the board behind it.
inline constexpr std::uint8_t kRelayControlChannel = 0x00;

// The 8-byte key offer: the tick's low byte, three bytes of the link key taken by signed
// division (so a key with its top bit set gives other bytes than a plain shift), the filler.
std::array<std::uint8_t, 8> KeyOffer(std::uint32_t tickMs, std::uint32_t linkKey);
// The key the device agreed: bytes 5 to 8 of its answer, lowest first.
std::uint32_t KeyFromAnswer(std::span<const std::uint8_t, 8> answer);

// Watches the received characters for the loader's "????????".
class AnnouncementWatch {
 public:
  bool Push(std::uint8_t c);

 private:
  std::size_t run_ = 0;
};

// Collects the board's 12-character challenge: "ISP", eight characters, carriage return.
// Leading characters that cannot start it are dropped, and twelve without the carriage
// return at the end are dropped together.
class ChallengeCollector {
 public:
  // True once twelve characters are held; they are then in Held().
  bool Push(std::uint8_t c);
  std::span<const std::uint8_t> Held() const { return held_; }

 private:
  std::vector<std::uint8_t> held_;
};

// The answer to a 12-character challenge.
std::array<std::uint8_t, 12> ChallengeAnswer(std::span<const std::uint8_t, 12> challenge);
// Kind 95's message for one answer character: the fixed prefix, the character, its check.
std::array<std::uint8_t, 8> ChallengeCharMessage(std::uint8_t c);

// The relay's side of the envelopes: the envelope that the last bytes received complete
// ("XQ", length, channel, data, check word), if any. One with a bad check is no envelope.
struct RelayEnvelope {
  std::uint8_t channel = 0;
  std::vector<std::uint8_t> data;
};
std::optional<RelayEnvelope> EnvelopeAtEnd(std::span<const std::uint8_t> received);

// The loader's reading of one record: `raw` runs from the start marker to the end marker
// (00 00 ... 00 69). The command when the record is whole and its check holds under
// `cipher`, which then has moved over it; otherwise nothing, and `cipher` is left alone.
std::optional<std::vector<std::uint8_t>> DecodeRecord(std::span<const std::uint8_t> raw,
                                                      CipherState& cipher);

}  // namespace isp::link
