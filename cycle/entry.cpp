// Bringing the device into ISP mode: the common frame around the kind's entry procedure and
// the wait for the loader's ready text.
#include "cycle/entry.h"

#include <array>
#include <cstdint>
#include <string>

#include "cycle/entry_wireless.h"
#include "cycle/tables.h"
#include "device/device_constants.h"

namespace isp::cycle {
namespace {

// One function per procedure, in the order of the row's alternatives; the types check it.
constexpr device::ProcedureTable<EntryFunction> kProcedures{
    SingleStringProcedure,   SpeedScanProcedure,  SpeedSteppingProcedure, ServiceFunctionProcedure,
    BothModeStringProcedure, HandshakeProcedure,  ShortStringProcedure,   ModemPreludeProcedure,
    TripleAttemptProcedure,  TesterProcedure,     CardBusProcedure,       MultiSpeedProcedure,
    HexFrameProcedure,       CharByCharProcedure, EthernetProcedure,      KeyExchangeProcedure,
    WirelessProcedure,       RelayProcedure,      UsbProcedure,
};

EntryResult RunProcedure(Session& s, const device::KindRow& row) {
  return device::Dispatch<EntryFunction>(
      kProcedures, row, [&](auto procedure, const auto& p) { return procedure(s, row, p); });
}

void ShowPrompts(Session& s) {
  const auto kind = s.program.hardwareKind;
  if (s.state.restartEntry) {
    s.ui.AMadd(device::RowOf(kind).powerCycle ? "Power off and next power on the device"
                                              : "Waiting for ISP mode");
    return;
  }
  if (const auto prompt = device::RowOf(kind).servicePrompt; !prompt.empty()) s.ui.AMadd(prompt);
  s.ui.AMadd("Starting ISP mode");
}

// Sends the start string and waits about 1.2 s for the loader's ready text.
bool WaitReadyText(Session& s, bool sendStart, bool markCame) {
  if (sendStart) s.link.LinkSend(Text(device::kStartString), 0);
  return AwaitReadyText(s, {.ms = link::kReadyTextMs, .order = link::StepOrder::TickTestRead},
                        markCame);
}

}  // namespace

bool AwaitReadyText(Session& s, const link::WaitPlan& plan, bool markCame) {
  const auto& info = device::Info(s.layout);
  std::string last;  // the last nine characters
  std::int64_t received = 0;
  const bool ready = AwaitByte(s, plan, [&](std::uint8_t b) {
                       ++received;
                       last.push_back(static_cast<char>(b));
                       if (last.size() > 9) last.erase(0, 1);
                       if (info.readyMatch == device::ReadyMatch::Contains)
                         return last.find(info.readyText) != std::string::npos;
                       return last == info.readyText;
                     }) == link::WaitEnd::Matched;
  // Bytes without the text are a damaged answer; none at all is a device that did not answer,
  // unless the loader had just shown its mark: it was there and listening, and the line took
  // the start string or the text.
  auto& line = s.link.line;
  const auto& wait = s.link.wait;
  if (!wait.stoppedByUser && !wait.portLost) {
    ++line.readyTexts;
    if (!ready && (received > 0 || markCame)) {
      ++line.readyTextsDamaged;
      ++line.repliesDamaged;
      line.bytesGarbled += received;
    }
  }
  return ready;
}

bool EntryWaitsForPerson(const Session& s) {
  const auto kind = s.program.hardwareKind;
  if (s.state.restartEntry) return true;
  return !device::RowOf(kind).servicePrompt.empty();
}

bool EnterIspMode(Session& s) {
  s.state.stage = CycleStage::Entry;
  SyncLink(s);
  const auto kind = s.program.hardwareKind;
  if (!s.port.RSinit(device::kBaud115200, 'N')) {
    s.state.endReason = EndReason::PortNotOpened;
    s.state.endText = "cannot open " + s.port.SelectedPort + ": " +
                      std::string(components::OpenFailureText(s.port.LastOpenFailure()));
    s.ui.AMadd(s.state.endText);
    s.ui.AMstatus("error", components::kOutcomeWidth, components::kRedBold);
    s.exitCode = ExitCode::PortNotOpened;
    if (s.modes.fullAutoMode) s.terminateApp = true;
    return false;
  }
  ShowPrompts(s);
  const std::int64_t drainedBefore = s.port.BytesDrained();
  s.exitCode = ExitCode::NoUpdateDecision;
  const device::KindRow* row = device::FindKind(kind);
  auto result = EntryResult::Undecided;
  if (row != nullptr) result = RunProcedure(s, *row);
  const bool usb = row != nullptr && row->Uses<device::UsbParams>();
  bool ok = result != EntryResult::Failed && !Stopped(s);
  if (ok && !(usb && s.state.restartEntry)) {
    ok = WaitReadyText(s, !usb, result == EntryResult::Entered);
    if (ok) {
      if (row->cardAddressAfterOk && !s.state.restartEntry)
        s.ui.AMstatus("ok #" + std::to_string(s.state.cardAddressUsed), components::kOutcomeWidth,
                      components::kPlain);
      else
        s.ui.AMstatus("ok", components::kOutcomeWidth, components::kPlain);
    }
    if (ok && usb && row != nullptr) ok = UsbReplug(s, *row);
  }
  s.link.line.entryStrayBytes += s.port.BytesDrained() - drainedBefore;
  // The action decides whether this ends the application: a chain may have another program
  // to try first.
  if (!ok && s.modes.fullAutoMode) s.state.entryFailedUnattended = true;
  return ok;
}

}  // namespace isp::cycle
