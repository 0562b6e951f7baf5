#include "cycle/entry_wireless.h"

namespace isp::cycle {

void KeyExchangeProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void WirelessProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void RelayProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
void UsbProcedure(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
}
bool UsbReplug(Session& s, const device::EntryRow& row) {
  EntryNotBuilt(s, row);
  return false;
}

}  // namespace isp::cycle
