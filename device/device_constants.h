// Values the devices and their boot loaders define. The tool only repeats them, so the tool,
// the packer (isp-pack) and the device simulator (isp-sim) all take them from this one file.
// Changing any of them breaks every carried firmware chain and every device in the field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace isp::device {

// --- Firmware container -------------------------------------------------------------------
// XORed into every block trailer (and the start marker) of the appended chain.
inline constexpr std::uint32_t kLengthMask = 0x5A3C96E1u;
// Start values of the block decoder's key and sum registers, the same for every block.
inline constexpr std::uint32_t kDecoderKeySeed = 0x3B9A1C27u;
inline constexpr std::uint32_t kDecoderSumSeed = 0xC0DEF00Du;

// --- Link cipher --------------------------------------------------------------------------
// Added to the inverted link key after every enciphered byte.
inline constexpr std::uint32_t kKeyStep = 0x9E3779B9u;
// Added to the link key by each resynchronisation before it is handed to the loader.
inline constexpr std::uint32_t kKeyAdvance = 0x7F4A7C15u;

// Eight equal bytes that wake a loader-capable application; the last one follows a pause.
inline constexpr std::array<std::uint8_t, 8> kWakePattern = {0x7E, 0x7E, 0x7E, 0x7E,
                                                             0x7E, 0x7E, 0x7E, 0x7E};

// Sent once the ISP mark came; the loader answers with its ready text.
inline constexpr std::string_view kStartString = "ISP START V1.0\r\n";
static_assert(kStartString.size() == 16);

// The sum (mod 256) the classic loaders expect of the eight bytes of the 0x28 key block.
inline constexpr std::uint8_t kKeyBlockSum8000 = 0x5C;
inline constexpr std::uint8_t kKeyBlockSum10000 = 0xA3;

// --- Key exchange entry -------------------------------------------------------------------
// Link key under which the key offer travels.
inline constexpr std::uint32_t kExchangeKey = 0x6D2B79F5u;
// Last four bytes of the 8-byte key offer.
inline constexpr std::array<std::uint8_t, 4> kOfferFiller = {0x4B, 0x45, 0x59, 0x21};
// Record the tool sends under the agreed key to confirm it.
inline constexpr std::array<std::uint8_t, 8> kExchangeConfirm = {0x43, 0x4F, 0x4E, 0x46,
                                                                 0x49, 0x52, 0x4D, 0x21};

// --- ISP entry strings --------------------------------------------------------------------
// The strings each device's running application recognises as the order to start its loader
// stand in its kind's row (device/kind_table.h).

// The modem command that turns its echo off, sent twice before kind 11's entry string.
inline constexpr std::string_view kModemQuiet = "ate0\r";

// Kind 19's second string, tried when the first brings no mark.
inline constexpr std::string_view kTripleSecondString = "LCDKP19-RETRY-GO";
static_assert(kTripleSecondString.size() == 16);

inline constexpr std::uint8_t kCardBusHush = '!';

// --- Handshake entry (kind 7) -------------------------------------------------------------
inline constexpr std::array<std::uint8_t, 9> kHandshakeRequest = {0x1B, 'K', 'P', '7', 'I',
                                                                  'S',  'P', '?', 0x0D};
inline constexpr std::array<std::uint8_t, 9> kHandshakeAnswer = {0x1B, 'K', 'P', '7', 'O',
                                                                 'K',  'I', 'S', 0x0D};
inline constexpr std::array<std::uint8_t, 6> kHandshakePrefix = {0x1B, 'G', 'O', 'I', 'S', 'P'};
// The check byte over the message: start value, and what is added after each rotation.
inline constexpr std::uint8_t kHandshakeCheckStart = 0xA7;
inline constexpr std::uint8_t kHandshakeCheckAddend = 0x3D;

// The check byte of a handshake message, over its bytes from the last back to the second.
constexpr std::uint8_t HandshakeCheck(std::span<const std::uint8_t> message) {
  std::uint8_t c = kHandshakeCheckStart;
  for (std::size_t i = message.size(); i >= 2; --i) {
    c = static_cast<std::uint8_t>((c << 1) | (c >> 7));
    c = static_cast<std::uint8_t>(c + kHandshakeCheckAddend + message[i - 1]);
  }
  return c;
}

}  // namespace isp::device

namespace isp::device {

// --- Loader speed settings ----------------------------------------------------------------
// The two argument bytes of the loader's speed command 0x3A (as they travel) and the speed
// the loader switches to after acknowledging it.
struct SpeedSetting {
  std::uint8_t arg0;
  std::uint8_t arg1;
  std::uint32_t bitsPerSecond;
};

inline constexpr SpeedSetting kSpeedSettings[] = {
    {0x00, 0x4E, 6400},  {0x00, 0x1A, 19200}, {0x00, 0x0D, 38400}, {0x0B, 0x08, 115200},
    {0xF6, 0xFF, 38400}, {0xF3, 0xFF, 57600}, {0xD9, 0xFF, 9600},  {0x0F, 0xDD, 57600},
};

}  // namespace isp::device

// ===== Wireless, relay and USB entry ======================================================
// Values of the wireless and STM8 boards, the relays in front of some of them and the USB
// boards. Kept together at the end of this file.
namespace isp::device {

// --- Relay control messages (channel 0, for the relay itself) -----------------------------
// The relay of kind 94 and of kind 95: pass the board's traffic through.
inline constexpr std::array<std::uint8_t, 1> kRelayPassKind94 = {0x50};
inline constexpr std::array<std::uint8_t, 2> kRelayPassKind95 = {0x50, 0x95};
// The relay of kind 99: pass through, and (restart entry) also power the module off and on.
inline constexpr std::array<std::uint8_t, 1> kRelayPassKind99 = {0x51};
inline constexpr std::array<std::uint8_t, 2> kRelayRestartKind99 = {0x52, 0x99};

// --- USB boards -----------------------------------------------------------------------------
// The running application of a USB board takes this relay-envelope message (channel byte and
// six bytes, in its kind's row) as the order to restart into its loader.
inline constexpr std::uint8_t kUsbChannel = 0x05;
// --- Wake-up strings of the wireless boards --------------------------------------------------
// Kinds 76 to 79: after a run of 0xFF bytes, at 9600 bit/s.
inline constexpr std::string_view kWakeString76 = "\x1BWISP\r";
static_assert(kWakeString76.size() == 6);
// Kinds 91 and 94: after two 0xFF bytes.
inline constexpr std::string_view kWakeString91 = "\x1BRISP";
static_assert(kWakeString91.size() == 5);
// --- Key exchange ---------------------------------------------------------------------------
// The loader's announcement before the key offer.
inline constexpr std::string_view kExchangeAnnouncement = "????????";

// --- Challenge of the service-mode boards ----------------------------------------------------
// The board's challenge: "ISP", eight characters and a carriage return.
inline constexpr std::string_view kChallengeStart = "ISP";
inline constexpr std::size_t kChallengeSize = 12;
// The answer starts with this prefix in place of "ISP" ...
inline constexpr std::array<std::uint8_t, 3> kChallengeAnswerPrefix = {'A', 'N', 'S'};
// ... and scrambles the eight middle characters with this start value and addend.
inline constexpr std::uint8_t kChallengeStartValue = 0x5A;
inline constexpr std::uint8_t kChallengeAddend = 0x3D;
inline constexpr int kChallengeRounds = 9;
// Kind 95 sends its answer character by character, each behind this prefix and followed by
// a check byte rotated from this start value plus the character.
inline constexpr std::array<std::uint8_t, 6> kChallengeCharPrefix = {0x1B, 'C', 'H', 'R', '9', '5'};
inline constexpr std::uint8_t kChallengeCharStart = 0xA7;

}  // namespace isp::device
