// The parameters of the wired ISP entry procedures, one struct per procedure. A row of the
// kind table (device/kind_table.h) holds one of them, and which one it holds is the
// procedure the row names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/baud_codes.h"

namespace isp::device {

// Single string: open `code`, drain 100, wake-up, entry string (+ kind byte) + speed pair;
// with RestartEntry open `restartCode` and send nothing. Then drain 0 and the mark wait.
struct SingleStringParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  bool drainAfterRestartOpen = false;  // with RestartEntry also drain 100 after opening
  bool reopenBeforeMark = false;       // without RestartEntry reopen at `code` before the mark wait
  bool appendKindByte = false;         // the entry string is followed by the kind byte
};

// Speed scan: six tries at 19200, 9600 and 4800 bit/s (device/entry_table.h, kScanSteps).
struct SpeedScanParams {
  bool pauseMode = false;                    // the pause byte instead of the speed pair
  std::uint16_t restartCode = kBaud19200;    // where the loader announces itself after power-up
  std::uint16_t pauseModeCode = kBaud19200;  // where a loader entered in pause mode answers
};

// Speed stepping: the string goes out at firstCode, then at each doubled code up to lastCode;
// the answer is awaited at answerCode after each.
struct SpeedSteppingParams {
  std::uint16_t firstCode = kBaud19200;
  std::uint16_t lastCode = kBaud1200;
  std::uint16_t answerCode = kBaud28800;
  std::uint16_t speedWord = 0xFFF3;
};

// Service function: the user starts the loader from the device's service menu.
struct ServiceFunctionParams {
  std::uint16_t code = 0;             // where the service function starts the loader
  std::uint16_t restartCode = 0;      // where the loader announces itself after power-up
  std::uint32_t waitMs = 180000;      // the user needs time to work the menus
  bool openEndedWithRestart = false;  // with RestartEntry the wait has no time-out
};

// The entry string is sent with and without RestartEntry.
struct BothModeStringParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
};

// Handshake: request, answer, then a prefix with the speed pair and a check byte.
struct HandshakeParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
};

// A 7-byte order at one speed, the mark at another.
struct ShortStringParams {
  std::uint16_t code = 0;      // the 7-byte order
  std::uint16_t markCode = 0;  // the mark wait, in both modes
};

// The modem is quietened with "ate0" before the entry string.
struct ModemPreludeParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  std::uint32_t pauseMs = 125;  // after each modem command
};

// Up to three strings until a mark comes.
struct TripleAttemptParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  // Without a mark, the second string and then `fallbackKind`'s string are tried.
  bool fallbacks = false;
  std::uint8_t fallbackKind = 0;
};

// TesterEntry.
struct TesterParams {
  std::uint16_t code = kBaud57600;
  std::uint16_t restartCode = kBaud19200;
  std::uint16_t speedWord = 0xFFF3;
};

// CardBusEntry: receiver cards on a shared bus. A request follows the card's address byte.
struct CardBusParams {
  std::string_view request;
  std::string_view reply;
  std::string_view altRequest;  // empty: no alternative request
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
// MultiSpeedEntry.
struct MultiSpeedParams {
  std::uint16_t restartCode = 0;
  std::array<MultiSpeedStep, 2> steps{};
  std::uint8_t stepCount = 1;
};

// A 2-byte order that leaves as a hex frame.
struct HexFrameParams {
  std::uint16_t code = kBaud57600;
};

// The entry text one byte at a time.
struct CharByCharParams {
  std::uint16_t code = 0;
  std::uint16_t restartCode = 0;
  std::uint16_t speedWord = 0;
  std::uint32_t gapMs = 10;  // before each byte
};

// A module order followed by 0xFF pulses; no mark.
struct EthernetParams {
  std::uint16_t code = kBaud115200;
  std::uint8_t pulses = 30;         // single 0xFF bytes after the order
  std::uint32_t pulseDrainMs = 50;  // before each pulse
};

}  // namespace isp::device
