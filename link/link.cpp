#include "link/link.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "device/device_constants.h"
#include "device/kind_table.h"
#include "device/loader_commands.h"

namespace isp::link {
namespace {

using std::chrono::milliseconds;

// A wait step is counted once at least this much time has passed, and never counts more.
constexpr std::uint32_t kMinStepMs = 50;
constexpr std::uint32_t kMaxStepMs = 180;
constexpr auto kRelayResyncPause = milliseconds(125);
constexpr int kResyncSendings = 4;
constexpr std::uint32_t kDrainCalls = 65536;

bool HexFrameKind(std::uint8_t kind) {
  return device::HexFramed(kind);
}

// Relay channel of the kinds whose link passes through a control panel; 0 for none.
std::uint8_t RelayChannel(std::uint8_t kind) {
  return device::RelayChannelOf(kind);
}

}  // namespace

Link::Link(components::SerialPort& port, components::Clock& clock, components::UserInterface& ui)
    : port_(port), clock_(clock), ui_(ui) {}

bool Link::TakePortByte() {
  std::uint8_t c;
  if (!port_.RSread(c)) return false;
  auto push = [this](std::uint8_t b) {
    rxRing_[rxWrite_] = b;
    rxWrite_ = static_cast<std::uint16_t>((rxWrite_ + 1) % rxRing_.size());
  };
  if (HexFrameKind(config.hardwareKind)) {
    frameData_.clear();
    hexDecoder_.Push(c, frameData_);
    for (std::uint8_t b : frameData_) push(b);
  } else {
    push(c);
  }
  return true;
}

bool Link::LinkReceive(std::uint8_t& byte) {
  TakePortByte();
  if (rxRead_ == rxWrite_) return false;
  byte = rxRing_[rxRead_];
  rxRead_ = static_cast<std::uint16_t>((rxRead_ + 1) % rxRing_.size());
  return true;
}

void Link::LinkSend(std::span<const std::uint8_t> data, std::uint16_t lastByteDelay) {
  const std::uint8_t kind = config.hardwareKind;
  if (HexFrameKind(kind)) {
    port_.RSadd(EncodeHexFrame(data));
    port_.RSflush();
    return;
  }
  if (const std::uint8_t channel = RelayChannel(kind); channel != 0 && !config.directRS) {
    port_.RSadd(EncodeRelayEnvelope(channel, data));
    port_.RSflush();
    return;
  }
  if (lastByteDelay != 0 && !data.empty()) {
    port_.RSwrite(data.first(data.size() - 1));
    port_.RSclear(lastByteDelay);
    port_.RSwrite(data.last(1));
    return;
  }
  port_.RSwrite(data);
}

void Link::WaitTick() {
  if (!wait.portLost && port_.Vanished()) {
    // Nothing can come any more: waiting out the time-out would only hide why.
    wait.portLost = true;
    wait.stopRequested = true;
  }
  const std::uint32_t now = clock_.TickMs();
  const std::uint32_t dt = std::min(now - wait.lastTick, kMaxStepMs);
  if (dt < kMinStepMs) {
    // Uncounted step: when nothing is waiting, sleep on the port until input comes or the
    // step is due. A window is served every 50 ms; where a press wakes the wait by itself,
    // the step may last longer, so a slow reply costs one wake.
    // Where nobody needs pumping, the step also waits out what is still crossing the wire:
    // the answer cannot start before it has left, and a long record at a low speed would
    // otherwise cost a wake that only finds the line silent. The step still counts as one.
    const bool pumps = ui_.NeedsPumping();
    const std::uint32_t dueMs = pumps ? kMinStepMs : LongStepMs();
    const milliseconds onWire = pumps ? milliseconds(0) : port_.OutputLeft();
    if (rxRead_ == rxWrite_) port_.WaitInput(milliseconds(dueMs - dt) + onWire, expected_);
    ui_.ProcessMessages();
    return;
  }
  if (wait.timeoutCounter != 0) {
    wait.timeoutCounter = wait.timeoutCounter > dt ? wait.timeoutCounter - dt : 0;
    if (wait.timeoutCounter == 0) {
      wait.timeoutCounter = 1;
      wait.stopRequested = true;
    }
  }
  wait.lastTick = now;
}

std::uint32_t Link::LongStepMs() const {
  // Up to the longest step, but no further than the step that takes the counter just below
  // the wait's end mark (to 0 without one): the wait ends, and a counter runs out, when steps
  // of 50 ms would have made it. A step outside a wait stays short.
  if (!awaiting_) return kMinStepMs;
  const std::uint32_t counter = wait.timeoutCounter;
  if (counter == 0) return kMaxStepMs;  // nothing is counted
  const std::uint32_t toEnd = counter >= endBelow_ ? counter - endBelow_ + 1 : 1;
  return std::clamp(toEnd, kMinStepMs, kMaxStepMs);
}

WaitEnd Link::StopEnd(bool wasStopped) const {
  if (wait.portLost) return WaitEnd::PortLost;
  if (wait.stoppedByUser || wasStopped) return WaitEnd::Stopped;
  return WaitEnd::TimedOut;  // the counter ran out in this step
}

std::optional<WaitEnd> Link::Ended(const WaitPlan& plan, bool wasStopped) const {
  if (wait.stopRequested) return StopEnd(wasStopped);
  if (plan.endBelowMs != 0 && wait.timeoutCounter < plan.endBelowMs) return WaitEnd::TimedOut;
  return std::nullopt;
}

WaitEnd Link::Await(const WaitPlan& plan, const Until& until) {
  if (plan.ms) {
    wait.timeoutCounter = *plan.ms;
    wait.lastWaitTimed = *plan.ms != 0;
  }
  // The steps of this wait may sleep longer (LongStepMs); restored however the wait ends.
  struct Steps {
    Link& link;
    bool awaiting;
    std::uint32_t endBelow;
    ~Steps() {
      link.awaiting_ = awaiting;
      link.endBelow_ = endBelow;
    }
  } const restore{*this, awaiting_, endBelow_};
  awaiting_ = true;
  endBelow_ = plan.endBelowMs;
  auto read = [this, &plan]() -> std::optional<std::uint8_t> {
    std::uint8_t b;
    if (plan.reads && LinkReceive(b)) return b;
    return std::nullopt;
  };
  for (;;) {
    if (plan.beforeStep) plan.beforeStep();
    std::optional<std::uint8_t> byte;
    if (plan.order == StepOrder::ReadTickTest) byte = read();
    const bool wasStopped = wait.stopRequested;
    WaitTick();
    if (plan.order == StepOrder::TickTestRead) {
      if (const auto end = Ended(plan, wasStopped)) return *end;
    }
    if (plan.order != StepOrder::ReadTickTest) byte = read();
    if (until(byte)) return WaitEnd::Matched;
    if (const auto end = Ended(plan, wasStopped)) return *end;
  }
}

ReadResult Link::ReadExactly(std::span<std::uint8_t> out, std::optional<std::uint32_t> timeoutMs) {
  ReadResult result;
  if (timeoutMs) {
    wait.timeoutCounter = *timeoutMs;
    wait.lastWaitTimed = *timeoutMs != 0;
  }
  while (result.count < out.size()) {
    std::optional<std::uint8_t> b;
    expected_ = out.size() - result.count;
    result.end = Await({}, [&b](std::optional<std::uint8_t> byte) {
      b = byte;
      return byte.has_value();
    });
    expected_ = 1;
    if (!b) {
      if (!wait.stoppedByUser && !wait.portLost) CountLostBytes(out.size() - result.count);
      return result;
    }
    out[result.count++] = *b;
  }
  result.end = WaitEnd::Matched;
  return result;
}

std::optional<std::uint8_t> Link::NextByte() {
  std::optional<std::uint8_t> b;
  Await({}, [&b](std::optional<std::uint8_t> byte) {
    b = byte;
    return byte.has_value();
  });
  return b;
}

std::optional<std::uint8_t> Link::WaitByte(std::uint32_t timeoutMs, std::size_t inARow) {
  std::optional<std::uint8_t> b;
  expected_ = std::max<std::size_t>(inARow, 1);
  Await({.ms = timeoutMs}, [&b](std::optional<std::uint8_t> byte) {
    b = byte;
    return byte.has_value();
  });
  expected_ = 1;
  return b;
}

void Link::SendRecord(std::span<const std::uint8_t> command) {
  const bool repeat = lastReplyFailed_ && std::ranges::equal(command, lastRecord_);
  lastReplyFailed_ = false;
  if (repeat) {
    CountRepeat();
  } else {
    ++line.recordsSent;
    lastRecord_.assign(command.begin(), command.end());
    lastRecordDamaged_ = false;
  }
  // Whatever came before the record left cannot answer it: a stray byte right behind the last
  // "+" would otherwise fail this record, which the loader may well have taken.
  DiscardLateBytes();
  LinkSend(EncodeRecord(command, cipher), 0);
}

LoaderReply Link::LeadIn(std::span<const std::uint8_t> command, int sendings) {
  const auto record = lastRecord_;
  const bool failed = lastReplyFailed_;
  const bool damaged = lastRecordDamaged_;
  const auto sent = line.recordsSent;
  const auto damagedRecords = line.recordsDamaged;
  LoaderReply reply = LoaderCommand(command, false, sendings);
  lastRecord_ = record;
  lastReplyFailed_ = failed;
  lastRecordDamaged_ = damaged;
  line.recordsSent = sent;
  line.recordsDamaged = damagedRecords;
  return reply;
}

void Link::CountRepeat() {
  ++line.sendingsRepeated;
  if (!std::exchange(lastRecordDamaged_, true)) ++line.recordsDamaged;
}

bool Link::ResyncToRepeat() {
  ++line.resyncs;
  SettleAfterStray();
  return Resync();
}

void Link::Settle() {
  // A stray byte before the loader's "+" ends a wait as a failure while the "+" is still on
  // its way; read later, it would pass for the answer to the next record, and every answer
  // after it would be one behind: a page never written would count as written.
  const std::uint32_t start = clock_.TickMs();
  Await({.ms = kWaitEndMs + kSettleMs}, [&](std::optional<std::uint8_t> byte) {
    if (byte) {
      wait.timeoutCounter = kWaitEndMs + kSettleMs;
      ++line.bytesGarbled;
    }
    return clock_.TickMs() - start > kReplyMs;  // a line that never falls quiet
  });
}

void Link::CountLostBytes(std::size_t count) {
  if (count == 0) return;
  line.bytesLost += static_cast<std::int64_t>(count);
  ++line.repliesDamaged;
  lastReplyFailed_ = true;
}

void Link::CountDamagedReply() {
  ++line.repliesDamaged;
  lastReplyFailed_ = true;
  strayReply_ = true;
}

void Link::SettleAfterStray() {
  if (std::exchange(strayReply_, false)) Settle();
}

void Link::CountDamagedAnswer() {
  ++line.repliesDamaged;
  if (!std::exchange(lastRecordDamaged_, true)) ++line.recordsDamaged;
}

bool Link::Resync() {
  const bool relayed = RelayChannel(config.hardwareKind) != 0;
  // The key's own records leave the last record's failure as it was.
  const bool lastFailed = lastReplyFailed_;
  int attempts = 0;
  bool acknowledged = false;
  do {
    cipher.on = false;
    for (int i = 0; i < 3; ++i) {
      LinkSend(kResyncFrame, 0);
      if (relayed) clock_.Sleep(kRelayResyncPause);
    }
    cipher.key += device::kKeyAdvance;
    const std::uint32_t k = cipher.key;
    const std::uint8_t handOver[] = {
        device::kCmdKeyHandOver, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
        static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
    // The key's record is the link's own, not a record of the cycle: it counts as a resync
    // when it has to be handed over again.
    if (attempts > 0) ++line.resyncs;
    LinkSend(EncodeRecord(handOver, cipher), 0);
    const auto reply = WaitByte(kReplyMs);
    acknowledged = reply && *reply == device::kAck;
    if (!acknowledged && !wait.stoppedByUser) CountReplyFault(reply);
    ++attempts;
    if (reply && !acknowledged && !wait.stopRequested && attempts < kResyncSendings) Settle();
  } while (!acknowledged && !wait.stopRequested && attempts < kResyncSendings);
  lastReplyFailed_ = lastFailed;
  cipher.on = true;
  return acknowledged;
}

LoaderReply Link::LoaderCommand(std::span<const std::uint8_t> command, bool longWait,
                                int sendings) {
  const auto& dialect = config.dialect;
  const std::uint32_t timeout = longWait ? dialect.longTimeoutMs : dialect.commandTimeoutMs;
  const bool progress = longWait && dialect.longWaitProgress;
  LoaderReply result;
  int attempts = 0;
  bool acknowledged = false;
  bool unanswered = false;
  do {
    if (attempts > 0 && ResyncToRepeat() && unanswered) ++line.recordsIgnored;
    ++attempts;
    SendRecord(command);
    WaitPlan plan{.ms = timeout};
    if (progress) {
      plan.beforeStep = [this, timeout] {
        ui_.AMprogress(static_cast<std::int32_t>(timeout - wait.timeoutCounter),
                       static_cast<std::int32_t>(timeout), 1);
      };
    }
    std::optional<std::uint8_t> reply;
    Await(plan, [&](std::optional<std::uint8_t> b) {
      if (b) {
        result.received.push_back(*b);
        reply = b;
      }
      return b.has_value();
    });
    acknowledged = reply && *reply == device::kAck;
    unanswered = !reply;
    if (!acknowledged && !wait.stoppedByUser) CountReplyFault(reply);
  } while (!acknowledged && !wait.stopRequested && attempts < sendings);
  result.outcome = acknowledged         ? LoaderOutcome::Acknowledged
                   : wait.stopRequested ? LoaderOutcome::Stopped
                                        : LoaderOutcome::NotAcknowledged;
  return result;
}

void Link::DiscardLateBytes() {
  // Receives as often as there is anything to take: once neither the port nor the ring holds
  // a byte, the remaining receives of the series could only find nothing again.
  for (std::uint32_t i = 0; i < kDrainCalls; ++i) {
    const bool tookPortByte = TakePortByte();
    if (rxRead_ != rxWrite_) {
      rxRead_ = static_cast<std::uint16_t>((rxRead_ + 1) % rxRing_.size());
      ++line.bytesGarbled;
    } else if (!tookPortByte) {
      return;
    }
  }
}

void Link::CountReplyFault(std::optional<std::uint8_t> reply) {
  ++line.repliesDamaged;
  lastReplyFailed_ = true;
  strayReply_ = reply.has_value();
  if (reply)
    ++line.bytesGarbled;
  else
    ++line.bytesLost;
}

std::vector<std::uint8_t> Link::LoaderTimingCommand(std::uint16_t n) const {
  const auto timing = config.dialect.timing;
  if (timing == device::TimingCommand::None) return {};
  if (config.doubleTiming) n = static_cast<std::uint16_t>(2 * n);
  if (timing == device::TimingCommand::Z08) return {device::kCmdTimingZ, device::kTimingZArg};
  const auto count = static_cast<std::uint16_t>(65536u - n);
  return {device::kCmdTimingCount, static_cast<std::uint8_t>(count),
          static_cast<std::uint8_t>(count >> 8)};
}

bool Link::WaitLineQuiet(std::uint32_t limitMs) {
  const std::uint32_t start = clock_.TickMs();
  // Every byte starts the quiet time again; "matched" is a line still busy past the limit.
  const WaitEnd end = Await({.ms = kQuietMs}, [&](std::optional<std::uint8_t> byte) {
    if (byte) {
      wait.timeoutCounter = kQuietMs;
      ++line.bytesGarbled;
    }
    return limitMs != 0 && clock_.TickMs() - start > limitMs;
  });
  return end != WaitEnd::Matched;
}

void Link::SendWakePattern() {
  LinkSend(device::kWakePattern, 200);
}

void Link::Stop() {
  wait.timeoutCounter = 0;
  wait.lastWaitTimed = false;
  wait.stopRequested = true;
  wait.stoppedByUser = true;
}

}  // namespace isp::link
