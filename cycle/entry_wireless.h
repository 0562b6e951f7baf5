// ISP entry of the wireless, relay and USB devices and of the key-exchange kinds.
#pragma once

#include "cycle/entry.h"

namespace isp::cycle {

EntryResult KeyExchangeProcedure(Session& s, const device::KindRow& row,
                          const device::KeyExchangeParams& p);
EntryResult WirelessProcedure(Session& s, const device::KindRow& row, const device::WirelessParams& p);
EntryResult RelayProcedure(Session& s, const device::KindRow& row, const device::RelayParams& p);
EntryResult UsbProcedure(Session& s, const device::KindRow& row, const device::UsbParams& p);
// After the ready text of a USB kind without RestartEntry: the device drops off the bus and
// comes back under the same name. False when it did not (the cycle ends).
bool UsbReplug(Session& s, const device::KindRow& row);

// The loader announces itself, takes the tool's key offer and answers with the key the link
// uses from then on; then its ISP mark. Leaves CipherOn set with that key.
EntryResult KeyExchangeEntry(Session& s, const device::KeyExchangeCall& call);

}  // namespace isp::cycle
