// The ISP entry procedures and the parameters of the wired ones. Rows of the entry table
// (device/entry_table.h) name a procedure and fill in its parameter struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/baud_codes.h"

namespace isp::device {

enum class EntryProcedure : std::uint8_t {
  // Wired devices.
  SingleString,     // wake-up, entry string and speed pair at one speed
  SpeedScan,        // six tries at 19200, 9600, 4800 bit/s
  SpeedStepping,    // the string at falling speeds, the answer always at 28800 bit/s
  ServiceFunction,  // the user starts the loader from the device's service menu
  BothModeString,   // the entry string is sent with and without RestartEntry
  Handshake,        // request, answer, then a prefix with the speed pair and a check byte
  ShortString,      // a 7-byte order at one speed, the mark at another
  ModemPrelude,     // the modem is quietened with "ate0" before the entry string
  TripleAttempt,    // up to three strings until a mark comes
  Tester,           // TesterEntry
  CardBus,          // CardBusEntry: receiver cards on a shared bus
  MultiSpeed,       // MultiSpeedEntry
  HexFrame,         // a 2-byte order that leaves as a hex frame
  CharByChar,       // the entry text one byte at a time
  Ethernet,         // a module order followed by 0xFF pulses; no mark
  // Wireless, relay and USB devices.
  KeyExchange,  // KeyExchangeEntry
  Wireless,     // pre-steps, challenge and key exchange of the wireless and STM8 group
  Relay,        // module behind a relay
  Usb,          // USB devices that drop off the bus while they restart
  Count
};
inline constexpr std::size_t kEntryProcedureCount = static_cast<std::size_t>(EntryProcedure::Count);

// Open `code`, drain 100, wake-up, entry string (+ kind byte) + speed pair; with RestartEntry
// open `restartCode` and send nothing. Then drain 0 and the mark wait.
struct SingleStringParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  bool drainAfterRestartOpen = false;  // with RestartEntry also drain 100 after opening
  bool reopenBeforeMark = false;       // without RestartEntry reopen at `code` before the mark wait
  bool appendKindByte = false;         // the entry string is followed by the kind byte
};

struct SpeedScanParams {
  bool pauseMode = false;  // the pause byte instead of the speed pair
};

// The string goes out at firstCode, then at each doubled code up to lastCode; the answer is
// awaited at answerCode after each.
struct SpeedSteppingParams {
  std::uint16_t firstCode = kBaud19200;
  std::uint16_t lastCode = kBaud1200;
  std::uint16_t answerCode = kBaud28800;
  std::uint16_t speedWord = 0xFFF3;
};

struct ServiceFunctionParams {
  std::uint16_t code = 0;             // where the service function starts the loader
  std::uint16_t restartCode = 0;      // where the loader announces itself after power-up
  std::uint32_t waitMs = 180000;      // the user needs time to work the menus
  bool openEndedWithRestart = false;  // with RestartEntry the wait has no time-out
};

struct BothModeStringParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
};

struct HandshakeParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
};

struct ShortStringParams {
  std::uint16_t code = 0;      // the 7-byte order
  std::uint16_t markCode = 0;  // the mark wait, in both modes
};

struct ModemPreludeParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  std::uint32_t pauseMs = 125;  // after each modem command
};

struct TripleAttemptParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  // Without a mark, the second string and then `fallbackKind`'s string are tried.
  bool fallbacks = false;
  std::uint8_t fallbackKind = 0;
};

struct TesterParams {
  std::uint16_t code = kBaud57600;
  std::uint16_t restartCode = kBaud19200;
  std::uint16_t speedWord = 0xFFF3;
};

// Requests are the card-bus request texts of the kinds named here (device_constants.h).
struct CardBusParams {
  std::uint8_t requestKind = 0;
  std::string_view reply;
  std::uint8_t altRequestKind = 0;  // 0: no alternative request
  std::string_view altReply;
  std::uint16_t restartCode = 0;
  std::uint16_t normalCode = 0;
};
inline constexpr std::uint16_t kCardBusCode = kBaud4800;  // the bus, even parity
inline constexpr char kCardBusParity = 'E';

struct MultiSpeedStep {
  std::uint16_t code = 0;
  std::uint16_t word = 0;  // LinkSpeedWord; sent high byte first
  char parity = 'N';
};
struct MultiSpeedParams {
  std::uint16_t restartCode = 0;
  std::array<MultiSpeedStep, 2> steps{};
  std::uint8_t stepCount = 1;
};

struct HexFrameParams {
  std::uint16_t code = kBaud57600;
};

struct CharByCharParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  std::uint32_t gapMs = 10;  // before each byte
};

struct EthernetParams {
  std::uint16_t code = kBaud115200;
  std::uint8_t pulses = 30;         // single 0xFF bytes after the order
  std::uint32_t pulseDrainMs = 50;  // before each pulse
};

}  // namespace isp::device
