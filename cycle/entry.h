// Internals of ISP entry shared by the wired and the wireless procedures. A procedure is a
// plain function of the session, its kind's row and that row's parameters; on return
// StopRequested clear means the loader's mark came (or the procedure leaves that to the
// ready-text wait).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cycle/session.h"
#include "cycle/steps.h"
#include "device/entry_table.h"

namespace isp::cycle {

template <typename Params>
using EntryFunction = void (*)(Session&, const device::EntryRow&, const Params&);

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

// MultiSpeedEntry, also the last step of the relayed kinds.
void MultiSpeedEntry(Session& s, std::span<const std::uint8_t> entry,
                     const device::MultiSpeedParams& p);

// Wired procedures, in cycle/entry_wired.cpp.
void SingleStringProcedure(Session& s, const device::EntryRow& row,
                           const device::SingleStringParams& p);
void SpeedScanProcedure(Session& s, const device::EntryRow& row, const device::SpeedScanParams& p);
void SpeedSteppingProcedure(Session& s, const device::EntryRow& row,
                            const device::SpeedSteppingParams& p);
void ServiceFunctionProcedure(Session& s, const device::EntryRow& row,
                              const device::ServiceFunctionParams& p);
void BothModeStringProcedure(Session& s, const device::EntryRow& row,
                             const device::BothModeStringParams& p);
void HandshakeProcedure(Session& s, const device::EntryRow& row, const device::HandshakeParams& p);
void ShortStringProcedure(Session& s, const device::EntryRow& row,
                          const device::ShortStringParams& p);
void ModemPreludeProcedure(Session& s, const device::EntryRow& row,
                           const device::ModemPreludeParams& p);
void TripleAttemptProcedure(Session& s, const device::EntryRow& row,
                            const device::TripleAttemptParams& p);
void TesterProcedure(Session& s, const device::EntryRow& row, const device::TesterParams& p);
void CardBusProcedure(Session& s, const device::EntryRow& row, const device::CardBusParams& p);
void MultiSpeedProcedure(Session& s, const device::EntryRow& row,
                         const device::MultiSpeedParams& p);
void HexFrameProcedure(Session& s, const device::EntryRow& row, const device::HexFrameParams& p);
void CharByCharProcedure(Session& s, const device::EntryRow& row,
                         const device::CharByCharParams& p);
void EthernetProcedure(Session& s, const device::EntryRow& row, const device::EthernetParams& p);

// A procedure that is not carried: says so and ends the cycle.
void EntryNotBuilt(Session& s, const device::EntryRow& row);

}  // namespace isp::cycle
