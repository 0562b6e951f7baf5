// Entry parameters of the wireless, relay and USB devices, and of the kinds that agree a link
// key before their loader answers, with the helpers their rows use. Included by
// device/kind_table.h only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "device/baud_codes.h"
#include "device/device_constants.h"
#include "device/entry_procedures.h"

namespace isp::device {

// When a switch of a key-exchange call is on.
enum class When : std::uint8_t { Never, WithRestart };

// How long the device has to announce itself before the key offer.
enum class FirstWait : std::uint8_t {
  None,                   // until the announcement or Stop
  Fixed,                  // firstWaitMs always
  FullAutoOnly,           // firstWaitMs in the FULLAUTO modes, else none
  UnlessRestartAttended,  // firstWaitMs, except none with RestartEntry outside FULLAUTO
};

// One call of the key exchange: the loader announces itself, takes the tool's key offer
// under the shared exchange key, answers with its own key and waits for the confirmation.
struct KeyExchangeCall {
  std::uint16_t directCode = kBaud115200;    // the plain mark wait when `direct` holds
  std::uint16_t exchangeCode = kBaud115200;  // where the loader announces itself
  When direct = When::Never;
  bool keepPort = false;  // the port is already open where the loader speaks
  FirstWait firstWait = FirstWait::None;
  std::uint16_t firstWaitMs = 0;
  When noFinalTimeout = When::Never;
};

struct KeyExchangeParams {
  KeyExchangeCall call;
  // Without RestartEntry the kind's application takes its entry string (no speed pair) at
  // `stringCode` and the plain mark follows; the key exchange is for the restart only.
  bool stringWithoutRestart = false;
  std::uint16_t stringCode = kBaud115200;
};

// What the application of a wireless board is woken with before the key exchange (only
// without RestartEntry).
enum class PreStep : std::uint8_t {
  None,
  FfRun,        // 256 bytes 0xFF with pauses towards the end, then the wake string
  FfPair,       // two bytes 0xFF, then the wake string with a pause before its last byte
  WakePattern,  // the wake-up pattern, then the wake string with a pause before its last byte
};

// After the board's challenge the loader announces itself at once, where the port is.
inline constexpr KeyExchangeCall kAfterChallengeCall = {
    .keepPort = true, .firstWait = FirstWait::Fixed, .firstWaitMs = 1200};

struct WirelessParams {
  // Sent unwrapped to the relay in front of the board, at `relayCode`, in both modes.
  std::span<const std::uint8_t> relayControl{};
  std::uint16_t relayCode = kBaud115200;
  PreStep preStep = PreStep::None;
  std::uint16_t preStepCode = 0;  // 0: the port stays where it is
  std::string_view wakeString{};
  // Without RestartEntry the user starts a service function and the board challenges the
  // tool; its answer opens the loader. Then `afterChallenge` instead of `exchange`.
  bool challenge = false;
  std::uint16_t challengeCode = kBaud115200;  // where the challenge comes and is answered
  std::uint32_t challengeTimeoutMs = 0;       // 0: until the challenge comes
  bool answerByChar = false;                  // one message per answer character
  KeyExchangeCall exchange{};
  KeyExchangeCall afterChallenge = kAfterChallengeCall;
};

// A module behind a relay: the relay is told to pass traffic through (or, for a restart
// entry, to switch the module off and on), then the multi-speed entry follows.
struct RelayParams {
  std::uint16_t code = kBaud115200;  // where the relay listens
  std::span<const std::uint8_t> control{};
  std::span<const std::uint8_t> restartControl{};
  std::uint32_t pauseMs = 125;
  MultiSpeedParams multiSpeed{};
};

// A USB board: the order in envelope form, the ready text, then it drops off the bus and
// comes back under the same name.
struct UsbParams {
  std::uint16_t code = kBaud115200;
  bool statusLines = false;             // tells the user to unplug and plug the cable
  std::uint32_t replugLimitMs = 58000;  // for the port to go and come back
};

}  // namespace isp::device

#define ISP_DEVICE_WIRELESS_PARAMS_DECLARED
#include "device/entry_row.h"

namespace isp::device {

namespace wireless_rows {

// How long a board has to announce itself, where it has to.
inline constexpr std::uint16_t kAnnounceMs = 6000;

constexpr KeyExchangeCall Exchange(std::uint16_t code, FirstWait firstWait) {
  return {
      .directCode = code, .exchangeCode = code, .firstWait = firstWait, .firstWaitMs = kAnnounceMs};
}
// Boards whose loader announces itself after a restart or a wake-up of their own.
constexpr WirelessParams Plain(std::uint16_t code, FirstWait w = FirstWait::UnlessRestartAttended) {
  return {.exchange = Exchange(code, w)};
}
// Boards that challenge the tool from a service function unless they are restarted.
constexpr WirelessParams Challenged() {
  return {.challenge = true, .exchange = Exchange(kBaud115200, FirstWait::UnlessRestartAttended)};
}
constexpr WirelessParams FfRun(std::uint16_t exchangeCode) {
  return {.preStep = PreStep::FfRun,
          .preStepCode = kBaud9600,
          .wakeString = kWakeString76,
          .exchange = Exchange(exchangeCode, FirstWait::UnlessRestartAttended)};
}
// A wake text of the kind's own at 1200 bit/s.
constexpr WirelessParams Text1200(std::string_view wakeText) {
  return {.preStep = PreStep::FfPair,
          .preStepCode = kBaud1200,
          .wakeString = wakeText,
          .exchange = Exchange(kBaud115200, FirstWait::UnlessRestartAttended)};
}
// A wake text of the kind's own at 4800 bit/s.
constexpr WirelessParams Text4800(std::string_view wakeText) {
  return {.preStep = PreStep::WakePattern,
          .preStepCode = kBaud4800,
          .wakeString = wakeText,
          .exchange = Exchange(kBaud4800, FirstWait::UnlessRestartAttended)};
}
constexpr UsbParams Usb(bool statusLines = false) {
  return {.statusLines = statusLines};
}
}  // namespace wireless_rows

// Whether the row's traffic passes a relay, in envelopes on its kind's channel.
constexpr bool Relayed(const KindRow& row) {
  return row.Uses<RelayParams>() ||
         (row.Uses<WirelessParams>() && !row.Get<WirelessParams>().relayControl.empty());
}

}  // namespace isp::device
