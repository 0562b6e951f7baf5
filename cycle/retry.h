// Every "repeat or not" of the cycle, in one place: how often a loader command, a query and
// the speed increase are tried, and when nobody's "Error - try again ?" is answered Yes.
#pragma once

#include "components/user_interface.h"
#include "link/link.h"

namespace isp::cycle {

// Yes answers to "Error - try again ?" given when nobody can answer it: a cycle allows `limit`
// of them, after which the answer is No, as it always is for nobody.
struct AutoRetries {
  int limit = 0;
  int used = 0;
};

struct RetryPolicy {
  // Sendings of one loader command in a series, with a resync before each repeat.
  static constexpr int kLoaderSendings = 4;
  // Queries of one read (loader version, option bytes, registers) before the cycle ends.
  static constexpr int kQueries = 3;
  // Attempts of "Increase RS speed" before the cycle ends.
  static constexpr int kSpeedAttempts = 4;

  // Another sending, query or attempt after `done` of `limit`.
  static constexpr bool Another(int done, int limit) { return done < limit; }

  // A failed loader series, with nobody to ask: Yes while the budget allows and the operation
  // was not stopped (a stopped one gets its No from the interface).
  static bool YesAfterFailedSeries(const link::Link& link, const components::UserInterface& ui,
                                   const AutoRetries& retries) {
    return retries.used < retries.limit && ui.Unattended() && !link.wait.stopRequested;
  }
  // A whole action that did not reach the loader, with nobody to ask: Yes while the budget
  // allows, unless the user stopped it or the port went away.
  static bool YesForAction(const link::Link& link, const components::UserInterface& ui,
                           const AutoRetries& retries) {
    return retries.used < retries.limit && ui.Unattended() && !link.wait.stoppedByUser &&
           !link.wait.portLost;
  }
};

}  // namespace isp::cycle
