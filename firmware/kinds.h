// The catalogue of hardware kinds: codes, names, list texts, caption names and chip notes,
// read from the kinds' rows (device/kind_table.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "device/kind_table.h"

namespace isp::firmware {

using KindRow = device::KindRow;

// The 102 defined kinds in code order (1..37, 40..42, 44..103, 254, 255).
std::span<const KindRow> Kinds();
// The row of a defined kind, or nullptr.
const KindRow* FindKind(std::uint8_t code);
// Caption name of `kind`; "???" for an undefined kind, which is then set to 0.
std::string_view HardwareKindName(std::uint8_t& kind);
// The program-list suffix of a program whose header names `headerKind` ("" for none).
std::string_view ChipNote(std::uint8_t headerKind);

}  // namespace isp::firmware
