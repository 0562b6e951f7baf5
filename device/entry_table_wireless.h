// Entry rows and parameters of the wireless, relay and USB devices, and of the kinds that
// agree a link key before their loader answers. Included by device/entry_table.h only.
#pragma once

#include <cstdint>

#include "device/entry_procedures.h"

namespace isp::device {

struct KeyExchangeParams {
  std::uint16_t directCode = 0;
  std::uint16_t exchangeCode = 0;
};

struct WirelessParams {
  std::uint16_t code = 0;
};

struct RelayParams {
  std::uint16_t code = 0;
};

struct UsbParams {
  std::uint16_t code = 0;
};

}  // namespace isp::device

#define ISP_DEVICE_WIRELESS_PARAMS_DECLARED
#include "device/entry_row.h"

namespace isp::device {

// Whether a wireless row sends its kind's entry string.
constexpr bool WirelessNeedsEntryString(const EntryRow&) {
  return false;
}

// clang-format off
inline constexpr EntryRow kWirelessEntryTable[] = {
    {.kind = 51,  .procedure = EntryProcedure::KeyExchange},
    {.kind = 63,  .procedure = EntryProcedure::KeyExchange},
    {.kind = 64,  .procedure = EntryProcedure::KeyExchange},
    {.kind = 53,  .procedure = EntryProcedure::Wireless},
    {.kind = 54,  .procedure = EntryProcedure::Wireless},
    {.kind = 55,  .procedure = EntryProcedure::Wireless},
    {.kind = 67,  .procedure = EntryProcedure::Wireless},
    {.kind = 68,  .procedure = EntryProcedure::Wireless},
    {.kind = 69,  .procedure = EntryProcedure::Wireless},
    {.kind = 70,  .procedure = EntryProcedure::Wireless},
    {.kind = 71,  .procedure = EntryProcedure::Wireless},
    {.kind = 72,  .procedure = EntryProcedure::Wireless},
    {.kind = 73,  .procedure = EntryProcedure::Wireless},
    {.kind = 74,  .procedure = EntryProcedure::Wireless},
    {.kind = 75,  .procedure = EntryProcedure::Wireless},
    {.kind = 76,  .procedure = EntryProcedure::Wireless},
    {.kind = 77,  .procedure = EntryProcedure::Wireless},
    {.kind = 78,  .procedure = EntryProcedure::Wireless},
    {.kind = 79,  .procedure = EntryProcedure::Wireless},
    {.kind = 80,  .procedure = EntryProcedure::Wireless},
    {.kind = 81,  .procedure = EntryProcedure::Wireless},
    {.kind = 82,  .procedure = EntryProcedure::Wireless},
    {.kind = 83,  .procedure = EntryProcedure::Wireless},
    {.kind = 84,  .procedure = EntryProcedure::Wireless},
    {.kind = 85,  .procedure = EntryProcedure::Wireless},
    {.kind = 88,  .procedure = EntryProcedure::Wireless},
    {.kind = 89,  .procedure = EntryProcedure::Wireless},
    {.kind = 90,  .procedure = EntryProcedure::Wireless},
    {.kind = 91,  .procedure = EntryProcedure::Wireless},
    {.kind = 93,  .procedure = EntryProcedure::Wireless},
    {.kind = 94,  .procedure = EntryProcedure::Wireless},
    {.kind = 95,  .procedure = EntryProcedure::Wireless},
    {.kind = 97,  .procedure = EntryProcedure::Wireless},
    {.kind = 101, .procedure = EntryProcedure::Wireless},
    {.kind = 99,  .procedure = EntryProcedure::Relay},
    {.kind = 87,  .procedure = EntryProcedure::Usb},
    {.kind = 96,  .procedure = EntryProcedure::Usb},
    {.kind = 98,  .procedure = EntryProcedure::Usb},
};
// clang-format on

}  // namespace isp::device
