// Loader commands as the cycle sends them: a series that is not acknowledged asks the user
// whether to try again, and No stops the cycle.
#pragma once

#include <cstdint>
#include <span>

#include "components/user_interface.h"
#include "cycle/retry.h"
#include "link/link.h"

namespace isp::cycle {


// Sends `command` until the loader acknowledges it, asking "Error - try again ?" after every
// series that was not acknowledged (a Stop during the wait still asks, then ends; a port that
// went away ends without asking). With nobody to ask, `autoRetries` may answer Yes for them.
void LoaderCommand(link::Link& link, components::UserInterface& ui,
                   std::span<const std::uint8_t> command, bool longWait = false,
                   AutoRetries* autoRetries = nullptr);
// The same for the second of two keys that the loader takes only in order: once the answer to
// it is lost, the loader has taken the pair and refuses the second alone, so nobody's Yes
// hands over `leadIn`, the first, again before the next series.
void LoaderCommand(link::Link& link, components::UserInterface& ui,
                   std::span<const std::uint8_t> command, AutoRetries& autoRetries,
                   std::span<const std::uint8_t> leadIn);
// With nobody to ask, answers "Error - try again ?" for a whole action with Yes while
// `autoRetries` allows and shows the automatic answer. False when there is somebody to ask,
// the budget is used up or the session is ending: the caller ends as after a No, asking nobody.
bool RetryForNobody(link::Link& link, components::UserInterface& ui, AutoRetries& autoRetries);
// Whether RetryForNobody would answer Yes.
bool CanRetryForNobody(link::Link& link, const components::UserInterface& ui,
                       const AutoRetries& autoRetries);
// After the `failedInARow`-th failed series of one command or read: Yes for nobody, shown, while
// the budget allows. False (and the refusal noted in `autoRetries`) otherwise, or when somebody
// could be asked.
bool AnotherSeriesForNobody(link::Link& link, components::UserInterface& ui,
                            AutoRetries& autoRetries, int failedInARow);
// Tells the loader its timing count n, when the layout's dialect has a timing command.
void SetLoaderTiming(link::Link& link, components::UserInterface& ui, std::uint16_t n,
                     AutoRetries* autoRetries = nullptr);

}  // namespace isp::cycle
