// The entry procedures of the wired devices.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "cycle/entry.h"
#include "device/device_constants.h"

namespace isp::cycle {

// Each procedure opens the port at its kind's speed, sends the kind's entry string where it has
// one, and waits for the loader's '?' mark. With restartEntry set the string is skipped, except in
// SpeedSteppingProcedure, BothModeStringProcedure and EthernetProcedure, which send it either way,
// and the mark wait is usually open-ended. The EntryResult tells EnterIspMode what follows: after
// Failed the ready text is not awaited, while Entered and Undecided both lead to that wait. The
// waits share the stop state in s.link.wait, so a wait that ran out, a Stop and a lost mark must
// be told apart after it.
Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes EntryString(std::uint8_t kind) {
  return Text(device::EntryStringOf(kind));
}

// The word 0x1234 goes out as 0x34, 0x12. MultiSpeedEntry needs the opposite order and appends its
// bytes itself.
void AppendSpeedPair(Bytes& data, std::uint16_t word) {
  data.push_back(static_cast<std::uint8_t>(word));
  data.push_back(static_cast<std::uint8_t>(word >> 8));
}

void SleepMs(Session& s, std::uint32_t ms) {
  s.clock.Sleep(std::chrono::milliseconds(ms));
}

std::uint32_t OpenEndedCounter(const Session& s) {
  // Zero means no time-out to the waits that take this value, so entryWaitMs has to be above zero
  // for an unattended run to end.
  return s.modes.autoMode ? s.bounds.entryWaitMs : 0;
}

void ReportOpenEndedWait(Session& s) {
  // A user's Stop also makes Stopped true, so it is excluded here and is not reported as a
  // time-out. After a mark that came nothing is stopped and the call does nothing, so callers need
  // not test for the mark first. The seconds are rounded down: 90500 ms is shown as 90 s.
  if (s.modes.autoMode && Stopped(s) && !s.link.wait.stoppedByUser)
    GiveUp(s, "ISP mode not entered within " + std::to_string(s.bounds.entryWaitMs / 1000) + " s");
}

bool IsMark(std::uint8_t b) {
  return b == kIspMark;
}

bool WaitForMark(Session& s, std::uint32_t counterMs) {
  // Whether the wait is open-ended is taken from the argument, before OpenEndedCounter replaces
  // the 0 by the unattended bound. A fixed time-out that runs out is therefore not reported as a
  // missed ISP mode; the caller only sees false.
  const bool openEnded = counterMs == 0;
  const link::WaitPlan plan{.ms = openEnded ? OpenEndedCounter(s) : counterMs, .endBelowMs = 0};
  if (AwaitByte(s, plan, IsMark) == link::WaitEnd::Matched) return true;
  if (openEnded) ReportOpenEndedWait(s);
  return false;
}

bool MarkWait(Session& s, std::uint32_t timeoutMs) {
  // With RestartEntry a person may still have to switch the device off and on, so timeoutMs is
  // ignored.
  return WaitForMark(s, s.state.restartEntry ? 0 : timeoutMs);
}

// The string carries the speed word last, after the optional kind byte. With restartEntry
// linkSpeedWord keeps its earlier value, because no word is sent.
EntryResult SingleStringProcedure(Session& s, const device::KindRow& row,
                                  const device::SingleStringParams& p) {
  auto& port = s.port;
  if (!s.state.restartEntry) {
    s.state.linkSpeedWord = p.speedWord;
    port.RSinit(p.code, 'N');
    port.RSclear(100);
    s.link.SendWakePattern();
    Bytes data = EntryString(row.kind);
    if (p.appendKindByte) data.push_back(row.kind);
    AppendSpeedPair(data, p.speedWord);
    s.link.LinkSend(data, 0);
    if (p.reopenBeforeMark) port.RSinit(p.code, 'N');
  } else {
    port.RSinit(p.restartCode, 'N');
    if (p.drainAfterRestartOpen) port.RSclear(100);
  }
  // Input that arrived before this point is dropped, so an old '?' is not taken for the mark. It
  // has to stay between the last port opening and the wait.
  port.RSclear(0);
  return MarkResult(MarkWait(s));
}

// Tries up to six steps of kScanSteps, attempts 0 to 5, each with its own port speed, until a mark
// comes. With restartEntry there is one pass only, without a string. A scan that ends without a
// mark is Undecided, so the ready text can still show that the loader is there.
EntryResult SpeedScanProcedure(Session& s, const device::KindRow& row,
                               const device::SpeedScanParams& p) {
  const bool pauseMode = p.pauseMode;
  const Bytes entry = EntryString(row.kind);
  auto& port = s.port;
  for (int attempt = 0;; ++attempt) {
    std::uint32_t timeout = OpenEndedCounter(s);
    if (s.state.restartEntry) {
      port.RSinit(p.restartCode, 'N');
    } else {
      const auto& step = device::kScanSteps[attempt];
      s.state.linkSpeedWord = step.speedWord;
      port.RSinit(step.code, 'N');
      port.RSclear(60);
      s.link.SendWakePattern();
      Bytes data = entry;
      timeout = link::kScanStepMs;
      if (pauseMode) {
        // In this mode the string ends with the step's pause byte in place of the speed word, and
        // both the send's second argument and the mark time-out grow with it. A pause of 3 gives
        // 60 for the send and three pause units plus the base for the wait.
        data.push_back(step.pause);
        s.link.LinkSend(data, static_cast<std::uint16_t>(20 * step.pause));
        timeout = link::kScanPauseUnitMs * step.pause + link::kScanPauseBaseMs;
        // The mark is awaited at pauseModeCode, not at the speed the string was sent at. A step
        // with pause 0 stays at its own speed.
        if (step.pause != 0) {
          port.RSclear(60);
          port.RSinit(p.pauseModeCode, 'N');
        }
      } else {
        AppendSpeedPair(data, step.speedWord);
        s.link.LinkSend(data, 0);
      }
    }
    // Restarted, the wait has no end mark: only the bound of the automatic modes ends it.
    const link::WaitPlan plan{.ms = timeout,
                              .endBelowMs = s.state.restartEntry ? 0 : link::kScanEndMs};
    const bool mark = AwaitByte(s, plan, IsMark) == link::WaitEnd::Matched;
    if (s.state.restartEntry) ReportOpenEndedWait(s);
    if (mark) return EntryResult::Entered;
    // Without a mark, a stop ends the entry here; otherwise the next step is tried.
    if (Stopped(s)) return EntryResult::Failed;
    if (s.state.restartEntry || attempt + 1 > 5) return EntryResult::Undecided;
  }
}

// The string at 19200 bit/s and then at each half of the speed down to 1200 bit/s; the
// answer is always awaited at 28800 bit/s.
EntryResult SpeedSteppingProcedure(Session& s, const device::KindRow& row,
                                   const device::SpeedSteppingParams& p) {
  // restartEntry is not looked at: the string is sent in both modes. The speed word is the same at
  // each step, since only the speed of the string changes and not that of the answer.
  auto& port = s.port;
  std::uint16_t code = p.firstCode;
  do {
    s.state.linkSpeedWord = p.speedWord;
    port.RSinit(code, 'N');
    port.RSclear(100);
    s.link.SendWakePattern();
    Bytes data = EntryString(row.kind);
    AppendSpeedPair(data, p.speedWord);
    s.link.LinkSend(data, 0);
    port.RSinit(p.answerCode, 'N');
    port.RSclear(0);
    const auto b = s.link.WaitByte(link::kMarkMs);
    // The byte alone does not prove a mark; it counts only if the wait did not run out.
    if (b == kIspMark && !RanOut(s)) return EntryResult::Entered;
    // Doubling the code halves the speed, so the strings go out at 19200, 9600, 4800, 2400 and
    // 1200 bit/s. The test against lastCode follows the doubling, so lastCode itself is still
    // tried.
    code = static_cast<std::uint16_t>(2 * code);
    port.RSdone();
    if (code > p.lastCode) return EntryResult::Failed;  // past the last speed
  } while (!Stopped(s));
  return EntryResult::Failed;
}

// The user starts the loader from the device's service menu; that takes a while.
EntryResult ServiceFunctionProcedure(Session& s, const device::KindRow& row,
                                     const device::ServiceFunctionParams& p) {
  s.port.RSinit(s.state.restartEntry ? p.restartCode : p.code, 'N');
  s.port.RSclear(100);
  // A 0 makes the wait open-ended, but only when the row allows it. Other rows keep waitMs even
  // with restartEntry.
  return MarkResult(WaitForMark(s, s.state.restartEntry && p.openEndedWithRestart ? 0 : p.waitMs));
}

// The string is sent with restartEntry too, at restartCode; only the length of the mark wait then
// differs.
EntryResult BothModeStringProcedure(Session& s, const device::KindRow& row,
                                    const device::BothModeStringParams& p) {
  s.port.RSinit(s.state.restartEntry ? p.restartCode : p.code, 'N');
  s.port.RSclear(100);
  s.state.linkSpeedWord = p.speedWord;
  s.link.SendWakePattern();
  Bytes data = EntryString(row.kind);
  AppendSpeedPair(data, p.speedWord);
  s.link.LinkSend(data, 0);
  s.port.RSclear(0);
  return MarkResult(MarkWait(s));
}

// An exchange in two steps: the request must bring the expected answer before the speed message is
// sent, and a missing answer fails the entry at once. With restartEntry both steps are skipped and
// only the mark is awaited.
EntryResult HandshakeProcedure(Session& s, const device::KindRow& row,
                               const device::HandshakeParams& p) {
  if (!s.state.restartEntry) {
    s.state.linkSpeedWord = p.speedWord;
    s.port.RSinit(p.code, 'N');
    s.port.RSclear(100);
    s.link.LinkSend(device::kHandshakeRequest, 0);
    // The last nine bytes, so a stray byte before the answer does not hide it.
    const Bytes answer(device::kHandshakeAnswer.begin(), device::kHandshakeAnswer.end());
    Bytes last;
    const link::WaitPlan plan{
        .ms = link::kHandshakeMs, .endBelowMs = 0, .order = link::StepOrder::TickTestRead};
    const auto end = AwaitByte(s, plan, [&](std::uint8_t b) {
      last.push_back(b);
      // The window slides by one byte once it is longer than the answer, so the comparison
      // succeeds as soon as the newest bytes are the whole answer.
      if (last.size() > answer.size()) last.erase(last.begin());
      return last == answer;
    });
    if (end != link::WaitEnd::Matched) return EntryResult::Failed;
    Bytes message(device::kHandshakePrefix.begin(), device::kHandshakePrefix.end());
    AppendSpeedPair(message, p.speedWord);
    // The check value is computed over the prefix and both speed bytes, so it has to be appended
    // last.
    message.push_back(device::HandshakeCheck(message));
    s.link.LinkSend(message, 0);
  } else {
    s.port.RSinit(p.restartCode, 'N');
  }
  s.port.RSclear(0);
  return MarkResult(MarkWait(s));
}

// The string carries no speed word and linkSpeedWord is left alone. The mark is awaited at
// markCode in both modes, so the port is opened again after the string.
EntryResult ShortStringProcedure(Session& s, const device::KindRow& row,
                                 const device::ShortStringParams& p) {
  if (!s.state.restartEntry) {
    s.port.RSinit(p.code, 'N');
    s.port.RSclear(100);
    s.link.LinkSend(EntryString(row.kind), 0);
  }
  s.port.RSinit(p.markCode, 'N');
  s.port.RSclear(0);
  return MarkResult(MarkWait(s));
}

EntryResult ModemPreludeProcedure(Session& s, const device::KindRow& row,
                                  const device::ModemPreludeParams& p) {
  if (!s.state.restartEntry) {
    s.state.linkSpeedWord = p.speedWord;
    s.port.RSinit(p.code, 'N');
    s.port.RSclear(100);
    s.link.LinkSend(Text("a"), 0);
    SleepMs(s, p.pauseMs);
    // Together with the pause after the "a" this makes three pauses before the entry string: a
    // pauseMs of 500 delays it by at least 1.5 s. Replies to the prelude are not examined, and the
    // RSclear below drops them.
    for (int i = 0; i < 2; ++i) {
      s.link.LinkSend(Text(device::kModemQuiet), 0);
      SleepMs(s, p.pauseMs);
    }
    s.port.RSclear(1);
    s.link.SendWakePattern();
    Bytes data = EntryString(row.kind);
    AppendSpeedPair(data, p.speedWord);
    s.link.LinkSend(data, 0);
  } else {
    s.port.RSinit(p.restartCode, 'N');
  }
  s.port.RSclear(0);
  return MarkResult(MarkWait(s));
}

namespace {

// One string of the triple attempt and its wait; true when the mark came.
bool TripleTry(Session& s, Bytes data, std::uint16_t speedWord) {
  // data is this function's own copy, so adding the speed word does not change the caller's
  // string.
  s.link.SendWakePattern();
  AppendSpeedPair(data, speedWord);
  s.link.LinkSend(data, 200);
  s.port.RSclear(50);
  return AwaitByte(s, {.ms = link::kMarkMs}, IsMark) == link::WaitEnd::Matched;
}

}  // namespace

// Up to three strings: the kind's own, kTripleSecondString, and that of fallbackKind after the
// port is opened again. A stop is checked between tries so that no further string goes out after
// it.
EntryResult TripleAttemptProcedure(Session& s, const device::KindRow& row,
                                   const device::TripleAttemptParams& p) {
  if (s.state.restartEntry) {
    s.port.RSinit(p.restartCode, 'N');
    return MarkResult(MarkWait(s));
  }
  s.state.linkSpeedWord = p.speedWord;
  s.port.RSinit(p.code, 'N');
  s.port.RSclear(100);
  // A try without its mark and without fallbacks leaves the decision to the ready text.
  if (TripleTry(s, EntryString(row.kind), p.speedWord)) return EntryResult::Entered;
  if (Stopped(s)) return EntryResult::Failed;
  if (!p.fallbacks) return EntryResult::Undecided;
  if (TripleTry(s, Text(device::kTripleSecondString), p.speedWord)) return EntryResult::Entered;
  if (Stopped(s)) return EntryResult::Failed;
  s.state.linkSpeedWord = p.speedWord;
  s.port.RSinit(p.code, 'N');
  s.port.RSclear(100);
  s.link.SendWakePattern();
  Bytes data = EntryString(p.fallbackKind);
  AppendSpeedPair(data, p.speedWord);
  s.link.LinkSend(data, 200);
  s.port.RSclear(50);
  // restartEntry is false on this path, so the wait has its 1200 ms limit. Unlike the first try
  // without fallbacks, a missing mark here is Failed.
  return MarkResult(MarkWait(s));
}

// The port is opened again after the string, at the same code, before the mark is awaited. With
// restartEntry this is the only opening, at restartCode.
EntryResult TesterProcedure(Session& s, const device::KindRow& row, const device::TesterParams& p) {
  if (!s.state.restartEntry) {
    s.state.linkSpeedWord = p.speedWord;
    s.port.RSinit(p.code, 'N');
    s.port.RSclear(100);
    s.link.SendWakePattern();
    Bytes data = EntryString(row.kind);
    AppendSpeedPair(data, p.speedWord);
    s.link.LinkSend(data, 0);
  }
  s.port.RSinit(s.state.restartEntry ? p.restartCode : p.code, 'N');
  s.port.RSclear(0);
  return MarkResult(MarkWait(s));
}

namespace {

// What came back on the bus after a request, until the line has been idle for a while.
enum class CardAnswer : std::uint8_t { Stopped, Collected };

// `counter`: the search's one allowance, set at its first request (nullopt: as it stands).
CardAnswer CollectCardAnswer(Session& s, std::optional<std::uint32_t> counter, Bytes& buffer,
                             const Bytes& reply, const Bytes& altReply) {
  // Collected does not mean that a card answered: a silent bus also ends that way, with an empty
  // buffer. The caller has to look at the buffer. The condition below also runs when no byte came,
  // which is how the idle times are noticed.
  buffer.clear();
  std::uint32_t last = s.clock.TickMs();
  const link::WaitPlan plan{.ms = counter, .endBelowMs = 0, .order = link::StepOrder::TickTestRead};
  const auto end = s.link.Await(plan, [&](std::optional<std::uint8_t> b) {
    if (b) {
      buffer.push_back(*b);
      last = s.clock.TickMs();
    }
    while (!buffer.empty() && buffer.front() > 15) buffer.erase(buffer.begin());
    // A full reply ends the wait at once, other bytes end it after kCardIdleMs, and an empty
    // buffer after kCardSilenceMs. Bytes above 15 were dropped from the front because a frame
    // starts with an address: 0x3F 0x05 leaves 0x05. The alternative reply is tested for being
    // empty, since an empty buffer would otherwise match it immediately; the normal reply always
    // holds at least its address byte.
    const auto idle = static_cast<std::uint16_t>(s.clock.TickMs() - last);
    return (!buffer.empty() && idle > link::kCardIdleMs) ||
           (!altReply.empty() && buffer == altReply) || buffer == reply ||
           idle > link::kCardSilenceMs;
  });
  return end == link::WaitEnd::Matched ? CardAnswer::Collected : CardAnswer::Stopped;
}

Bytes Addressed(std::uint8_t address, std::string_view text) {
  Bytes out(1 + text.size());
  out[0] = address;
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}

}  // namespace

// Receiver cards share a bus; each answers the request that starts with its address. An
// automatic search asks addresses 0 to 15 in turn.
EntryResult CardBusProcedure(Session& s, const device::KindRow& row,
                             const device::CardBusParams& p) {
  auto& wait = s.link.wait;
  if (!s.state.restartEntry) {
    // Unattended, a bus on which no card ever answers must not hold the run for ever: the
    // whole search runs on one allowance.
    std::optional<std::uint32_t> counter = OpenEndedCounter(s);
    s.port.RSinit(device::kCardBusCode, device::kCardBusParity);
    s.port.RSclear(100);
    const auto request = p.request;
    const auto altRequest = p.altRequest;
    const bool automatic = s.state.cardAddressUsed == 255;
    std::uint8_t address = s.state.cardAddressUsed;
    // The loop listens before it asks, so a request goes out only after a silent round. The flags
    // mean: next, the last request got no answer; sent, a request is outstanding; toggle, which of
    // the two requests is due; alternate, the last one sent was the second of the pair.
    bool next = true, sent = false, toggle = false, alternate = false;
    Bytes buffer;
    do {
      // The search starts at 255, and adding one wraps it to 0. With an alternative request an
      // address is asked twice, altRequest first and then request, before the search moves on. A
      // chosen address does not advance and is asked again until it answers or a stop comes.
      if (next && automatic && (altRequest.empty() || address == 255 || alternate))
        address = static_cast<std::uint8_t>(address + 1);
      // Address 15 without an answer becomes 16 and ends the search.
      if (address >= 16) break;
      if (automatic)
        s.ui.AMstatus("#" + std::to_string(address), components::kOutcomeWidth, components::kPlain);
      const Bytes reply = Addressed(address, p.reply);
      const Bytes altReply = p.altReply.empty() ? Bytes{} : Addressed(address, p.altReply);
      // The exchange hands the allowance to the first call only; later calls pass nullopt and go
      // on with what is left. Passing the counter each time would restart it for each request.
      if (CollectCardAnswer(s, std::exchange(counter, std::nullopt), buffer, reply, altReply) ==
          CardAnswer::Stopped) {
        ReportOpenEndedWait(s);
        return EntryResult::Failed;
      }
      next = false;
      if (buffer == reply || (!altReply.empty() && buffer == altReply)) {
        // The high bit marks the card as found and also ends the loop, as the value is then above
        // 15. Card 5 becomes 0x85, and the mask after the loop gives 5 back.
        address |= 0x80;
      } else if (!buffer.empty()) {
        // Another card spoke out of turn: tell it off.
        s.link.LinkSend(Bytes{buffer.front(), device::kCardBusHush}, 0);
      } else if (sent) {
        next = true;
        sent = false;
      } else {
        const bool useAlt = !altRequest.empty() && !toggle;
        s.link.LinkSend(Addressed(address, useAlt ? altRequest : request), 0);
        alternate = toggle;
        toggle = !toggle;
        sent = true;
      }
    } while (address <= 15 && !Stopped(s));
    if (address < 0x80) return EntryResult::Undecided;  // no card: the ready text decides
    s.state.cardAddressUsed = address & 0x0F;
  }
  s.port.RSinit(s.state.restartEntry ? p.restartCode : p.normalCode, 'N');
  s.port.RSclear(0);
  if (MarkWait(s)) return EntryResult::Entered;
  // A mark that did not come is left to the ready-text wait, so the stop its wait's run-out
  // raised is taken back; a Stop the user pressed, or an unattended give-up already reported,
  // still ends the cycle.
  if (wait.stoppedByUser || s.state.outcomeShown) return EntryResult::Failed;
  wait.stopRequested = false;
  return EntryResult::Undecided;
}

// Tries the row's steps in order and stops at the first mark, so linkSpeedWord then holds the word
// of the step that got through. The entry string is an argument because relayed kinds use this
// routine too.
EntryResult MultiSpeedEntry(Session& s, std::span<const std::uint8_t> entry,
                            const device::MultiSpeedParams& p) {
  auto& port = s.port;
  if (s.state.restartEntry) {
    port.RSinit(p.restartCode, 'N');
    return MarkResult(WaitForMark(s, 0));
  }
  bool mark = false;
  for (std::size_t i = 0; i < p.stepCount && !mark && !Stopped(s); ++i) {
    const auto& step = p.steps[i];
    port.RSinit(step.code, step.parity);
    port.RSclear(100);
    s.state.linkSpeedWord = step.word;
    s.link.SendWakePattern();
    // A relay passes the wake-up on before the string.
    if (device::RelayChannelOf(s.program.hardwareKind) != 0) SleepMs(s, 125);
    Bytes data(entry.begin(), entry.end());
    // High byte first: 0x1234 goes out as 0x12, 0x34. AppendSpeedPair would swap them.
    data.push_back(static_cast<std::uint8_t>(step.word >> 8));
    data.push_back(static_cast<std::uint8_t>(step.word));
    s.link.LinkSend(data, 200);
    // A step with parity uses it for the string only. The port is closed and opened again without
    // parity before the mark is awaited.
    if (step.parity != 'N') {
      port.RSclear(60);
      port.RSdone();
      SleepMs(s, 60);
      port.RSinit(step.code, 'N');
    }
    const link::WaitPlan plan{.ms = link::kMultiSpeedMarkMs,
                              .order = link::StepOrder::ReadTickTest};
    mark = AwaitByte(s, plan, IsMark) == link::WaitEnd::Matched;
  }
  return MarkResult(mark);
}

EntryResult MultiSpeedProcedure(Session& s, const device::KindRow& row,
                                const device::MultiSpeedParams& p) {
  return MultiSpeedEntry(s, EntryString(row.kind), p);
}

EntryResult HexFrameProcedure(Session& s, const device::KindRow& row,
                              const device::HexFrameParams& p) {
  s.port.RSinit(p.code, 'N');
  s.port.RSclear(100);
  if (!s.state.restartEntry) {
    s.link.LinkSend(EntryString(row.kind), 0);
    s.ui.AMadd("sent");
  }
  s.port.RSclear(0);
  // The mark wait, remembering the last byte of this wait only: nothing received is no byte.
  std::optional<std::uint8_t> last;
  // WaitForMark is not used here because it does not hand back the bytes it saw. The open-ended
  // case therefore has to call ReportOpenEndedWait itself, below.
  const link::WaitPlan plan{.ms = s.state.restartEntry ? OpenEndedCounter(s) : link::kMarkMs,
                            .endBelowMs = 0};
  const auto end = AwaitByte(s, plan, [&last](std::uint8_t b) {
    last = b;
    return b == kIspMark;
  });
  // The byte is shown in decimal, so a mark reads "recd = 63 =". A received 0 is shown too, which
  // is why last is optional.
  if (last) s.ui.AMadd("recd = " + std::to_string(*last) + " =");
  if (s.state.restartEntry) ReportOpenEndedWait(s);
  return MarkResult(end == link::WaitEnd::Matched);
}

EntryResult CharByCharProcedure(Session& s, const device::KindRow& row,
                                const device::CharByCharParams& p) {
  if (!s.state.restartEntry) {
    s.state.linkSpeedWord = p.speedWord;
    s.port.RSinit(p.code, 'N');
    s.port.RSclear(100);
    Bytes data = EntryString(row.kind);
    AppendSpeedPair(data, p.speedWord);
    for (const std::uint8_t b : data) {
      // The gap comes before each byte, the first included, so ten bytes with a gapMs of 20 take
      // at least 200 ms. Sending the string in one call would lose the gaps.
      SleepMs(s, p.gapMs);
      s.link.LinkSend(std::span(&b, 1), 0);
    }
  } else {
    s.port.RSinit(p.restartCode, 'N');
  }
  s.port.RSclear(0);
  return MarkResult(MarkWait(s));
}

// The module takes its order and a train of 0xFF pulses; its loader then waits for the
// start string without a mark.
EntryResult EthernetProcedure(Session& s, const device::KindRow& row,
                              const device::EthernetParams& p) {
  s.port.RSinit(p.code, 'N');
  s.port.RSclear(100);
  s.link.LinkSend(EntryString(row.kind), 0);
  for (int i = 0; i < p.pulses; ++i) {
    // The drain time also spaces the pulses. restartEntry plays no part in this procedure.
    s.port.RSclear(static_cast<std::uint16_t>(p.pulseDrainMs));
    s.link.LinkSend(Bytes{0xFF}, 0);
  }
  // Undecided makes EnterIspMode send the start string and wait for the ready text. It also
  // reports no mark, so a silent module is not counted as a damaged answer.
  return EntryResult::Undecided;
}

}  // namespace isp::cycle
