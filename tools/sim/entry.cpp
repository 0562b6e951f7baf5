// The device side of the wired entries.
#include "tools/sim/entry.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "components/serial_port.h"
#include "device/device_constants.h"
#include "tools/sim/device.h"

namespace isp::tools::sim {

LineSetting LineOf(std::uint16_t baudCode, char parity) {
  return {device::BaudBitsPerSecond(baudCode), parity == 'E' || parity == 'e' ? 'E' : 'N'};
}

std::uint8_t ReadAs(std::uint8_t byte, LineSetting sender, LineSetting receiver) {
  if (sender == receiver) return byte;
  return static_cast<std::uint8_t>((byte ^ 0x5A) | 0x80);
}

void Keep(std::vector<std::uint8_t>& window, std::uint8_t byte, std::size_t keep) {
  window.push_back(byte);
  if (window.size() > keep) window.erase(window.begin(), window.end() - keep);
}

bool EndsWith(const std::vector<std::uint8_t>& window, const std::vector<std::uint8_t>& tail) {
  return window.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), window.end() - static_cast<long>(tail.size()));
}

namespace {

// The application needs a moment to hand over to its loader before the "?" leaves; an
// immediate mark would fall into the tool's drain after the entry string.
constexpr std::uint32_t kLoaderStartMs = 30;
// Loaders entered in pause mode answer at 19200 bit/s after the tool has switched to it.
constexpr std::uint32_t kPauseModeLoaderBps = 19200;
constexpr std::uint32_t kPauseModeStartMs = 120;
constexpr std::uint32_t kDefaultScanBps = 19200;

std::vector<std::uint8_t> WakeAnd(std::string_view text) {
  std::vector<std::uint8_t> want(device::kWakePattern.begin(), device::kWakePattern.end());
  want.insert(want.end(), text.begin(), text.end());
  return want;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

// Keeps what the application reads of `byte` and tells whether its window now holds `want`
// followed by `trail` further bytes (the speed pair or the pause byte).
bool Heard(EntryDevice& dev, std::uint8_t byte, LineSetting sent, LineSetting listening,
           const std::vector<std::uint8_t>& want, std::size_t trail) {
  auto& window = dev.Entry().window;
  Keep(window, ReadAs(byte, sent, listening), want.size() + trail);
  return window.size() == want.size() + trail &&
         std::equal(want.begin(), want.end(), window.begin());
}

LineSetting PowerUpAt(std::uint16_t code) {
  return LineOf(code);
}

// --- Single string -------------------------------------------------------------------------

LineSetting SingleApplication(const DeviceConfig& c, const device::EntryRow& row) {
  if (c.applicationBitsPerSecond != 0) return {c.applicationBitsPerSecond, 'N'};
  return LineOf(row.singleString.code);
}
LineSetting SinglePowerUp(const device::EntryRow& row) {
  return PowerUpAt(row.singleString.restartCode);
}
bool SingleByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  auto want = WakeAnd(device::EntryStringOf(row.kind));
  if (row.singleString.appendKindByte) want.push_back(row.kind);
  const auto app = SingleApplication(dev.Config(), row);
  if (!Heard(dev, byte, line, app, want, 2)) return false;
  dev.Note("entry string of kind " + std::to_string(row.kind) + " at " + std::to_string(app.bps) +
           " bit/s, speed pair " + Hex(std::span(dev.Entry().window).last(2)));
  dev.Entry().window.clear();
  dev.StartLoader(app.bps, kLoaderStartMs, false);
  return true;
}

// --- Speed scan ----------------------------------------------------------------------------

LineSetting ScanApplication(const DeviceConfig& c, const device::EntryRow&) {
  return {c.applicationBitsPerSecond != 0 ? c.applicationBitsPerSecond : kDefaultScanBps, 'N'};
}
LineSetting ScanPowerUp(const device::EntryRow&) {
  return PowerUpAt(device::kBaud19200);
}
bool ScanByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const bool pause = row.speedScan.pauseMode;
  const auto app = ScanApplication(dev.Config(), row);
  if (!Heard(dev, byte, line, app, WakeAnd(device::EntryStringOf(row.kind)), pause ? 1 : 2))
    return false;
  const auto tail = std::span(dev.Entry().window).last(pause ? 1 : 2);
  dev.Note("entry string of kind " + std::to_string(row.kind) + " at " + std::to_string(app.bps) +
           " bit/s, " + (pause ? "pause byte " : "speed pair ") + Hex(tail));
  const bool pauseByte = pause && tail[0] != 0;
  dev.Entry().window.clear();
  dev.StartLoader(pause ? kPauseModeLoaderBps : app.bps,
                  pauseByte ? kPauseModeStartMs : kLoaderStartMs, false);
  return true;
}

// --- Not carried yet -------------------------------------------------------------------------

bool NoEntry(EntryDevice&, std::uint8_t, LineSetting) {
  return false;
}
LineSetting Fast(const DeviceConfig&, const device::EntryRow&) {
  return LineOf(device::kBaud115200);
}
LineSetting FastPowerUp(const device::EntryRow&) {
  return LineOf(device::kBaud115200);
}

constexpr EntrySide StandIn(device::EntryProcedure p) {
  return {.procedure = p,
          .byte = NoEntry,
          .applicationLine = Fast,
          .powerUpLine = FastPowerUp,
          .standIn = true};
}

using P = device::EntryProcedure;

const EntrySide kSingleStringSide = {.procedure = P::SingleString,
                                     .byte = SingleByte,
                                     .applicationLine = SingleApplication,
                                     .powerUpLine = SinglePowerUp};
const EntrySide kSpeedScanSide = {.procedure = P::SpeedScan,
                                  .byte = ScanByte,
                                  .applicationLine = ScanApplication,
                                  .powerUpLine = ScanPowerUp};
const EntrySide kSpeedSteppingSide = StandIn(P::SpeedStepping);
const EntrySide kServiceFunctionSide = StandIn(P::ServiceFunction);
const EntrySide kBothModeStringSide = StandIn(P::BothModeString);
const EntrySide kHandshakeSide = StandIn(P::Handshake);
const EntrySide kShortStringSide = StandIn(P::ShortString);
const EntrySide kModemPreludeSide = StandIn(P::ModemPrelude);
const EntrySide kTripleAttemptSide = StandIn(P::TripleAttempt);
const EntrySide kTesterSide = StandIn(P::Tester);
const EntrySide kCardBusSide = StandIn(P::CardBus);
const EntrySide kMultiSpeedSide = StandIn(P::MultiSpeed);
const EntrySide kHexFrameSide = StandIn(P::HexFrame);
const EntrySide kCharByCharSide = StandIn(P::CharByChar);
const EntrySide kEthernetSide = StandIn(P::Ethernet);

const EntrySide* const kSides[] = {
    &kSingleStringSide,   &kSpeedScanSide,  &kSpeedSteppingSide, &kServiceFunctionSide,
    &kBothModeStringSide, &kHandshakeSide,  &kShortStringSide,   &kModemPreludeSide,
    &kTripleAttemptSide,  &kTesterSide,     &kCardBusSide,       &kMultiSpeedSide,
    &kHexFrameSide,       &kCharByCharSide, &kEthernetSide,      &kKeyExchangeSide,
    &kWirelessSide,       &kRelaySide,      &kUsbSide,
};
static_assert(std::size(kSides) == device::kEntryProcedureCount);

}  // namespace

const EntrySide& SideOf(device::EntryProcedure procedure) {
  return *kSides[static_cast<std::size_t>(procedure)];
}

}  // namespace isp::tools::sim
