// Every "repeat or not" of the cycle, in one place: how often a loader command, a query and
// the speed increase are tried, and when nobody's "Error - try again ?" is answered Yes.
#pragma once

#include <cstdint>

#include "components/user_interface.h"
#include "link/link.h"

namespace isp::cycle {

// What ended the automatic answers when nobody could answer.
enum class RetriesSpent : std::uint8_t {
  None,     // not ended
  Command,  // one command failed `limit` series in a row
  Time,     // the action ran past its time bound
  Line,     // the line damaged most records
};

// Yes answers to "Error - try again ?" given when nobody can answer it. They follow the line,
// not the size of the image: one command (or one read, or one whole action that did not reach
// the loader) may fail `limit` series in a row and still be sent again, however many commands
// went before it, while the action is younger than `boundMs` and the line carries more records
// than it damages.
struct AutoRetries {
  int limit = 0;              // failed series in a row answered Yes, per command
  int used = 0;               // Yes answers given in all
  std::uint32_t startMs = 0;  // when the Program action began
  std::uint32_t boundMs = 0;  // no Yes once the action has run this long; 0: no bound
  bool refused = false;       // a No was given for nobody: the budget ended the action
  RetriesSpent spent = RetriesSpent::None;  // ... and which part of it was spent

  bool LineHopeless() const { return spent == RetriesSpent::Line; }
};

struct RetryPolicy {
  // Sendings of one loader command in a series, with a resync before each repeat.
  static constexpr int kLoaderSendings = 4;
  // Queries of one read (loader version, option bytes, registers) in a series.
  static constexpr int kQueries = 3;
  // Attempts of "Increase RS speed" before the cycle ends.
  static constexpr int kSpeedAttempts = 4;
  // Readings of a value without a check, no two alike, before a wrong value counts: two
  // damaged readings hardly ever agree, the device's own answer always does.
  static constexpr int kDifferingReads = 4;
  // Records the line must have carried before their damaged share can end an action.
  static constexpr std::int64_t kLineSample = 20;

  // Another sending, query or attempt after `done` of `limit`.
  static constexpr bool Another(int done, int limit) { return done < limit; }

  // Whether nobody's answer after the `failedInARow`-th failed series of one command is Yes:
  // there is nobody to ask, the operation was not stopped, and neither the command's budget,
  // the action's time nor the line is spent. `nowMs`: the clock now.
  static bool YesAfterFailedSeries(const link::Link& link, const components::UserInterface& ui,
                                   const AutoRetries& retries, int failedInARow,
                                   std::uint32_t nowMs) {
    return ui.Unattended() && !link.wait.stopRequested &&
           WhatIsSpent(link, retries, failedInARow, nowMs) == RetriesSpent::None;
  }
  // A whole action that did not reach the loader, with nobody to ask: as above, unless the user
  // stopped it or the port went away (a failed entry stops the operation itself).
  static bool YesForAction(const link::Link& link, const components::UserInterface& ui,
                           const AutoRetries& retries, std::uint32_t nowMs) {
    return ui.Unattended() && !link.wait.stoppedByUser && !link.wait.portLost &&
           WhatIsSpent(link, retries, retries.used + 1, nowMs) == RetriesSpent::None;
  }
  // The line damaged most of what it carried: repeating only spends time.
  static bool LineHopeless(const link::LineQuality& line) {
    return line.MostlyDamaged(kLineSample);
  }
  // Which part of the budget is spent after the `failedInARow`-th failed series of one
  // command (None: another Yes is within it).
  static RetriesSpent WhatIsSpent(const link::Link& link, const AutoRetries& retries,
                                  int failedInARow, std::uint32_t nowMs) {
    if (LineHopeless(link.line)) return RetriesSpent::Line;
    if (retries.boundMs != 0 && nowMs - retries.startMs >= retries.boundMs)
      return RetriesSpent::Time;
    return failedInARow > retries.limit ? RetriesSpent::Command : RetriesSpent::None;
  }
  // The line was why an action failed that did not end by a person, a lost port or a check.
  // At the entry: most ready texts came as bytes that were not the text. After it: either the
  // automatic answers stopped because the line was hopeless, or records kept needing another
  // sending (a device that falls silent costs one record, sent again and again), or a loader
  // that took the key hand-overs kept leaving a record unanswered. Silence alone is never the
  // line's.
  static bool LineToBlame(const link::LineQuality& line, bool hopelessSaid, bool atEntry) {
    if (atEntry) return line.EntryMostlyDamaged() || line.EntryFlooded();
    return hopelessSaid || line.recordsDamaged >= 3 || line.recordsIgnored >= 3;
  }
};

}  // namespace isp::cycle
