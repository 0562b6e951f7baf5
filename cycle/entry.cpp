// Bringing the device into ISP mode: the common frame around the kind's entry procedure, the
// procedures themselves and the wait for the loader's ready text.
#include <string>

#include "cycle/session.h"
#include "cycle/steps.h"
#include "cycle/tables.h"
#include "device/device_constants.h"
#include "device/entry_table.h"

namespace isp::cycle {
namespace {

constexpr std::uint8_t kIspMark = '?';

Bytes EntryString(std::uint8_t kind) {
  const auto text = device::EntryStringOf(kind);
  return Bytes(text.begin(), text.end());
}

void AppendSpeedPair(Bytes& data, std::uint16_t word) {
  data.push_back(static_cast<std::uint8_t>(word));
  data.push_back(static_cast<std::uint8_t>(word >> 8));
}

// Counter for a wait that has no time-out: none interactively, the entry bound unattended.
std::uint32_t OpenEndedCounter(const Session& s) {
  return s.modes.autoMode ? s.bounds.entryWaitMs : 0;
}

void ReportOpenEndedWait(Session& s) {
  if (s.modes.autoMode && Stopped(s) && !s.link.wait.stoppedByUser)
    GiveUp(s, "ISP mode not entered within " + std::to_string(s.bounds.entryWaitMs / 1000) + " s");
}

// Mark wait: until the ISP mark or a stop. The counter that runs out sets the stop.
bool MarkWait(Session& s, std::uint32_t timeoutMs) {
  const bool openEnded = s.state.restartEntry;
  s.link.wait.timeoutCounter = openEnded ? OpenEndedCounter(s) : timeoutMs;
  std::uint8_t b;
  for (;;) {
    s.link.WaitTick();
    if (s.link.LinkReceive(b) && b == kIspMark) return true;
    if (Stopped(s)) break;
  }
  if (openEnded) ReportOpenEndedWait(s);
  return false;
}

void SingleStringEntry(Session& s, const device::EntryRow& row) {
  auto& port = s.port;
  if (!s.state.restartEntry) {
    s.state.linkSpeedWord = row.speedWord;
    port.RSinit(row.code, 'N');
    port.RSclear(100);
    s.link.SendWakePattern();
    Bytes data = EntryString(row.kind);
    if (row.appendKindByte) data.push_back(row.kind);
    AppendSpeedPair(data, row.speedWord);
    s.link.LinkSend(data, 0);
    if (row.reopenBeforeMark) port.RSinit(row.code, 'N');
  } else {
    port.RSinit(row.restartCode, 'N');
    if (row.drainAfterRestartOpen) port.RSclear(100);
  }
  port.RSclear(0);
  MarkWait(s, 1200);
}

void SpeedScanEntry(Session& s, const Bytes& entry, bool pauseMode) {
  auto& port = s.port;
  auto& wait = s.link.wait;
  for (int attempt = 0;; ++attempt) {
    if (s.state.restartEntry) {
      port.RSinit(6, 'N');
      wait.timeoutCounter = OpenEndedCounter(s);
    } else {
      const auto& step = device::kScanSteps[attempt];
      s.state.linkSpeedWord = step.speedWord;
      port.RSinit(step.code, 'N');
      port.RSclear(60);
      s.link.SendWakePattern();
      Bytes data = entry;
      std::uint32_t timeout = 1200;
      if (pauseMode) {
        data.push_back(step.pause);
        s.link.LinkSend(data, static_cast<std::uint16_t>(20 * step.pause));
        timeout = 150u * step.pause + 500u;
        if (step.pause != 0) {
          port.RSclear(60);
          port.RSinit(6, 'N');
        }
      } else {
        AppendSpeedPair(data, step.speedWord);
        s.link.LinkSend(data, 0);
      }
      wait.timeoutCounter = timeout;
    }
    bool mark = false;
    std::uint8_t b;
    do {
      s.link.WaitTick();
      if (s.link.LinkReceive(b) && b == kIspMark) mark = true;
    } while (!mark && !wait.stopRequested && (s.state.restartEntry || wait.timeoutCounter >= 100));
    if (s.state.restartEntry) ReportOpenEndedWait(s);
    if (mark || wait.stopRequested || s.state.restartEntry || attempt + 1 > 5) return;
  }
}

void RunEntryProcedure(Session& s) {
  const auto kind = s.program.hardwareKind;
  const device::EntryRow* row = device::FindEntry(kind);
  if (row == nullptr) return;  // the ready-text wait then fails
  switch (row->procedure) {
    case device::EntryProcedure::SingleString:
      SingleStringEntry(s, *row);
      break;
    case device::EntryProcedure::SpeedScan:
      SpeedScanEntry(s, EntryString(kind), row->pauseMode);
      break;
    case device::EntryProcedure::None:
      break;
  }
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
  if (sendStart) {
    const auto start = device::kStartString;
    s.link.LinkSend(Bytes(start.begin(), start.end()), 0);
  }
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

bool EnterIspMode(Session& s) {
  SyncLink(s);
  const auto kind = s.program.hardwareKind;
  if (!s.port.RSinit(1, 'N')) {
    s.ui.AMadd("cannot open " + s.port.SelectedPort + ": " +
               std::string(components::OpenFailureText(s.port.LastOpenFailure())));
    s.ui.AMstatus("error", components::kOutcomeWidth, components::kRedBold);
    s.exitCode = ExitCode::PortNotOpened;
    if (s.modes.fullAutoMode) s.terminateApp = true;
    return false;
  }
  ShowPrompts(s);
  s.exitCode = ExitCode::NoUpdateDecision;
  RunEntryProcedure(s);
  const bool usb = device::Contains(device::kUsbKinds, kind);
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
  }
  if (!ok && s.modes.fullAutoMode) s.terminateApp = true;
  return ok;
}

}  // namespace isp::cycle
