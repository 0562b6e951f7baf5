// The hardware kind catalogue.
#include "firmware/kinds.h"

#include <array>

#include "device/kind_sets.h"

namespace isp::firmware {
namespace {

// code, name, list text, caption name, program-list chip note
// clang-format off
constexpr KindRow kKindRows[] = {
    {1, "LCD keypad 1", "LCD keypad 1", "LCD keypad 1", ""},
    {2, "Control panel 2", "Control panel 2", "Control panel 2", ""},
    {3, "Trunking card 3", "Trunking card 3", "Trunking card 3", ""},
    {4, "Panel board 4 (revisions 1 to 3)", "Panel board 4 (revisions 1 to 3)", "Panel board 4 (revisions 1 to 3)", ""},
    {5, "Tester 5", "Tester 5", "Tester 5", ""},
    {6, "Synoptic board 6", "Synoptic board 6", "Synoptic board 6", ""},
    {7, "LCD keypad 7", "LCD keypad 7", "LCD keypad 7", ""},
    {8, "Trunking controller 8", "Trunking controller 8", "Trunking controller 8", ""},
    {9, "LCD keypad 9", "LCD keypad 9", "LCD keypad 9", ""},
    {10, "Splitter 10", "Splitter 10", "Splitter 10", ""},
    {11, "ISDN module 11", "ISDN module 11", "ISDN module 11", ""},
    {12, "GSM module 12 (GM47)", "GSM module 12 (GM47)", "GSM module 12 (GM47)", ""},
    {13, "Detector tester 13", "Detector tester 13", "Detector tester 13", ""},
    {14, "Receiver card 14", "Receiver card 14", "Receiver card 14", ""},
    {15, "Receiver card 15", "Receiver card 15", "Receiver card 15", ""},
    {16, "Trunking card 16", "Trunking card 16", "Trunking card 16", ""},
    {17, "Tester 17", "Tester 17", "Tester 17", ""},
    {18, "Tester 18", "Tester 18", "Tester 18", ""},
    {19, "LCD keypad 19", "LCD keypad 19", "LCD keypad 19", ""},
    {20, "Receiver card 20 (SIA)", "Receiver card 20 (SIA)", "Receiver card 20 (SIA)", ""},
    {21, "LCD keypad 21", "LCD keypad 21", "LCD keypad 21", ""},
    {22, "LCD keypad 22", "LCD keypad 22", "LCD keypad 22", ""},
    {23, "LED keypad 23", "LED keypad 23", "LED keypad 23", ""},
    {24, "Telephone module 24", "Telephone module 24", "Telephone module 24", ""},
    {25, "GSM module 25 (GM47)", "GSM module 25 (GM47)", "GSM module 25 (GM47)", ""},
    {26, "GSM module 26 (GS64)", "GSM module 26 (GS64)", "GSM module 26 (GS64)", ""},
    {27, "GSM module 27 (SIM300)", "GSM module 27 (SIM300)", "GSM module 27 (SIM300)", ""},
    {28, "GSM module 28 (Enabler-II G)", "GSM module 28 (Enabler-II G)", "GSM module 28 (Enabler-II G)", ""},
    {29, "GSM module 29 (LEON-G100)", "GSM module 29 (LEON-G100)", "GSM module 29 (LEON-G100)", ""},
    {30, "GSM module 30 (LEON-G100)", "GSM module 30 (LEON-G100)", "GSM module 30 (LEON-G100)", ""},
    {31, "Tester 31", "Tester 31", "Tester 31", ""},
    {32, "Tester 32", "Tester 32", "Tester 32", ""},
    {33, "GSM module 33 (SIM300)", "GSM module 33 (SIM300)", "GSM module 33 (SIM300)", ""},
    {34, "GSM module 34 (Enabler-II G)", "GSM module 34 (Enabler-II G)", "GSM module 34 (Enabler-II G)", ""},
    {35, "Keypad 35", "Keypad 35", "Keypad 35", ""},
    {36, "GSM module 36 (GM47, W78E365)", "GSM module 36 (GM47, W78E365)", "GSM module 25 (GM47)", " (W78E365)"},
    {37, "GSM module 37 (LEON-G100)", "GSM module 37 (LEON-G100)", "GSM module 37 (LEON-G100)", ""},
    {40, "GSM module 40 (SIM300)", "GSM module 40 (SIM300)", "GSM module 40 (SIM300)", ""},
    {41, "GSM module 41 (Enabler-II G)", "GSM module 41 (Enabler-II G)", "GSM module 41 (Enabler-II G)", ""},
    {42, "GSM module 42 (LEON)", "GSM module 42 (LEON)", "GSM module 42 (LEON)", ""},
    {44, "Panel board 44 (revision 4)", "Panel board 44 (revision 4)", "Panel board 44 (revision 4)", ""},
    {45, "Panel board 45 (revision 5)", "Panel board 45 (revision 5)", "Panel board 45 (revision 5)", ""},
    {46, "Two-channel oscilloscope 46", "Two-channel oscilloscope 46", "Two-channel oscilloscope 46", ""},
    {47, "Tester 47", "Tester 47", "Tester 47", ""},
    {48, "Tester 48", "Tester 48", "Tester 48", ""},
    {49, "Serial interface module 49", "Serial interface module 49", "Serial interface module 49", ""},
    {50, "Ethernet module 50", "Ethernet module 50", "Ethernet module 50", ""},
    {51, "Control panel 51", "Control panel 51", "Control panel 51", ""},
    {52, "LCD keypad 52", "LCD keypad 52", "LCD keypad 52", ""},
    {53, "Control panel 53", "Control panel 53", "Control panel 53", ""},
    {54, "Control panel 54", "Control panel 54", "Control panel 54", ""},
    {55, "Control panel 55", "Control panel 55", "Control panel 55", ""},
    {56, "LCD keypad 56 (W78E365)", "LCD keypad 56 (W78E365)", "LCD keypad 19", " (W78E365)"},
    {57, "Synoptic board 57 (W78E365)", "Synoptic board 57 (W78E365)", "Synoptic board 6", " (W78E365)"},
    {58, "LCD keypad 58 (W78E365)", "LCD keypad 58 (W78E365)", "LCD keypad 1", " (W78E365)"},
    {59, "Receiver card 59", "Receiver card 14", "Receiver card 14", ""},
    {60, "Receiver card 60", "Receiver card 15", "Receiver card 15", ""},
    {61, "GSM module 61 (SIM300, W78E365)", "GSM module 61 (SIM300, W78E365)", "GSM module 27 (SIM300)", " (W78E365)"},
    {62, "Ethernet module 62", "Ethernet module 62", "Ethernet module 62", ""},
    {63, "Interface module 63", "Interface module 63", "Interface module 63", ""},
    {64, "Monitoring station 64", "Monitoring station 64", "Monitoring station 64", ""},
    {65, "Dialer 65", "Dialer 65", "Dialer 65", ""},
    {66, "LCD terminal 66", "LCD terminal 66", "LCD terminal 66", ""},
    {67, "Transmitter module 67 (STM8S105/205/207)", "Transmitter module 67 (STM8S105/205/207)", "Transmitter module 67", " (STM8S105)"},
    {68, "Station 68", "Station 68", "Station 68", ""},
    {69, "Station 69", "Station 69", "Station 69", ""},
    {70, "Station 70", "Station 70", "Station 70", ""},
    {71, "Station 71", "Station 71", "Station 71", ""},
    {72, "Control panel for station 68", "Control panel for station 68", "Control panel for station 68", ""},
    {73, "Control panel for station 69", "Control panel for station 69", "Control panel for station 69", ""},
    {74, "Control panel for station 70", "Control panel for station 70", "Control panel for station 70", ""},
    {75, "Control panel for station 71", "Control panel for station 71", "Control panel for station 71", ""},
    {76, "GPRS module 76", "GPRS module 76", "GPRS module 76", ""},
    {77, "GPRS module 77", "GPRS module 77", "GPRS module 77", ""},
    {78, "Control panel 78", "Control panel 78", "Control panel 78", ""},
    {79, "Radio repeater 79", "Radio repeater 79", "Radio repeater 79", ""},
    {80, "Expander module 80", "Expander module 80", "Expander module 80", ""},
    {81, "Keypad 81", "Keypad 81", "Keypad 81", ""},
    {82, "Keypad 82", "Keypad 82", "Keypad 82", ""},
    {83, "Expander module 83", "Expander module 83", "Expander module 83", ""},
    {84, "Radio tester 84", "Radio tester 84", "Radio tester 84", ""},
    {85, "Indoor siren 85", "Indoor siren 85", "Indoor siren 85", ""},
    {86, "Telephone module 86 (W78E365)", "Telephone module 86 (W78E365)", "Telephone module 24", " (W78E365)"},
    {87, "Voice module 87 (board revision 1.1)", "Voice module 87 (board revision 1.1)", "Voice module 87 (board revision 1.1)", ""},
    {88, "Wireless 230V AC controller 88", "Wireless 230V AC controller 88", "Wireless 230V AC controller 88", ""},
    {89, "Transmitter module 89 (STM8S103)", "Transmitter module 89 (STM8S103)", "Transmitter module 67", " (STM8S103)"},
    {90, "Wireless LCD keypad 90", "Wireless LCD keypad 90", "Wireless LCD keypad 90", ""},
    {91, "Wireless controller module 91", "Wireless controller module 91", "Wireless controller module 91", ""},
    {92, "KNX module 92", "KNX module 92", "KNX module 92", ""},
    {93, "LCD keypad 93 (STM8S105)", "LCD keypad 93 (STM8S105)", "LCD keypad 21", ""},
    {94, "Wireless module 94", "Wireless module 94", "Wireless module 94", ""},
    {95, "Wireless control panel 95", "Wireless control panel 95", "Wireless control panel 95", ""},
    {96, "Wireless voice module 96", "Wireless voice module 96", "Wireless voice module 96", ""},
    {97, "Device 97", "Device 97", "Device 97", ""},
    {98, "Voice module 98", "Voice module 98", "Voice module 98", ""},
    {99, "Wireless Ethernet/GSM module 99", "Wireless Ethernet/GSM module 99", "Wireless Ethernet/GSM module 99", ""},
    {100, "GPRS/Ethernet module 100", "GPRS/Ethernet module 100", "GPRS/Ethernet module 100", ""},
    {101, "Interface module 101", "Interface module 101", "Interface module 101", ""},
    {102, "Ethernet module 102", "Ethernet module 102", "Ethernet module 102", ""},
    {103, "Keypad 103", "Keypad 103", "Keypad 103", ""},
    {254, "Other 24MHz device", "Other 24MHz device", "Other 24MHz device", ""},
    {255, "Other 12MHz device", "Other 12MHz device", "Other 12MHz device", ""},
};
// clang-format on
// The names cover exactly the kinds the device tables know.
constexpr bool SameKindsAsTheDevices() {
  for (const auto& row : kKindRows)
    if (!device::Contains(device::kCatalogueKinds, row.code)) return false;
  return std::size(kKindRows) == device::kCatalogueKindCount;
}
static_assert(SameKindsAsTheDevices(),
              "the catalogue and device/kind_sets.h disagree on the kinds");

constexpr bool InCodeOrder() {
  for (std::size_t i = 1; i < std::size(kKindRows); ++i)
    if (kKindRows[i - 1].code >= kKindRows[i].code) return false;
  return true;
}
static_assert(InCodeOrder());

// The 256-entry lookup: index of the row of each kind byte, or -1.
constexpr std::array<std::int16_t, 256> MakeIndex() {
  std::array<std::int16_t, 256> index{};
  for (auto& i : index) i = -1;
  for (std::size_t i = 0; i < std::size(kKindRows); ++i)
    index[kKindRows[i].code] = static_cast<std::int16_t>(i);
  return index;
}
constexpr std::array<std::int16_t, 256> kIndex = MakeIndex();

}  // namespace

std::span<const KindRow> Kinds() {
  return kKindRows;
}

const KindRow* FindKind(std::uint8_t code) {
  const std::int16_t i = kIndex[code];
  return i < 0 ? nullptr : &kKindRows[i];
}

std::string_view HardwareKindName(std::uint8_t& kind) {
  if (const KindRow* row = FindKind(kind)) return row->caption;
  kind = 0;
  return "???";
}

std::string_view ChipNote(std::uint8_t headerKind) {
  const KindRow* row = FindKind(headerKind);
  return row ? row->chipNote : std::string_view{};
}

}  // namespace isp::firmware
