// Which ISP entry procedure each hardware kind uses, with its arguments. The tool runs the
// procedure; the device simulator answers it. Kinds without a row run no procedure yet.
#pragma once

#include <cstdint>
#include <optional>

namespace isp::device {

enum class EntryProcedure : std::uint8_t {
  None,
  // Open `code`, drain 100, wake-up, entry string + speed pair; with RestartEntry open
  // `restartCode` and send nothing. Then drain 0 and the mark wait.
  SingleString,
  // Six tries at 19200, 9600, 4800 bit/s (twice), optionally with the pause byte.
  SpeedScan,
};

struct EntryRow {
  std::uint8_t kind;
  EntryProcedure procedure;
  std::uint16_t code;         // baud code of the entry string
  std::uint16_t restartCode;  // baud code with RestartEntry
  std::uint16_t speedWord;    // LinkSpeedWord sent as the speed pair
  bool drainAfterRestartOpen = false;  // with RestartEntry also drain 100 after opening
  bool reopenBeforeMark = false;       // without RestartEntry reopen at `code` before the mark wait
  bool appendKindByte = false;         // entry string is followed by the kind byte (47, 48)
  bool pauseMode = false;              // SpeedScan: the pause byte instead of the speed pair
};

// clang-format off
inline constexpr EntryRow kEntryTable[] = {
  {1,   EntryProcedure::SingleString, 24, 12, 0xFFB2, true},
  {58,  EntryProcedure::SingleString, 24, 12, 0xFFB2, true},
  {5,   EntryProcedure::SingleString, 6,  12, 0xFFEC},
  {9,   EntryProcedure::SingleString, 24, 12, 0xFFB2},
  {13,  EntryProcedure::SingleString, 6,  6,  0xFFD9},
  {18,  EntryProcedure::SingleString, 2,  6,  0xFFF3, false, true},
  {47,  EntryProcedure::SingleString, 6,  12, 0xFFEC, false, false, true},
  {48,  EntryProcedure::SingleString, 6,  12, 0xFFEC, false, false, true},
  {66,  EntryProcedure::SingleString, 3,  12, 0xFFF6, true},
  // Kinds 254 and 255 open the same speed in both modes.
  {254, EntryProcedure::SingleString, 6,  6,  0xFFD9},
  {255, EntryProcedure::SingleString, 12, 12, 0xFFD9},
  {12,  EntryProcedure::SpeedScan, 0, 6, 0},
  {25,  EntryProcedure::SpeedScan, 0, 6, 0},
  {26,  EntryProcedure::SpeedScan, 0, 6, 0},
  {27,  EntryProcedure::SpeedScan, 0, 6, 0},
  {28,  EntryProcedure::SpeedScan, 0, 6, 0},
  {29,  EntryProcedure::SpeedScan, 0, 6, 0},
  {30,  EntryProcedure::SpeedScan, 0, 6, 0},
  {33,  EntryProcedure::SpeedScan, 0, 6, 0},
  {34,  EntryProcedure::SpeedScan, 0, 6, 0},
  {36,  EntryProcedure::SpeedScan, 0, 6, 0},
  {37,  EntryProcedure::SpeedScan, 0, 6, 0, false, false, false, true},
  {40,  EntryProcedure::SpeedScan, 0, 6, 0},
  {41,  EntryProcedure::SpeedScan, 0, 6, 0},
  {42,  EntryProcedure::SpeedScan, 0, 6, 0},
  {61,  EntryProcedure::SpeedScan, 0, 6, 0},
};
// clang-format on

constexpr const EntryRow* FindEntry(std::uint8_t kind) {
  for (const auto& row : kEntryTable)
    if (row.kind == kind) return &row;
  return nullptr;
}

// SpeedScan attempt settings: speed word, pause byte p and baud code of attempt 0..5.
struct ScanStep {
  std::uint16_t speedWord;
  std::uint8_t pause;
  std::uint16_t code;
};
inline constexpr ScanStep kScanSteps[6] = {
    {0x9832, 0, 6}, {0x3066, 3, 12}, {0x9832, 3, 24}, {0x9832, 0, 6}, {0x3066, 12, 12}, {0x9832, 12, 24},
};

}  // namespace isp::device
