// The catalogue of hardware kinds: codes, names, list texts, caption names and chip notes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace isp::firmware {

struct KindRow {
  std::uint8_t code;
  std::string_view name;      // shown to the user
  std::string_view listText;  // choose-device list
  std::string_view caption;   // main-window caption and program list
  std::string_view chipNote;  // appended to the program-list entry ("" for none)
};

// The 102 defined kinds in code order (1..37, 40..42, 44..103, 254, 255).
std::span<const KindRow> Kinds();
// The row of a defined kind, or nullptr.
const KindRow* FindKind(std::uint8_t code);
// Caption name of `kind`; "???" for an undefined kind, which is then set to 0.
std::string_view HardwareKindName(std::uint8_t& kind);
// The program-list suffix of a program whose header names `headerKind` ("" for none).
std::string_view ChipNote(std::uint8_t headerKind);

}  // namespace isp::firmware
