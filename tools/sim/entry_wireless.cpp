// The device side of the wireless, relay, USB and key-exchange entries: the boards'
// applications and the first steps of their loaders, the relay in front of some of them,
// and the person who restarts a board or starts its service function when the tool waits.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "device/device_constants.h"
#include "link/codec.h"
#include "link/wireless_codec.h"
#include "tools/sim/device.h"
#include "tools/sim/entry.h"

namespace isp::tools::sim {

using device::KeyExchangeParams;
using device::RelayParams;
using device::UsbParams;
using device::WirelessParams;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A loader that agrees a key repeats its announcement this often until the offer comes.
constexpr std::uint32_t kAnnounceEveryMs = 1000;
// The application needs a moment to restart into its loader.
constexpr std::uint32_t kLoaderStartMs = 300;
// An application that takes its entry string hands over to its loader at once.
constexpr std::uint32_t kEntryLoaderMs = 30;
constexpr std::uint32_t kAnswerDelayMs = 20;
// A loader that hears no key offer gives up waiting for the confirmation after this long.
constexpr std::uint32_t kConfirmLimitMs = 2000;
// Kind 51's loader falls back to the plain mark at its direct speed when no offer came.
constexpr std::uint32_t kDirectFallbackMs = 2000;
// After the challenge is answered the loader announces itself at once.
constexpr std::uint32_t kChallengeLoaderMs = 150;
// A USB board drops off the bus this long after its ready text.
constexpr std::uint32_t kUsbLeaveMs = 300;
// The person here: the service function after the tool has waited this long, or the power
// switch; if the board's challenge stays unanswered, the person tries the power switch.
constexpr std::uint32_t kServiceDelayMs = 1000;
constexpr std::uint32_t kPowerDelayMs = 2000;
constexpr std::uint32_t kUnansweredMs = 2000;
constexpr std::size_t kBufferLimit = 600;

// What a side is doing, kept in EntryState::phase with two flags above it.
enum class Stage : std::uint8_t {
  Idle,        // application running, or a loader this side has not taken over
  Challenged,  // the board's challenge is out; its answer is collected
  Announcing,  // the loader announces itself and waits for the key offer
  Confirming,  // the loader answered the offer and waits for the confirmation
  UsbLeaving,  // the USB board's ready text is out; it is about to drop off the bus
  Done,        // the loader runs on its own
};
constexpr std::uint32_t kRelayOpen = 1u << 8;  // the relay passes the board's traffic
constexpr std::uint32_t kArmed = 1u << 9;      // the tool has done something since the person acted

Stage StageOf(const EntryState& e) {
  return static_cast<Stage>(e.phase & 0xFF);
}
void SetStage(EntryState& e, Stage stage) {
  e.phase = (e.phase & ~0xFFu) | static_cast<std::uint32_t>(stage);
  e.timerMs = 0;
  e.buffer.clear();
}
bool Flag(const EntryState& e, std::uint32_t flag) {
  return (e.phase & flag) != 0;
}
void SetFlag(EntryState& e, std::uint32_t flag, bool on) {
  e.phase = on ? e.phase | flag : e.phase & ~flag;
}

Bytes Of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// --- Where each board listens --------------------------------------------------------------

const device::KeyExchangeCall& Exchange(const device::KindRow& row, bool afterChallenge) {
  if (row.Uses<KeyExchangeParams>()) return row.Get<KeyExchangeParams>().call;
  const auto& p = row.Get<WirelessParams>();
  return afterChallenge ? p.afterChallenge : p.exchange;
}
// Where the relay in front of a relayed board listens.
LineSetting RelayLine(const device::KindRow& row) {
  return LineOf(row.Uses<RelayParams>() ? row.Get<RelayParams>().code
                                        : row.Get<WirelessParams>().relayCode);
}
// Where a challenging board sends its challenge and takes the answer.
LineSetting ChallengeLine(const device::KindRow& row) {
  return LineOf(row.Get<WirelessParams>().challengeCode);
}
// A relay kind's module wired straight to the tool's port: no relay strips envelopes for it.
bool WiredDirectly(EntryDevice& dev) {
  return device::Relayed(dev.Row()) && dev.Config().direct;
}

LineSetting ExchangeLine(EntryDevice& dev) {
  const auto& e = dev.Entry();
  // After the challenge the loader speaks where the challenge came.
  const bool afterChallenge = Flag(e, 1u << 10);
  const auto& call = Exchange(dev.Row(), afterChallenge);
  return afterChallenge ? ChallengeLine(dev.Row()) : LineOf(call.exchangeCode);
}

// --- The key exchange, loader side -----------------------------------------------------------

std::uint32_t AgreedKey(const DeviceConfig& config, std::span<const std::uint8_t> offer) {
  std::uint32_t key = 0x2545F491u ^ static_cast<std::uint32_t>(config.seed);
  for (std::uint8_t b : offer) key = (key ^ b) * 0x01000193u;
  return key == 0 ? 1 : key;
}

void BeginAnnouncing(EntryDevice& dev, bool afterChallenge, std::uint32_t firstInMs) {
  auto& e = dev.Entry();
  SetStage(e, Stage::Announcing);
  SetFlag(e, 1u << 10, afterChallenge);
  // Until the first announcement.
  e.counter = firstInMs;
  dev.Note("loader: announces itself for a key offer at " + std::to_string(ExchangeLine(dev).bps) +
           " bit/s");
}

// The loader's own input while it agrees a key. True when the byte belongs to it.
void ExchangeByte(EntryDevice& dev, std::uint8_t byte) {
  auto& e = dev.Entry();
  e.buffer.push_back(byte);
  if (e.buffer.size() > kBufferLimit) e.buffer.erase(e.buffer.begin());
  const auto n = e.buffer.size();
  if (n < 2 || e.buffer[n - 2] != 0x00 || e.buffer[n - 1] != 0x69) return;
  const bool offer = StageOf(e) == Stage::Announcing;
  link::CipherState cipher{true, offer ? device::kExchangeKey : e.counter};
  std::optional<Bytes> command;
  // A module wired directly reads an exchange record only from the first byte after the
  // previous one: bytes in front of it (a relay envelope's head) spoil it.
  const std::size_t last = WiredDirectly(dev) ? 1 : n - 1;
  for (std::size_t at = 0; at < last && !command; ++at)
    if (e.buffer[at] == 0x00 && e.buffer[at + 1] == 0x00 && (at == 0 || e.buffer[at - 1] != 0x00))
      command = link::DecodeRecord(std::span(e.buffer).subspan(at), cipher);
  e.buffer.clear();
  if (!command) {
    dev.Note("loader: record under the wrong key ignored");
    return;
  }
  const LineSetting line = ExchangeLine(dev);
  if (offer) {
    const auto& filler = device::kOfferFiller;
    if (command->size() != 8 || !std::equal(filler.begin(), filler.end(), command->begin() + 4)) {
      dev.Note("loader: not a key offer, ignored");
      return;
    }
    const std::uint32_t key = AgreedKey(dev.Config(), *command);
    Bytes answer(command->begin(), command->begin() + 4);
    for (int i = 0; i < 4; ++i) answer.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
    dev.Note("loader: key offer taken, own key sent");
    dev.SendOn(std::move(answer), line, kAnswerDelayMs);
    const bool afterChallenge = Flag(e, 1u << 10);
    SetStage(e, Stage::Confirming);
    SetFlag(e, 1u << 10, afterChallenge);
    e.counter = key;
    return;
  }
  const auto& confirm = device::kExchangeConfirm;
  if (!std::equal(confirm.begin(), confirm.end(), command->begin(), command->end())) {
    dev.Note("loader: not the confirmation, ignored");
    return;
  }
  dev.Note("loader: key confirmed, ISP mark");
  SetStage(e, Stage::Done);
  dev.StartLoader(line.bps, kAnswerDelayMs, false);
  dev.SetLoaderKey(cipher.key);
}

void ExchangeAdvance(EntryDevice& dev, std::uint32_t ms) {
  auto& e = dev.Entry();
  e.timerMs += ms;
  if (StageOf(e) == Stage::Confirming) {
    if (e.timerMs >= kConfirmLimitMs) BeginAnnouncing(dev, Flag(e, 1u << 10), 0);
    return;
  }
  const auto& call = Exchange(dev.Row(), Flag(e, 1u << 10));
  if (call.direct == device::When::WithRestart && e.timerMs >= kDirectFallbackMs) {
    const auto line = LineOf(call.directCode);
    dev.Note("loader: no key offer, plain mark at " + std::to_string(line.bps) + " bit/s");
    SetStage(e, Stage::Done);
    dev.StartLoader(line.bps, 0, true);
    return;
  }
  if (e.counter > ms) {
    e.counter -= ms;
    return;
  }
  e.counter = kAnnounceEveryMs;
  dev.SendOn(Of(device::kExchangeAnnouncement), ExchangeLine(dev));
}

// --- The challenge ---------------------------------------------------------------------------

void SendChallenge(EntryDevice& dev) {
  auto& e = dev.Entry();
  SetStage(e, Stage::Challenged);
  Bytes challenge = Of(device::kChallengeStart);
  std::uint32_t r = static_cast<std::uint32_t>(dev.Config().seed) * 2654435761u + e.line.bps;
  for (int i = 0; i < 8; ++i) {
    r = r * 1103515245u + 12345u;
    challenge.push_back(static_cast<std::uint8_t>('0' + (r >> 16) % 43));  // '0' to 'Z'
  }
  challenge.push_back('\r');
  dev.Note("person: service function 09; the board challenges the tool");
  e.buffer = challenge;
  dev.SendOn(std::move(challenge), ChallengeLine(dev.Row()));
}

// Collects the answer; the loader starts once it is right. Kind 95's answer comes one
// character per message, each message in its own envelope.
void ChallengeInput(EntryDevice& dev, std::span<const std::uint8_t> bytes) {
  auto& e = dev.Entry();
  const auto want = link::ChallengeAnswer(std::span<const std::uint8_t, 12>(e.buffer.data(), 12));
  bool complete = false;
  if (dev.Row().Get<WirelessParams>().answerByChar) {
    if (bytes.size() != 8 || !std::ranges::equal(bytes, link::ChallengeCharMessage(bytes[6])))
      return;
    e.buffer.push_back(bytes[6]);
    if (e.buffer.size() < 24) return;
    complete = std::equal(want.begin(), want.end(), e.buffer.begin() + 12);
    e.buffer.resize(12);
  } else {
    for (std::uint8_t b : bytes) Keep(e.window, b, 12);
    complete = std::ranges::equal(want, e.window);
  }
  if (!complete) return;
  dev.Note("board: challenge answered, loader starts");
  e.window.clear();
  dev.StartQuietLoader(ChallengeLine(dev.Row()).bps);
  BeginAnnouncing(dev, true, kChallengeLoaderMs);
}

// --- Applications ------------------------------------------------------------------------------

// What the application of a wireless board is woken with, or nothing.
Bytes PreStepBytes(const WirelessParams& p) {
  Bytes want;
  switch (p.preStep) {
    case device::PreStep::None:
      return {};
    case device::PreStep::FfRun:
    case device::PreStep::FfPair:
      want = {0xFF, 0xFF};
      break;
    case device::PreStep::WakePattern:
      want.assign(device::kWakePattern.begin(), device::kWakePattern.end());
      break;
  }
  want.insert(want.end(), p.wakeString.begin(), p.wakeString.end());
  return want;
}

LineSetting ApplicationLineOf(const device::KindRow& row) {
  if (device::Relayed(row)) return RelayLine(row);
  if (row.Uses<WirelessParams>() && row.Get<WirelessParams>().preStepCode != 0)
    return LineOf(row.Get<WirelessParams>().preStepCode);
  if (row.Uses<KeyExchangeParams>() && row.Get<KeyExchangeParams>().stringWithoutRestart)
    return LineOf(row.Get<KeyExchangeParams>().stringCode);
  return LineOf(device::kBaud115200);
}

// A byte the application read into `window`; true when it woke the board into its loader.
bool ApplicationByte(EntryDevice& dev, std::uint8_t byte, Bytes& window) {
  const auto& row = dev.Row();
  auto& e = dev.Entry();
  Bytes want;
  std::size_t trail = 0;
  if (row.Uses<KeyExchangeParams>()) {
    if (!row.Get<KeyExchangeParams>().stringWithoutRestart) return false;
    want = WakeAnd(row.entryString);
  } else if (row.Uses<WirelessParams>()) {
    want = PreStepBytes(row.Get<WirelessParams>());
  } else if (row.Uses<RelayParams>()) {
    want = WakeAnd(row.entryString);
    trail = 2;  // the speed word
  } else {
    return false;
  }
  Keep(window, byte, std::max<std::size_t>(want.size() + trail, 1));
  if (want.empty() || window.size() != want.size() + trail ||
      !std::equal(want.begin(), want.end(), window.begin()))
    return false;
  window.clear();
  if (row.Uses<WirelessParams>()) {
    dev.Note("application: woken for its loader");
    dev.StartQuietLoader(ExchangeLine(dev).bps);
    BeginAnnouncing(dev, false, kLoaderStartMs);
    return true;
  }
  dev.Note("application: entry string");
  SetStage(e, Stage::Done);
  dev.StartLoader(ApplicationLineOf(row).bps, kEntryLoaderMs, false);
  return true;
}

void PowerCycleKeepingRelay(EntryDevice& dev) {
  const bool open = Flag(dev.Entry(), kRelayOpen);
  dev.PowerCycle();
  SetFlag(dev.Entry(), kRelayOpen, open);
}

// What the relay passes to the board: its input as the board reads it.
void BoardInput(EntryDevice& dev, std::span<const std::uint8_t> bytes) {
  auto& e = dev.Entry();
  if (StageOf(e) == Stage::Challenged) return ChallengeInput(dev, bytes);
  for (std::uint8_t b : bytes) {
    const Stage stage = StageOf(e);
    if (stage == Stage::Announcing || stage == Stage::Confirming) {
      ExchangeByte(dev, b);
    } else if (dev.Mode() != DeviceMode::Application || !ApplicationByte(dev, b, e.buffer)) {
      dev.LoaderInput(b);
    }
  }
}

// The relay in front of the board: envelopes of the board's channel pass once the relay has
// been told to pass them, control messages set it up, everything else is lost.
void RelayByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  auto& e = dev.Entry();
  const auto& row = dev.Row();
  Keep(e.window, ReadAs(byte, line, RelayLine(row)), kBufferLimit);
  const auto envelope = link::EnvelopeAtEnd(e.window);
  if (!envelope) return;
  e.window.clear();
  if (envelope->channel == link::kRelayControlChannel) {
    const bool relay = row.Uses<RelayParams>();
    const auto pass =
        relay ? row.Get<RelayParams>().control : row.Get<WirelessParams>().relayControl;
    const auto restart =
        relay ? row.Get<RelayParams>().restartControl : std::span<const std::uint8_t>{};
    if (std::ranges::equal(envelope->data, pass)) {
      dev.Note("relay: passes the board's traffic");
      SetFlag(e, kRelayOpen, true);
    } else if (!restart.empty() && std::ranges::equal(envelope->data, restart)) {
      dev.Note("relay: switches the board off and on, then passes its traffic");
      SetFlag(e, kRelayOpen, true);
      PowerCycleKeepingRelay(dev);
    } else {
      dev.Note("relay: unknown control message ignored");
    }
    return;
  }
  if (envelope->channel != device::RelayChannelOf(row.kind) || !Flag(e, kRelayOpen)) {
    dev.Note("relay: envelope not passed");
    return;
  }
  BoardInput(dev, envelope->data);
}

// --- The sides -----------------------------------------------------------------------------

bool SideByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  auto& e = dev.Entry();
  if (device::Relayed(row) && !WiredDirectly(dev)) {
    RelayByte(dev, byte, line);
    return true;
  }
  switch (StageOf(e)) {
    case Stage::Announcing:
    case Stage::Confirming:
      ExchangeByte(dev, ReadAs(byte, line, ExchangeLine(dev)));
      return true;
    case Stage::Challenged: {
      const std::uint8_t seen = ReadAs(byte, line, ChallengeLine(row));
      if (!row.Get<WirelessParams>().answerByChar) {
        ChallengeInput(dev, std::span(&seen, 1));
        return true;
      }
      // Wired directly, an answer given one character per message arrives as one stream.
      const auto message = link::ChallengeCharMessage(0);
      Keep(e.window, seen, message.size());
      if (e.window.size() == message.size() &&
          std::ranges::equal(e.window, link::ChallengeCharMessage(e.window[6]))) {
        const Bytes got = std::exchange(e.window, {});
        ChallengeInput(dev, got);
      }
      return true;
    }
    default:
      break;
  }
  if (dev.Mode() != DeviceMode::Application) return false;
  return ApplicationByte(dev, ReadAs(byte, line, ApplicationLineOf(row)), e.window);
}

// Whether the person is wanted: the tool waits quietly and has sent the board nothing.
bool PersonWanted(EntryDevice& dev, std::uint32_t delayMs) {
  const auto& e = dev.Entry();
  // A module wired directly lets the relay control message pass it by unread.
  return dev.Config().person && Flag(e, kArmed) && e.quietMs >= delayMs &&
         (e.window.empty() || WiredDirectly(dev)) &&
         (device::Relayed(dev.Row()) ? e.buffer.empty() : true);
}

void SideAdvance(EntryDevice& dev, std::uint32_t ms) {
  auto& e = dev.Entry();
  const auto& row = dev.Row();
  // This side's person stands in for the general one, who must not act as well.
  if (e.toolSeen) SetFlag(e, kArmed, true);
  e.toolSeen = false;
  switch (StageOf(e)) {
    case Stage::Announcing:
    case Stage::Confirming:
      return ExchangeAdvance(dev, ms);
    case Stage::Challenged:
      e.timerMs += ms;
      if (e.timerMs >= kUnansweredMs && dev.Config().person) {
        dev.Note("person: no answer to the challenge; power off and on");
        PowerCycleKeepingRelay(dev);
      }
      return;
    case Stage::Done:
      if (dev.Mode() == DeviceMode::Application) SetStage(e, Stage::Idle);  // restarted
      return;
    case Stage::UsbLeaving:
    case Stage::Idle:
      break;
  }
  const bool relayModule = row.Uses<RelayParams>();
  if (dev.Mode() != DeviceMode::Application) {
    // Just powered up: a loader that agrees a key does so before it says anything else;
    // the module behind the relay announces itself plainly.
    if (relayModule) return SetStage(e, Stage::Done);
    dev.StartQuietLoader(ExchangeLine(dev).bps);
    BeginAnnouncing(dev, false, kLoaderStartMs);
    return;
  }
  const bool challenge = row.Uses<WirelessParams>() && row.Get<WirelessParams>().challenge;
  if (challenge && PersonWanted(dev, kServiceDelayMs) && e.line == ChallengeLine(row)) {
    SetFlag(e, kArmed, false);
    SendChallenge(dev);
  } else if (!relayModule && PersonWanted(dev, kPowerDelayMs)) {
    dev.Note("person: power off and on");
    SetFlag(e, kArmed, false);
    PowerCycleKeepingRelay(dev);
  }
}

LineSetting SideApplicationLine(const DeviceConfig&, const device::KindRow& row) {
  return ApplicationLineOf(row);
}
LineSetting SidePowerUpLine(const device::KindRow& row) {
  if (row.Uses<RelayParams>()) return LineOf(row.Get<RelayParams>().multiSpeed.restartCode);
  return LineOf(Exchange(row, false).exchangeCode);
}

// --- USB ---------------------------------------------------------------------------------------

bool UsbByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  auto& e = dev.Entry();
  if (dev.Mode() != DeviceMode::Application) return false;
  const auto& row = dev.Row();
  const auto body = device::UsbEntryMessageOf(row.kind);
  const auto want = link::EncodeRelayEnvelope(device::kUsbChannel, body);
  Keep(e.window, ReadAs(byte, line, LineOf(row.Get<UsbParams>().code)), want.size());
  if (e.window != want) return true;
  e.window.clear();
  dev.Note("application: USB restart order; ready text, then off the bus");
  dev.StartQuietLoader(device::BaudBitsPerSecond(row.Get<UsbParams>().code));
  // The loader starts its session at once: its ready text is the board's answer.
  for (char c : device::kStartString) dev.LoaderInput(static_cast<std::uint8_t>(c));
  SetStage(e, Stage::UsbLeaving);
  return true;
}

void UsbAdvance(EntryDevice& dev, std::uint32_t ms) {
  auto& e = dev.Entry();
  switch (StageOf(e)) {
    case Stage::UsbLeaving:
      e.timerMs += ms;
      if (e.timerMs < kUsbLeaveMs) return;
      dev.Note("USB: off the bus and back");
      SetStage(e, Stage::Done);
      dev.Unplug();
      return;
    case Stage::Idle:
      if (dev.Mode() == DeviceMode::Application) return;
      // Powered up: the loader starts its session and says its ready text.
      dev.Note("USB: loader powered up, ready text");
      for (char c : device::kStartString) dev.LoaderInput(static_cast<std::uint8_t>(c));
      SetStage(e, Stage::Done);
      return;
    default:
      if (dev.Mode() == DeviceMode::Application) SetStage(e, Stage::Idle);
      return;
  }
}

LineSetting UsbLine(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<UsbParams>().code);
}
LineSetting UsbPowerUpLine(const device::KindRow& row) {
  return LineOf(row.Get<UsbParams>().code);
}

}  // namespace

const SideFor<KeyExchangeParams> kKeyExchangeSide{{.byte = SideByte,
                                                   .advance = SideAdvance,
                                                   .applicationLine = SideApplicationLine,
                                                   .powerUpLine = SidePowerUpLine}};
const SideFor<WirelessParams> kWirelessSide{{.byte = SideByte,
                                             .advance = SideAdvance,
                                             .applicationLine = SideApplicationLine,
                                             .powerUpLine = SidePowerUpLine}};
const SideFor<RelayParams> kRelaySide{{.byte = SideByte,
                                       .advance = SideAdvance,
                                       .applicationLine = SideApplicationLine,
                                       .powerUpLine = SidePowerUpLine}};
const SideFor<UsbParams> kUsbSide{{.byte = UsbByte,
                                   .advance = UsbAdvance,
                                   .applicationLine = UsbLine,
                                   .powerUpLine = UsbPowerUpLine}};

}  // namespace isp::tools::sim
