// The ISP link of one programming session: receive ring and hex-frame decoding, transmit
// framing, the wait machinery and the loader command routines. Every byte to and from the
// device passes through one Link. Nothing here prints: all output goes to the UserInterface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "components/clock.h"
#include "components/serial_port.h"
#include "components/user_interface.h"
#include "device/layouts.h"
#include "link/codec.h"
#include "link/line_quality.h"
#include "link/timeouts.h"

namespace isp::link {

// The wait state shared by every wait loop of a session.
struct WaitState {
  std::uint32_t timeoutCounter = 0;  // TimeoutCounter, milliseconds
  std::uint32_t lastTick = 0;        // LastTick
  bool stopRequested = false;        // StopRequested
  bool stoppedByUser = false;        // StoppedByUser
  bool portLost = false;             // the open port went away: every wait ends at once
  // The last wait ran against a time-out, and no Stop came after it: a cycle that ends now
  // ended for want of an answer.
  bool lastWaitTimed = false;
};

// How a wait ended.
enum class WaitEnd : std::uint8_t {
  Matched,   // what it waited for came
  TimedOut,  // its time ran out (with no end mark, that also stopped the operation)
  Stopped,   // Stop, or the operation had already been stopped
  PortLost,  // the port went away
};

// In which order one step of a wait ticks, reads a byte and tests its end. Most waits tick,
// read, then test; a few test their end before the byte of the step is read, or read first.
enum class StepOrder : std::uint8_t { TickReadTest, TickTestRead, ReadTickTest };

// What a wait waits with.
struct WaitPlan {
  // TimeoutCounter at the start; 0 counts nothing (open-ended); nullopt: the time left by the
  // wait before.
  std::optional<std::uint32_t> ms;
  // The wait ends once less than this is left; 0: only when the counter runs out.
  std::uint32_t endBelowMs = kWaitEndMs;
  StepOrder order = StepOrder::TickReadTest;
  bool reads = true;                 // a wait on something else than the line reads nothing
  std::function<void()> beforeStep;  // e.g. a progress bar that shows the time passing
};

// How a read of several bytes ended, and how many came.
struct ReadResult {
  std::size_t count = 0;
  WaitEnd end = WaitEnd::TimedOut;
  bool complete() const { return end == WaitEnd::Matched; }
};

// What the link reads from the cycle at each call.
struct LinkConfig {
  std::uint8_t hardwareKind = 0;
  bool directRS = false;  // "&Direct connection": no relay envelope
  device::LoaderDialect dialect = device::DialectOf(device::ImageLayout::Image8000);
  bool doubleTiming = false;  // DoubleTiming
};

// What one series of sendings of a loader command ended with.
enum class LoaderOutcome : std::uint8_t {
  Acknowledged,
  NotAcknowledged,  // every sending went unanswered or was refused
  Stopped,          // StopRequested ended the series
};

struct LoaderReply {
  LoaderOutcome outcome = LoaderOutcome::NotAcknowledged;
  std::vector<std::uint8_t> received;  // the byte that answered each sending, in order

  bool acknowledged() const { return outcome == LoaderOutcome::Acknowledged; }
};

class Link {
 public:
  Link(components::SerialPort& port, components::Clock& clock, components::UserInterface& ui);

  LinkConfig config;
  WaitState wait;
  CipherState cipher;
  // What the line did to the records since the counts were last cleared.
  LineQuality line;

  // One received byte, if any (decoding hex frames for kinds 24 and 86).
  bool LinkReceive(std::uint8_t& byte);
  // Sends data in the framing of the current kind; lastByteDelay pauses before the last byte.
  void LinkSend(std::span<const std::uint8_t> data, std::uint16_t lastByteDelay = 0);

  // One step of a wait loop: counts TimeoutCounter down in steps of 50 to 180 ms, sets
  // StopRequested when it runs out, and lets the user act in between. Never spins: when no
  // byte is waiting it blocks on the port for at most a few milliseconds.
  void WaitTick();
  // The one wait: steps until `until` accepts a step (given the byte read in it, if any), the
  // time runs out, the operation is stopped or the port goes away.
  using Until = std::function<bool(std::optional<std::uint8_t> byte)>;
  WaitEnd Await(const WaitPlan& plan, const Until& until);
  // Reads out.size() bytes under one allowance of `timeoutMs` (nullopt: the time left).
  ReadResult ReadExactly(std::span<std::uint8_t> out, std::optional<std::uint32_t> timeoutMs);
  // The last wait's allowance is spent: less than the usual end mark is left.
  bool AllowanceSpent() const { return wait.timeoutCounter < kWaitEndMs; }

  // The standard wait without setting the counter: until a byte, StopRequested or
  // TimeoutCounter < 200.
  std::optional<std::uint8_t> NextByte();
  // TimeoutCounter := timeoutMs, then NextByte(). `inARow`: bytes the device is expected to
  // send back to back from here (a stream of progress dots), which the port may let come
  // together instead of waking for each.
  std::optional<std::uint8_t> WaitByte(std::uint32_t timeoutMs = kReplyMs,
                                       std::size_t inARow = 1);

  // Sends one loader record. The same command again after its reply failed counts as a
  // repeated sending of one record, not as a new record.
  void SendRecord(std::span<const std::uint8_t> command);
  // LoaderCommand for the first of two keys, sent again as part of the repeat of the second:
  // no record of its own, and the second stays the record being repeated. A device that fell
  // silent then costs the pair one damaged record, and is not taken for a line damaging many.
  LoaderReply LeadIn(std::span<const std::uint8_t> command, int sendings);
  // True when the loader acknowledged the new key.
  bool Resync();
  // A resync made because the last record or its reply was damaged, before it is sent again.
  bool ResyncToRepeat();
  // `count` reply bytes never came within their allowance (the reply is damaged).
  void CountLostBytes(std::size_t count);
  // The whole reply came, but its check or shape was wrong.
  void CountDamagedReply();
  // The last record's answer was damaged and the record is not sent again as it is (a blank
  // check whose round is repeated instead): the record counts as damaged all the same.
  void CountDamagedAnswer();
  // One series of up to `sendings` sendings of a loader command, with a resync before each
  // repeat. Asks nothing: the caller decides how many and what a failed series means.
  LoaderReply LoaderCommand(std::span<const std::uint8_t> command, bool longWait, int sendings);
  // Reads and drops whatever is left, so that late bytes do not pass for the next answer.
  void DiscardLateBytes();
  // After a reply that was a wrong byte rather than none: waits for the line to settle, so
  // that the loader's true answer, still on its way, is not taken for the next one.
  void SettleAfterStray();
  // The command that tells the loader its timing count n; empty when the dialect has none.
  std::vector<std::uint8_t> LoaderTimingCommand(std::uint16_t n) const;
  // Reads and discards until the line has been quiet for about a second. With a limit it
  // gives up once the line is still busy after `limitMs`, and returns false. Whatever it
  // discards belonged to no answer and counts as garbled.
  bool WaitLineQuiet(std::uint32_t limitMs = 0);
  void SendWakePattern();

  // The clock's reading now, in milliseconds.
  std::uint32_t NowMs() { return clock_.TickMs(); }

  // The Stop button: TimeoutCounter := 0, StopRequested and StoppedByUser set.
  void Stop();
  // No wait is under way any more: the counter is cleared.
  void ForgetWait() {
    wait.timeoutCounter = 0;
    wait.lastWaitTimed = false;
  }

 private:
  components::SerialPort& port_;
  components::Clock& clock_;
  components::UserInterface& ui_;
  std::array<std::uint8_t, 1024> rxRing_{};
  std::uint16_t rxWrite_ = 0;
  std::uint16_t rxRead_ = 0;
  // Bytes the wait under way expects in a row (a reply of known length): the port may let
  // them all come before it wakes the wait.
  std::size_t expected_ = 1;
  // A wait is under way (Await), with this end mark: its steps may sleep longer.
  bool awaiting_ = false;
  std::uint32_t endBelow_ = 0;
  // How long an uncounted step may last where nobody needs events pumped.
  std::uint32_t LongStepMs() const;
  // Moves at most one byte from the port into the ring (decoding hex frames); true when the
  // port gave one.
  bool TakePortByte();
  // Why a wait that saw StopRequested ends; `wasStopped`: it was set before the step.
  WaitEnd StopEnd(bool wasStopped) const;
  std::optional<WaitEnd> Ended(const WaitPlan& plan, bool wasStopped) const;

  // The last record's command bytes, and whether its reply failed: the next identical record
  // is then the same record sent again.
  std::vector<std::uint8_t> lastRecord_;
  bool lastReplyFailed_ = false;
  bool lastRecordDamaged_ = false;
  bool strayReply_ = false;  // the last failed wait ended on a byte other than "+"
  // One more sending of the last record.
  void CountRepeat();
  // Reads until the line has been quiet for kSettleMs (at most about kReplyMs): nothing late
  // is left to pass for the next answer.
  void Settle();
  // An answer that was not the acknowledgement: a wrong byte, or none.
  void CountReplyFault(std::optional<std::uint8_t> reply);

  HexFrameDecoder hexDecoder_;
  std::vector<std::uint8_t> frameData_;  // reused by LinkReceive for decoded frame data
};

}  // namespace isp::link
