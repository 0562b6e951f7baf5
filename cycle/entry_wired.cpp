// The entry procedures of the wired devices.
#include <chrono>
#include <string>

#include "cycle/entry.h"
#include "device/device_constants.h"

namespace isp::cycle {

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes EntryString(std::uint8_t kind) {
  return Text(device::EntryStringOf(kind));
}

void AppendSpeedPair(Bytes& data, std::uint16_t word) {
  data.push_back(static_cast<std::uint8_t>(word));
  data.push_back(static_cast<std::uint8_t>(word >> 8));
}

void SleepMs(Session& s, std::uint32_t ms) {
  s.clock.Sleep(std::chrono::milliseconds(ms));
}

std::uint32_t OpenEndedCounter(const Session& s) {
  return s.modes.autoMode ? s.bounds.entryWaitMs : 0;
}

void ReportOpenEndedWait(Session& s) {
  if (s.modes.autoMode && Stopped(s) && !s.link.wait.stoppedByUser)
    GiveUp(s, "ISP mode not entered within " + std::to_string(s.bounds.entryWaitMs / 1000) + " s");
}

bool WaitForMark(Session& s, std::uint32_t counterMs) {
  const bool openEnded = counterMs == 0;
  s.link.wait.timeoutCounter = openEnded ? OpenEndedCounter(s) : counterMs;
  std::uint8_t b;
  for (;;) {
    s.link.WaitTick();
    if (s.link.LinkReceive(b) && b == kIspMark) return true;
    if (Stopped(s)) break;
  }
  if (openEnded) ReportOpenEndedWait(s);
  return false;
}

bool MarkWait(Session& s, std::uint32_t timeoutMs) {
  return WaitForMark(s, s.state.restartEntry ? 0 : timeoutMs);
}

void SingleStringProcedure(Session& s, const device::EntryRow& row) {
  const auto& p = row.singleString;
  auto& port = s.port;
  if (!s.state.restartEntry) {
    s.state.linkSpeedWord = p.speedWord;
    port.RSinit(p.code, 'N');
    port.RSclear(100);
    s.link.SendWakePattern();
    Bytes data = EntryString(row.kind);
    if (p.appendKindByte) data.push_back(row.kind);
    AppendSpeedPair(data, p.speedWord);
    s.link.LinkSend(data, 0);
    if (p.reopenBeforeMark) port.RSinit(p.code, 'N');
  } else {
    port.RSinit(p.restartCode, 'N');
    if (p.drainAfterRestartOpen) port.RSclear(100);
  }
  port.RSclear(0);
  MarkWait(s);
}

void SpeedScanProcedure(Session& s, const device::EntryRow& row) {
  const bool pauseMode = row.speedScan.pauseMode;
  const Bytes entry = EntryString(row.kind);
  auto& port = s.port;
  auto& wait = s.link.wait;
  for (int attempt = 0;; ++attempt) {
    if (s.state.restartEntry) {
      port.RSinit(device::kBaud19200, 'N');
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
          port.RSinit(device::kBaud19200, 'N');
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

void SpeedSteppingProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void ServiceFunctionProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void BothModeStringProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void HandshakeProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void ShortStringProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void ModemPreludeProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void TripleAttemptProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void TesterProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void CardBusProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void MultiSpeedEntry(Session& s, std::span<const std::uint8_t>, const device::MultiSpeedParams&) {
  GiveUp(s, "ISP entry at several speeds is not available in this version");
}
void MultiSpeedProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void HexFrameProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void CharByCharProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void EthernetProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}

}  // namespace isp::cycle
