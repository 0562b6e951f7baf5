// The device side of the wireless, relay, USB and key-exchange entries.
#include "tools/sim/device.h"
#include "tools/sim/entry.h"

namespace isp::tools::sim {
namespace {

LineSetting Fast(const DeviceConfig&, const device::EntryRow&) {
  return LineOf(device::kBaud115200);
}
LineSetting FastPowerUp(const device::EntryRow&) {
  return LineOf(device::kBaud115200);
}
bool NoEntry(EntryDevice&, std::uint8_t, LineSetting) {
  return false;
}

}  // namespace

const EntrySide kKeyExchangeSide = {.procedure = device::EntryProcedure::KeyExchange,
                                    .byte = NoEntry,
                                    .applicationLine = Fast,
                                    .powerUpLine = FastPowerUp,
                                    .standIn = true};
const EntrySide kWirelessSide = {.procedure = device::EntryProcedure::Wireless,
                                 .byte = NoEntry,
                                 .applicationLine = Fast,
                                 .powerUpLine = FastPowerUp,
                                 .standIn = true};
const EntrySide kRelaySide = {.procedure = device::EntryProcedure::Relay,
                              .byte = NoEntry,
                              .applicationLine = Fast,
                              .powerUpLine = FastPowerUp,
                              .standIn = true};
const EntrySide kUsbSide = {.procedure = device::EntryProcedure::Usb,
                            .byte = NoEntry,
                            .applicationLine = Fast,
                            .powerUpLine = FastPowerUp,
                            .standIn = true};

}  // namespace isp::tools::sim
