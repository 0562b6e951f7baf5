// ISP entry of the wireless, relay and USB devices and of the key-exchange kinds.
#pragma once

#include "cycle/entry.h"

namespace isp::cycle {

void KeyExchangeProcedure(Session& s, const device::EntryRow& row);
void WirelessProcedure(Session& s, const device::EntryRow& row);
void RelayProcedure(Session& s, const device::EntryRow& row);
void UsbProcedure(Session& s, const device::EntryRow& row);
// After the ready text of a USB kind without RestartEntry: the device drops off the bus and
// comes back under the same name. False when it did not (the cycle ends).
bool UsbReplug(Session& s, const device::EntryRow& row);

}  // namespace isp::cycle
