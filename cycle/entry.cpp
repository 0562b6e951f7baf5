// Bringing the device into ISP mode: the common frame around the kind's entry procedure and
// the wait for the loader's ready text.
#include "cycle/entry.h"

#include <array>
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

void RunProcedure(Session& s, const device::EntryRow& row) {
  device::Dispatch<EntryFunction>(kProcedures, row,
                                  [&](auto procedure, const auto& p) { procedure(s, row, p); });
}

void ShowPrompts(Session& s) {
  const auto kind = s.program.hardwareKind;
  if (s.state.restartEntry) {
    s.ui.AMadd(device::Contains(kPowerCycleKinds, kind) ? "Power off and next power on the device"
                                                        : "Waiting for ISP mode");
    return;
  }
  for (const auto& prompt : kServicePrompts)
    if (device::Contains({&prompt.kinds, 1}, kind)) s.ui.AMadd(prompt.text);
  s.ui.AMadd("Starting ISP mode");
}

bool ReadyTextSeen(const device::LayoutInfo& info, const std::string& last) {
  if (info.readyMatch == device::ReadyMatch::Contains)
    return last.find(info.readyText) != std::string::npos;
  return last == info.readyText;
}

// Sends the start string and waits about 1.2 s for the loader's ready text.
bool WaitReadyText(Session& s, bool sendStart) {
  if (sendStart) s.link.LinkSend(Text(device::kStartString), 0);
  const auto& info = device::Info(s.layout);
  s.link.wait.timeoutCounter = 1400;
  std::string last;  // the last nine characters
  std::uint8_t b;
  for (;;) {
    s.link.WaitTick();
    if (RanOut(s) || Stopped(s)) return false;
    if (!s.link.LinkReceive(b)) continue;
    last.push_back(static_cast<char>(b));
    if (last.size() > 9) last.erase(0, 1);
    if (ReadyTextSeen(info, last)) return true;
  }
}

}  // namespace

void EntryNotBuilt(Session& s, const device::EntryRow& row) {
  GiveUp(s, "ISP entry of hardware kind " + std::to_string(row.kind) +
                " is not available in this version; update the device with a newer tool");
}

bool EntryWaitsForPerson(const Session& s) {
  const auto kind = s.program.hardwareKind;
  if (s.state.restartEntry) return true;
  for (const auto& prompt : kServicePrompts)
    if (device::Contains({&prompt.kinds, 1}, kind)) return true;
  return false;
}

bool EnterIspMode(Session& s) {
  SyncLink(s);
  const auto kind = s.program.hardwareKind;
  if (!s.port.RSinit(device::kBaud115200, 'N')) {
    s.ui.AMadd("cannot open " + s.port.SelectedPort + ": " +
               std::string(components::OpenFailureText(s.port.LastOpenFailure())));
    s.ui.AMstatus("error", components::kOutcomeWidth, components::kRedBold);
    s.exitCode = ExitCode::PortNotOpened;
    if (s.modes.fullAutoMode) s.terminateApp = true;
    return false;
  }
  ShowPrompts(s);
  s.exitCode = ExitCode::NoUpdateDecision;
  const device::EntryRow* row = device::FindEntry(kind);
  if (row != nullptr) RunProcedure(s, *row);
  const bool usb = row != nullptr && row->Uses<device::UsbParams>();
  bool ok = !Stopped(s);
  if (ok && !(usb && s.state.restartEntry)) {
    ok = WaitReadyText(s, !usb);
    if (ok) {
      if (device::Contains(device::kCardBusOkKinds, kind) && !s.state.restartEntry)
        s.ui.AMstatus("ok #" + std::to_string(s.state.cardAddressUsed), components::kOutcomeWidth,
                      components::kPlain);
      else
        s.ui.AMstatus("ok", components::kOutcomeWidth, components::kPlain);
    }
    if (ok && usb && row != nullptr) ok = UsbReplug(s, *row);
  }
  if (!ok && s.modes.fullAutoMode) s.terminateApp = true;
  return ok;
}

}  // namespace isp::cycle
