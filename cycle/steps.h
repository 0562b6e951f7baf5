// Internals shared by the stages of the programming cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/user_interface.h"
#include "cycle/retry.h"
#include "cycle/session.h"

namespace isp::cycle {

// Where the cycle goes after a stage.
enum class Next : std::uint8_t {
  End,          // return from Programowanie
  Continue,     // on to the next stage in order
  CycleStart,   // back to the port choice (step 2)
  Programming,  // programming start: option registers, erase, blank check, ...
  Restart,      // the restart stage, device written or not
  Finish,       // the finish step
};

using Bytes = std::vector<std::uint8_t>;

inline bool Stopped(const Session& s) {
  return s.link.wait.stopRequested;
}
// The allowance of the last wait is spent (an answer that came in its last step is late).
inline bool RanOut(const Session& s) {
  return s.link.AllowanceSpent();
}

// Copies the loaded program's kind and layout and the port options into the link.
void SyncLink(Session& s);

// Sends `command` as a loader record and reads `reply` under one allowance of about a second.
// True when the whole reply came.
bool Query(Session& s, std::span<const std::uint8_t> command, std::span<std::uint8_t> reply);
// Before a read is sent again. The loader's cipher moves with every byte it deciphers, so a
// record that reached it damaged (or not at all) leaves the two keys apart, and every record
// after it would be refused: a read repeated without a fresh key cannot succeed.
void ResyncBeforeRepeat(Session& s);
// Up to RetryPolicy::kQueries queries, until one brings a whole reply that `valid` accepts;
// with nobody to ask, further series while the retry budget allows. False after a stop or the
// last failure: the cycle ends.
template <typename Valid>
bool QueryThrice(Session& s, std::span<const std::uint8_t> command, std::span<std::uint8_t> reply,
                 Valid valid) {
  for (int failedInARow = 0;;) {
    for (int attempt = 0; RetryPolicy::Another(attempt, RetryPolicy::kQueries); ++attempt) {
      if (attempt > 0 || failedInARow > 0) ResyncBeforeRepeat(s);
      if (Stopped(s)) return false;
      const bool complete = Query(s, command, reply);
      if (Stopped(s)) return false;
      if (complete && valid()) return true;
      if (complete) s.link.CountDamagedReply();
    }
    if (!AnotherSeriesForNobody(s.link, s.ui, s.state.autoRetries, ++failedInARow)) return false;
  }
}
inline bool QueryThrice(Session& s, std::span<const std::uint8_t> command,
                        std::span<std::uint8_t> reply) {
  return QueryThrice(s, command, reply, [] { return true; });
}
// Waits `ms` (counter from `ms` down below `floor`), throwing away what arrives.
void PauseReading(Session& s, std::uint32_t ms, std::uint32_t floor);
// One of the entry's waits for a sign of the loader: reads the line until `until` accepts a
// byte (`until` sees every step). The bytes it passes over are counted as stray.
inline link::WaitEnd AwaitByte(Session& s, const link::WaitPlan& plan,
                               const std::function<bool(std::uint8_t)>& until) {
  auto& stray = s.link.line.entryStrayBytes;
  return s.link.Await(plan, [&until, &stray](std::optional<std::uint8_t> b) {
    if (!b) return false;
    if (until(*b)) return true;
    ++stray;
    return false;
  });
}
// Waits until the line has been quiet for about a second. Unattended, a device that never
// falls silent makes the cycle give up instead of waiting for ever.
void QuietLine(Session& s);

// Message box that counts as No once the application was asked to end.
bool Ask(Session& s, std::string_view text, components::BoxKind kind);

// True when the automatic modes bound this repeat and `done` rounds have used it up.
bool BoundReached(const Session& s, int done, int limit);
// How long an unattended Program action may keep answering Yes, for the image it writes.
std::uint32_t ActionBoundMs(const Session& s);
// Ends the cycle in order: a status line saying what gave up, "error", and a stop.
void GiveUp(Session& s, std::string_view what);
// When `done` rounds have used up an unattended bound, gives up with "<what> gave up after
// <done> <unit>" and returns true.
bool GaveUpAfter(Session& s, int done, int limit, std::string_view what, std::string_view unit);
// Counts one more round of a bounded repeat; false, having given up, once none is left.
bool AnotherRound(Session& s, int& done, int limit, std::string_view what, std::string_view unit);

// Stages.
Next VersionAndIdentity(Session& s);      // loader version ... version display and rules
Next SpeedModuleAndDecision(Session& s);  // increase speed, module update, same/new, decision
Next ProgrammingStages(Session& s);       // option registers ... verify
Next RestartStage(Session& s);
void FinishStep(Session& s);
// Shows the pair of version lines, each padded to the other's length.
void ShowVersionPair(Session& s);
// An older program than the device's goes on to be written: said as a notice, and marked.
void NoteOlderProgram(Session& s);

enum class CompareOutcome : std::uint8_t { Same, Differs, Stopped };
CompareOutcome CompareDevice(Session& s, std::string_view caption, bool verify);

}  // namespace isp::cycle
