// Entry rows and parameters of the wireless, relay and USB devices, and of the kinds that
// agree a link key before their loader answers. Included by device/entry_table.h only.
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
  bool answerByChar = false;             // one message per answer character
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
  bool statusLines = false;          // tells the user to unplug and plug the cable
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
  return {.directCode = code, .exchangeCode = code, .firstWait = firstWait, .firstWaitMs = kAnnounceMs};
}
constexpr EntryRow Wireless(std::uint8_t kind, WirelessParams p) {
  return {.kind = kind, .procedure = p};
}
// Boards whose loader announces itself after a restart or a wake-up of their own.
constexpr EntryRow Plain(std::uint8_t kind, std::uint16_t code,
                         FirstWait w = FirstWait::UnlessRestartAttended) {
  return Wireless(kind, {.exchange = Exchange(code, w)});
}
// Boards that challenge the tool from a service function unless they are restarted.
constexpr EntryRow Challenged(std::uint8_t kind) {
  return Wireless(kind, {.challenge = true,
                         .exchange = Exchange(kBaud115200, FirstWait::UnlessRestartAttended)});
}
constexpr EntryRow FfRun(std::uint8_t kind, std::uint16_t exchangeCode) {
  return Wireless(kind, {.preStep = PreStep::FfRun, .preStepCode = kBaud9600,
                         .wakeString = kWakeString76,
                         .exchange = Exchange(exchangeCode, FirstWait::UnlessRestartAttended)});
}
constexpr EntryRow Text1200(std::uint8_t kind) {
  return Wireless(kind, {.preStep = PreStep::FfPair, .preStepCode = kBaud1200,
                         .wakeString = WakeTextOf(kind),
                         .exchange = Exchange(kBaud115200, FirstWait::UnlessRestartAttended)});
}
constexpr EntryRow Text4800(std::uint8_t kind) {
  return Wireless(kind, {.preStep = PreStep::WakePattern, .preStepCode = kBaud4800,
                         .wakeString = WakeTextOf(kind),
                         .exchange = Exchange(kBaud4800, FirstWait::UnlessRestartAttended)});
}
constexpr EntryRow Usb(std::uint8_t kind, bool statusLines = false) {
  return {.kind = kind, .procedure = UsbParams{.statusLines = statusLines}};
}
}  // namespace wireless_rows

// Whether the row's traffic passes a relay, in envelopes on its kind's channel.
constexpr bool Relayed(const EntryRow& row) {
  return row.Uses<RelayParams>() ||
         (row.Uses<WirelessParams>() && !row.Get<WirelessParams>().relayControl.empty());
}

// Whether a wireless row sends an entry string of the wired list (they have their own).
constexpr bool WirelessNeedsEntryString(const EntryRow&) {
  return false;
}

// clang-format off
inline constexpr EntryRow kWirelessEntryTable[] = {
    {.kind = 51, .procedure = KeyExchangeParams{.call = {
        .directCode = kBaud19200, .exchangeCode = kBaud57600, .direct = When::WithRestart,
        .noFinalTimeout = When::WithRestart}}},
    {.kind = 63, .procedure = KeyExchangeParams{.stringWithoutRestart = true}},
    {.kind = 64, .procedure = KeyExchangeParams{.stringWithoutRestart = true}},

    wireless_rows::Challenged(53), wireless_rows::Challenged(54), wireless_rows::Challenged(55),
    wireless_rows::Challenged(68), wireless_rows::Challenged(69), wireless_rows::Challenged(70),
    wireless_rows::Challenged(71), wireless_rows::Challenged(72), wireless_rows::Challenged(73),
    wireless_rows::Challenged(74), wireless_rows::Challenged(75), wireless_rows::Challenged(83),
    wireless_rows::Challenged(84), wireless_rows::Challenged(85),
    wireless_rows::Wireless(95, {.relayControl = kRelayPassKind95, .challenge = true,
                                 .challengeTimeoutMs = 25000, .answerByChar = true,
                                 .exchange = wireless_rows::Exchange(kBaud115200, FirstWait::UnlessRestartAttended)}),

    wireless_rows::Text1200(67), wireless_rows::Text1200(89),
    wireless_rows::FfRun(76, kBaud115200), wireless_rows::FfRun(77, kBaud115200),
    wireless_rows::FfRun(78, kBaud115200), wireless_rows::FfRun(79, kBaud9600),
    wireless_rows::Text4800(90), wireless_rows::Text4800(93),
    wireless_rows::Wireless(91, {.preStep = PreStep::FfPair, .preStepCode = kBaud9600,
                                 .wakeString = kWakeString91,
                                 .exchange = wireless_rows::Exchange(kBaud9600, FirstWait::UnlessRestartAttended)}),
    // Behind a relay: the port stays at 115200 bit/s for the wake-up.
    wireless_rows::Wireless(94, {.relayControl = kRelayPassKind94, .preStep = PreStep::FfPair,
                                 .wakeString = kWakeString91,
                                 .exchange = wireless_rows::Exchange(kBaud115200, FirstWait::UnlessRestartAttended)}),
    wireless_rows::Plain(80, kBaud115200), wireless_rows::Plain(88, kBaud115200),
    wireless_rows::Plain(81, kBaud4800, FirstWait::FullAutoOnly),
    wireless_rows::Plain(82, kBaud4800, FirstWait::FullAutoOnly),
    wireless_rows::Plain(97, kBaud4800, FirstWait::FullAutoOnly),
    wireless_rows::Plain(101, kBaud9600, FirstWait::FullAutoOnly),

    {.kind = 99, .procedure = RelayParams{
        .control = kRelayPassKind99, .restartControl = kRelayRestartKind99,
        .multiSpeed = {.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x9A0E, 'N'}}}}}},

    wireless_rows::Usb(87, /*statusLines=*/true), wireless_rows::Usb(96), wireless_rows::Usb(98),
};
// clang-format on

namespace wireless_rows {
constexpr bool EveryStringAndMessageExists() {
  for (const auto& row : kWirelessEntryTable) {
    const bool entryString =
        (row.Uses<KeyExchangeParams>() && row.Get<KeyExchangeParams>().stringWithoutRestart) ||
        row.Uses<RelayParams>();
    if (entryString && WirelessEntryStringOf(row.kind).empty()) return false;
    if (row.Uses<WirelessParams>() && row.Get<WirelessParams>().preStep != PreStep::None &&
        row.Get<WirelessParams>().wakeString.empty())
      return false;
    if (row.Uses<UsbParams>() && UsbEntryMessageOf(row.kind).size() != 6) return false;
    // A kind has a relay channel exactly when its row talks to a relay.
    if (Relayed(row) != (RelayChannelOf(row.kind) != 0)) return false;
  }
  return true;
}
}  // namespace wireless_rows
static_assert(wireless_rows::EveryStringAndMessageExists(),
              "a wireless row sends a string, message or envelope its kind does not have, or a "
              "kind has a relay channel but no relay");

}  // namespace isp::device
