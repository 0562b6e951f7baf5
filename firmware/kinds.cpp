// The hardware kind catalogue.
#include "firmware/kinds.h"

namespace isp::firmware {

// Serves lookups in the device kind table and supplies fallbacks for undefined codes.
std::span<const KindRow> Kinds() {
  return device::kKinds;
}

const KindRow* FindKind(std::uint8_t code) {
  return device::FindKind(code);
}

std::string_view HardwareKindName(std::uint8_t& kind) {
  if (const KindRow* row = FindKind(kind)) return row->caption;
  // The caller's variable is overwritten, so FinishLoad is left with kind 0 here.
  kind = 0;
  return "???";
}

std::string_view ChipNote(std::uint8_t headerKind) {
  const KindRow* row = FindKind(headerKind);
  return row ? row->chipNote : std::string_view{};
}

}  // namespace isp::firmware
