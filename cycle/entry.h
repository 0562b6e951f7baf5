// Internals of ISP entry shared by the wired and the wireless procedures. A procedure is a
// plain function of the session, its kind's row and that row's parameters that returns how
// the entry went.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cycle/session.h"
#include "cycle/steps.h"
#include "device/entry_table.h"

namespace isp::cycle {

// How an entry procedure ended. The loader's ready text is awaited after it unless it failed.
enum class EntryResult : std::uint8_t {
  Entered,    // the loader's mark came
  Undecided,  // no mark to wait for, or none came: the ready-text wait decides
  Failed,     // no speed, string or exchange got through: the cycle ends
};
// The result of a procedure's last mark wait: a mark that did not come ended it.
inline EntryResult MarkResult(bool mark) {
  return mark ? EntryResult::Entered : EntryResult::Failed;
}

template <typename Params>
using EntryFunction = EntryResult (*)(Session&, const device::KindRow&, const Params&);

inline constexpr std::uint8_t kIspMark = '?';

// The kind's entry string from the devices' constants.
Bytes EntryString(std::uint8_t kind);
Bytes Text(std::string_view text);
// The two bytes of LinkSpeedWord, low byte first.
void AppendSpeedPair(Bytes& data, std::uint16_t word);
void SleepMs(Session& s, std::uint32_t ms);

// Counter for a wait that has no time-out: none interactively, the entry bound unattended.
std::uint32_t OpenEndedCounter(const Session& s);
// After an open-ended wait: an unattended run that ran into the bound says so and ends.
void ReportOpenEndedWait(Session& s);
// Until the ISP mark or a stop, the counter at `counterMs` (0: open-ended, bounded
// unattended). The counter that runs out sets the stop.
bool WaitForMark(Session& s, std::uint32_t counterMs);
// The mark wait: open-ended with RestartEntry, else `timeoutMs`.
bool MarkWait(Session& s, std::uint32_t timeoutMs = 1200);

// Until the loader's ready text, the last nine characters compared as the layout says.
// `markCame`: the loader showed its ISP mark just before.
bool AwaitReadyText(Session& s, const link::WaitPlan& plan, bool markCame = false);

// MultiSpeedEntry, also the last step of the relayed kinds.
EntryResult MultiSpeedEntry(Session& s, std::span<const std::uint8_t> entry,
                     const device::MultiSpeedParams& p);

// Wired procedures, in cycle/entry_wired.cpp.
EntryResult SingleStringProcedure(Session& s, const device::KindRow& row,
                           const device::SingleStringParams& p);
EntryResult SpeedScanProcedure(Session& s, const device::KindRow& row, const device::SpeedScanParams& p);
EntryResult SpeedSteppingProcedure(Session& s, const device::KindRow& row,
                            const device::SpeedSteppingParams& p);
EntryResult ServiceFunctionProcedure(Session& s, const device::KindRow& row,
                              const device::ServiceFunctionParams& p);
EntryResult BothModeStringProcedure(Session& s, const device::KindRow& row,
                             const device::BothModeStringParams& p);
EntryResult HandshakeProcedure(Session& s, const device::KindRow& row, const device::HandshakeParams& p);
EntryResult ShortStringProcedure(Session& s, const device::KindRow& row,
                          const device::ShortStringParams& p);
EntryResult ModemPreludeProcedure(Session& s, const device::KindRow& row,
                           const device::ModemPreludeParams& p);
EntryResult TripleAttemptProcedure(Session& s, const device::KindRow& row,
                            const device::TripleAttemptParams& p);
EntryResult TesterProcedure(Session& s, const device::KindRow& row, const device::TesterParams& p);
EntryResult CardBusProcedure(Session& s, const device::KindRow& row, const device::CardBusParams& p);
EntryResult MultiSpeedProcedure(Session& s, const device::KindRow& row,
                         const device::MultiSpeedParams& p);
EntryResult HexFrameProcedure(Session& s, const device::KindRow& row, const device::HexFrameParams& p);
EntryResult CharByCharProcedure(Session& s, const device::KindRow& row,
                         const device::CharByCharParams& p);
EntryResult EthernetProcedure(Session& s, const device::KindRow& row, const device::EthernetParams& p);

}  // namespace isp::cycle
