// ISP entry of the wireless, relay and USB devices and of the key-exchange kinds.
#include "cycle/entry_wireless.h"

#include <array>
#include <random>
#include <string>

#include "link/codec.h"
#include "link/wireless_codec.h"

namespace isp::cycle {
namespace {

using device::FirstWait;
using device::KeyExchangeCall;
using device::When;

constexpr std::uint16_t kOfferDrainMs = 50;   // plus a random 0 to 49 ms
constexpr std::uint32_t kRelayPauseMs = 125;  // after a relay control message
constexpr std::uint32_t kReplugStepMs = 125;
constexpr int kFfRunLength = 256;               // pauses after sends 242 to 256
constexpr std::uint32_t kAnswerCharGapMs = 60;  // between kind 95's answer messages

bool Applies(When when, bool restartEntry) {
  return when == When::WithRestart && restartEntry;
}

std::uint32_t FirstWaitMs(const Session& s, const KeyExchangeCall& call) {
  switch (call.firstWait) {
    case FirstWait::None:
      return 0;
    case FirstWait::Fixed:
      return call.firstWaitMs;
    case FirstWait::FullAutoOnly:
      return s.modes.fullAutoMode ? call.firstWaitMs : 0;
    case FirstWait::UnlessRestartAttended:
      return s.state.restartEntry && !s.modes.fullAutoMode ? 0 : call.firstWaitMs;
  }
  return 0;
}

// A wait of `ms` that only a stop or the counter running out ends; 0 is open-ended, which the
// automatic modes bound.
link::WaitPlan Counted(const Session& s, std::uint32_t ms) {
  return {.ms = ms == 0 ? OpenEndedCounter(s) : ms, .endBelowMs = 0};
}

// Until the loader's "????????" or a stop.
bool AwaitAnnouncement(Session& s, std::uint32_t counterMs) {
  link::AnnouncementWatch watch;
  const auto end =
      AwaitByte(s, Counted(s, counterMs), [&watch](std::uint8_t b) { return watch.Push(b); });
  if (end == link::WaitEnd::Matched) return true;
  if (counterMs == 0) ReportOpenEndedWait(s);
  return false;
}

// A message for the relay itself: it must not be wrapped in an envelope a second time.
void SendUnwrapped(Session& s, std::span<const std::uint8_t> payload) {
  const auto envelope = link::EncodeRelayEnvelope(link::kRelayControlChannel, payload);
  const std::uint8_t kind = s.link.config.hardwareKind;
  s.link.config.hardwareKind = 0;
  s.link.LinkSend(envelope, 0);
  s.link.config.hardwareKind = kind;
}

void SendByte(Session& s, std::uint8_t b) {
  s.link.LinkSend(std::span(&b, 1), 0);
}

void RunPreStep(Session& s, const device::WirelessParams& p) {
  auto& port = s.port;
  const Bytes wake = Text(p.wakeString);
  if (p.preStepCode != 0) port.RSinit(p.preStepCode, 'N');
  switch (p.preStep) {
    case device::PreStep::None:
      return;
    case device::PreStep::FfRun:
      // The pauses towards the end of the run let the board's receiver settle.
      for (int i = 1; i <= kFfRunLength; ++i) {
        SendByte(s, 0xFF);
        if (i >= kFfRunLength - 1)
          port.RSclear(200);
        else if (i >= kFfRunLength - 14)
          port.RSclear(50);
      }
      s.link.LinkSend(wake, 50);
      port.RSclear(2);
      port.RSclear(2);
      return;
    case device::PreStep::FfPair:
      for (int i = 0; i < 2; ++i) {
        SendByte(s, 0xFF);
        port.RSclear(60);
      }
      s.link.LinkSend(wake, 200);
      port.RSclear(60);
      return;
    case device::PreStep::WakePattern:
      s.link.SendWakePattern();
      s.link.LinkSend(wake, 200);
      port.RSclear(60);
      return;
  }
}

// The board's challenge and the tool's answer. False when it did not come.
bool AnswerChallenge(Session& s, const device::WirelessParams& p) {
  s.port.RSinit(p.challengeCode, 'N');
  s.port.RSclear(100);
  link::ChallengeCollector collector;
  const auto end = AwaitByte(s, Counted(s, p.challengeTimeoutMs),
                             [&collector](std::uint8_t b) { return collector.Push(b); });
  if (end != link::WaitEnd::Matched) {
    if (p.challengeTimeoutMs == 0) ReportOpenEndedWait(s);
    return false;
  }
  const auto answer =
      link::ChallengeAnswer(std::span<const std::uint8_t, 12>(collector.Held().data(), 12));
  SleepMs(s, kRelayPauseMs);
  if (!p.answerByChar) {
    s.link.LinkSend(answer, 0);
    return true;
  }
  for (std::uint8_t c : answer) {
    s.link.LinkSend(link::ChallengeCharMessage(c), 0);
    SleepMs(s, kAnswerCharGapMs);
  }
  return true;
}

}  // namespace

EntryResult KeyExchangeEntry(Session& s, const KeyExchangeCall& call) {
  auto& port = s.port;
  auto& link = s.link;
  const bool restart = s.state.restartEntry;
  if (Applies(call.direct, restart)) {
    if (!call.keepPort) port.RSinit(call.directCode, 'N');
  } else {
    if (!call.keepPort) port.RSinit(call.exchangeCode, 'N');
    if (!AwaitAnnouncement(s, FirstWaitMs(s, call))) return EntryResult::Failed;
    std::uniform_int_distribution<int> extra(0, 49);
    port.RSclear(static_cast<std::uint16_t>(kOfferDrainMs + extra(s.random)));
    const auto offer = link::KeyOffer(s.clock.TickMs(), link.cipher.key);
    link.cipher = {.on = true, .key = device::kExchangeKey};
    link.SendRecord(offer);
    std::array<std::uint8_t, 8> answer{};
    std::size_t n = 0;
    link.Await(Counted(s, link::kKeyAnswerMs), [&](std::optional<std::uint8_t> b) {
      if (b) answer[n++] = *b;
      return n == answer.size();
    });
    // Even a whole answer is refused when the time ran out in its last step.
    if (Stopped(s)) return EntryResult::Failed;
    link.cipher.key = link::KeyFromAnswer(answer);
    link.SendRecord(device::kExchangeConfirm);
  }
  port.RSclear(0);
  return MarkResult(WaitForMark(s, Applies(call.noFinalTimeout, restart) ? 0 : link::kFinalMarkMs));
}

EntryResult KeyExchangeProcedure(Session& s, const device::KindRow& row,
                                 const device::KeyExchangeParams& p) {
  if (p.stringWithoutRestart && !s.state.restartEntry) {
    s.port.RSinit(p.stringCode, 'N');
    s.port.RSclear(100);
    s.link.SendWakePattern();
    s.link.LinkSend(Text(row.entryString), 0);
    s.port.RSclear(0);
    return MarkResult(MarkWait(s));
  }
  return KeyExchangeEntry(s, p.call);
}

EntryResult WirelessProcedure(Session& s, const device::KindRow& row,
                              const device::WirelessParams& p) {
  const bool restart = s.state.restartEntry;
  if (!p.relayControl.empty()) {
    s.port.RSinit(p.relayCode, 'N');
    SendUnwrapped(s, p.relayControl);
    SleepMs(s, kRelayPauseMs);
  }
  if (!restart) RunPreStep(s, p);
  if (p.challenge && !restart) {
    if (!AnswerChallenge(s, p)) return EntryResult::Failed;
    return KeyExchangeEntry(s, p.afterChallenge);
  }
  return KeyExchangeEntry(s, p.exchange);
}

EntryResult RelayProcedure(Session& s, const device::KindRow& row, const device::RelayParams& p) {
  s.port.RSinit(p.code, 'N');
  SendUnwrapped(s, s.state.restartEntry ? p.restartControl : p.control);
  SleepMs(s, p.pauseMs);
  return MultiSpeedEntry(s, Text(row.entryString), p.multiSpeed);
}

EntryResult UsbProcedure(Session& s, const device::KindRow& row, const device::UsbParams& p) {
  if (s.state.restartEntry) {
    // No ready text is awaited after this for a restarted USB board, so its loader's own
    // ready text is awaited here: the loader counts as reached only once it has spoken.
    if (AwaitReadyText(s, {.ms = OpenEndedCounter(s), .endBelowMs = 0}))
      return EntryResult::Entered;
    ReportOpenEndedWait(s);
    return EntryResult::Failed;
  }
  s.port.RSinit(p.code, 'N');
  s.port.RSclear(100);
  s.link.LinkSend(
      link::EncodeRelayEnvelope(device::kUsbChannel, device::UsbEntryMessageOf(row.kind)), 0);
  return EntryResult::Undecided;
}

bool UsbReplug(Session& s, const device::KindRow& row) {
  const auto& p = row.Get<device::UsbParams>();
  auto& port = s.port;
  for (int i = 0; i < 3; ++i) port.RSdone();
  if (p.statusLines) s.ui.AMadd("Unplug the USB cable");
  auto step = [&s] {
    SleepMs(s, kReplugStepMs);
    s.ui.ProcessMessages();
  };
  // Both waits watch the port, not the line, and share one allowance.
  link::WaitPlan plan{.ms = p.replugLimitMs, .endBelowMs = 0, .reads = false};
  int absences = 0;
  s.link.Await(plan, [&](std::optional<std::uint8_t>) {
    absences = port.PortExists(port.SelectedPort) ? 0 : absences + 1;
    step();
    return absences >= 4;
  });
  if (!Stopped(s) && p.statusLines) {
    s.ui.AMstatus("ok", components::kOutcomeWidth, components::kPlain);
    s.ui.AMadd("Plug the USB cable");
  }
  int count = 0;
  plan.ms.reset();
  if (!Stopped(s)) {
    s.link.Await(plan, [&](std::optional<std::uint8_t>) {
      count = port.PortExists(port.SelectedPort) ? count + 1 : 0;
      step();
      if (count > 3) {
        count = port.RSinit(p.code, 'N') ? count + 1 : 0;
        SleepMs(s, kReplugStepMs);
      }
      return count >= 6;
    });
  }
  if (Stopped(s)) {
    if (!s.link.wait.stoppedByUser)
      GiveUp(s, "USB device " + port.SelectedPort + " did not go and come back within " +
                    std::to_string(p.replugLimitMs / 1000) + " s; check its cable");
    return false;
  }
  if (p.statusLines) s.ui.AMstatus("ok", components::kOutcomeWidth, components::kPlain);
  return true;
}

}  // namespace isp::cycle
