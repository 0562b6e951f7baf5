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
// The text each device's running application recognises as the order to start its loader.
// Every kind's string is distinct. A kind without a row here has no string-based entry yet.
struct EntryString {
  std::uint8_t kind;
  std::string_view bytes;
};

// clang-format off
inline constexpr EntryString kEntryStrings[] = {
    // Single-string entry (16-character texts or letters alternating with 0xFF).
    {1,   "ISP-LCDKEYPAD-01"},
    {58,  "ISP-LCDKEYPAD-0Z"},   // differs from kind 1 only in its last character
    {5,   "TESTER5 ISP GO\r\n"},
    {9,   "K\xFF" "9\xFF" "L\xFF" "C\xFF" "D\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {13,  "DETTEST13-ISPGO!"},
    {18,  "TESTER18-ISP-RUN"},
    {47,  "TESTER-ISP-KIND"},    // followed by the kind byte itself (47 or 48)
    {48,  "TESTER-ISP-KIND"},
    {66,  "T\xFF" "E\xFF" "R\xFF" "M\xFF" "6\xFF" "6\xFF" "G\xFF" "O\xFF"},
    {254, "O\xFF" "T\xFF" "H\xFF" "2\xFF" "4\xFF" "M\xFF" "H\xFF" "Z\xFF"},
    {255, "O\xFF" "T\xFF" "H\xFF" "1\xFF" "2\xFF" "M\xFF" "H\xFF" "Z\xFF"},
    // Speed-scan entry of the GSM modules (kinds 12 and 25 share theirs).
    {12,  "GSM-GM47-ISP-M12"},
    {25,  "GSM-GM47-ISP-M12"},
    {26,  "GSM-GS64-ISP-M26"},
    {27,  "GSM-S300-ISP-M27"},
    {28,  "GSM-EN2G-ISP-M28"},
    {29,  "GSM-LEON-ISP-M29"},
    {30,  "GSM-LEON-ISP-M30"},
    {33,  "GSM-S300-ISP-M33"},
    {34,  "GSM-EN2G-ISP-M34"},
    {36,  "GSM-W78E-ISP-M36"},
    {37,  "GSM-LEON-ISP-M37"},
    {40,  "GSM-S300-ISP-M40"},
    {41,  "GSM-EN2G-ISP-M41"},
    {42,  "GSM-LEON-ISP-M42"},
    {61,  "GSM-W78E-ISP-M61"},
    // Speed stepping of the trunking boards.
    {3,   "TRUNK-CARD3-ISP!"},
    {8,   "TRUNK-CTRL8-ISP!"},
    // Sent in both modes (the two kinds differ in one letter).
    {6,   "S\xFF" "Y\xFF" "N\xFF" "O\xFF" "P\xFF" "T\xFF" "I\xFF" "K\xFF"},
    {57,  "S\xFF" "Y\xFF" "N\xFF" "O\xFF" "P\xFF" "T\xFF" "I\xFF" "Q\xFF"},
    // Kind 10's order: four 0xFF bytes and three small values.
    {10,  std::string_view("\xFF\xFF\xFF\xFF\x01\x0A\x03", 7)},
    // After the modem prelude.
    {11,  "ISDN11-MODEM-ISP"},
    // First string of the triple attempt: the last four letters depend on the kind.
    {19,  "L\xFF" "C\xFF" "D\xFF" "K\xFF" "K\xFF" "P\xFF" "1\xFF" "9\xFF"},
    {56,  "L\xFF" "C\xFF" "D\xFF" "K\xFF" "K\xFF" "P\xFF" "5\xFF" "6\xFF"},
    // Testers.
    {17,  "TESTER17-ISP-GO!"},
    {31,  "TESTER31-ISP-GO!"},
    {32,  "TESTER32-ISP-GO!"},
    // Multi-speed entry.
    {21,  "K\xFF" "P\xFF" "D\xFF" "2\xFF" "1\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {52,  "K\xFF" "P\xFF" "D\xFF" "5\xFF" "2\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {22,  "K\xFF" "P\xFF" "D\xFF" "2\xFF" "2\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {23,  "L\xFF" "E\xFF" "D\xFF" "2\xFF" "3\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {35,  std::string_view("\x9A\x0E\x35\xC3\x5A\xA5\x01\x80\x7F\x33\xCC\x10\xE7\x42", 14)},
    {103, std::string_view("\x9A\x0E\x35\xC3\x5A\xA5\x01\x80\x7F\x33\xCC\x10\x67\x24", 14)},
    {49,  "M\xFF" "S\xFF" "4\xFF" "9\xFF" "I\xFE" "S\xFE" "P\xFE" "!\xFE"},
    {65,  "K\xFF" "P\xFF" "D\xFF" "6\xFF" "5\xFF" "I\xFF" "S\xFF" "P\xFF"},
    {92,  "M\xFF" "S\xFF" "9\xFF" "2\xFF" "I\xFE" "S\xFE" "P\xFE" "!\xFE"},
    {100, "AT+ISPBOOT=100;+CFUN\r\n"},
    {102, "AT+ISPBOOT=102;+CFUN\r\n"},
    // Hex-frame kinds: a 2-byte order.
    {24,  "I4"},
    {86,  "I8"},
    // Character by character: an 18-byte text.
    {46,  "SIREN46-ISP-START!"},
    // Ethernet modules: four 0xFF bytes, the module name and its parameters.
    {50,  "\xFF\xFF\xFF\xFF" "ETHM50" "ISP" "\x01\x10\x02"},
    {62,  "\xFF\xFF\xFF\xFF" "ETHM62" "ISP" "\x01\x10\x03"},
};
// clang-format on

// The modem command that turns its echo off, sent twice before kind 11's entry string.
inline constexpr std::string_view kModemQuiet = "ate0\r";

// Kind 19's second string, tried when the first brings no mark.
inline constexpr std::string_view kTripleSecondString = "LCDKP19-RETRY-GO";
static_assert(kTripleSecondString.size() == 16);

// --- Card bus -----------------------------------------------------------------------------
// The request that follows a card's address byte, by the kind that sends it.
struct CardBusRequest {
  std::uint8_t kind;
  std::string_view text;
};
inline constexpr CardBusRequest kCardBusRequests[] = {
    {14, "RQP"}, {15, "RQJ"}, {16, "RQT"}, {20, "RQS"}, {59, "RQA"}, {60, "RQB"},
};
constexpr std::string_view CardBusRequestOf(std::uint8_t kind) {
  for (const auto& r : kCardBusRequests)
    if (r.kind == kind) return r.text;
  return {};
}
// A card that hears another card speak out of turn answers nothing; the tool tells the
// talker off with its address and this byte.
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

// The entry string of `kind`, or an empty view when the kind has none.
constexpr std::string_view EntryStringOf(std::uint8_t kind) {
  for (const auto& e : kEntryStrings)
    if (e.kind == kind) return e.bytes;
  return {};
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
// six bytes, one per kind) as the order to restart into its loader.
inline constexpr std::uint8_t kUsbChannel = 0x05;
struct UsbEntryMessage {
  std::uint8_t kind;
  std::array<std::uint8_t, 6> bytes;
};
inline constexpr UsbEntryMessage kUsbEntryMessages[] = {
    {87, {'I', 'S', 'P', 'U', '8', '7'}},
    {96, {'I', 'S', 'P', 'U', '9', '6'}},
    {98, {'I', 'S', 'P', 'U', '9', '8'}},
};
// The message of `kind`; empty for a kind without one.
constexpr std::span<const std::uint8_t> UsbEntryMessageOf(std::uint8_t kind) {
  for (const auto& m : kUsbEntryMessages)
    if (m.kind == kind) return m.bytes;
  return {};
}

// --- Relays --------------------------------------------------------------------------------
// The relay passes envelopes of this channel to the board behind it.
struct RelayChannel {
  std::uint8_t kind;
  std::uint8_t channel;
};
inline constexpr RelayChannel kRelayChannels[] = {{94, 0x01}, {99, 0x02}, {95, 0x03}};
constexpr std::uint8_t RelayChannelOf(std::uint8_t kind) {
  for (const auto& r : kRelayChannels)
    if (r.kind == kind) return r.channel;
  return 0;
}

// --- Entry strings of the key-exchange boards and of the module behind a relay ------------
inline constexpr EntryString kWirelessEntryStrings[] = {
    {63, "STM8-KEYPAD-ISP3"},  // without RestartEntry, no speed pair
    {64, "STM8-KEYPAD-ISP4"},
    {99, "RELAY-MOD99-ISP!"},  // after the relay passes the module's traffic
};
constexpr std::string_view WirelessEntryStringOf(std::uint8_t kind) {
  for (const auto& e : kWirelessEntryStrings)
    if (e.kind == kind) return e.bytes;
  return {};
}

// --- Wake-up strings of the wireless boards --------------------------------------------------
// Kinds 76 to 79: after a run of 0xFF bytes, at 9600 bit/s.
inline constexpr std::string_view kWakeString76 = "\x1BWISP\r";
static_assert(kWakeString76.size() == 6);
// Kinds 91 and 94: after two 0xFF bytes.
inline constexpr std::string_view kWakeString91 = "\x1BRISP";
static_assert(kWakeString91.size() == 5);
// Kinds 67 and 89 (1200 bit/s) and kinds 90 and 93 (4800 bit/s), one per kind.
struct WakeText {
  std::uint8_t kind;
  std::string_view bytes;
};
inline constexpr WakeText kWakeTexts[] = {
    {67, "WLS67-ISP-ENTR"},
    {89, "WLS89-ISP-ENTR"},
    {90, "W\xFF" "9\xFF" "0\xFF" "I\xFF" "S\xFF" "P\xFF" "G\xFF" "O\xFF"},
    {93, "W\xFF" "9\xFF" "3\xFF" "I\xFF" "S\xFF" "P\xFF" "G\xFF" "O\xFF"},
};
constexpr std::string_view WakeTextOf(std::uint8_t kind) {
  for (const auto& w : kWakeTexts)
    if (w.kind == kind) return w.bytes;
  return {};
}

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
