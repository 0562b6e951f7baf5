// The ISP entry procedure of each hardware kind stands in its row (device/kind_table.h); this
// file adds what the procedures share. The tool runs a procedure; the device simulator answers it.
#pragma once

#include <cstdint>

#include "device/baud_codes.h"
#include "device/kind_table.h"

namespace isp::device {

// SpeedScan attempt settings: speed word, pause byte p and baud code of attempt 0..5.
struct ScanStep {
  std::uint16_t speedWord;
  std::uint8_t pause;
  std::uint16_t code;
};
inline constexpr ScanStep kScanSteps[6] = {
    {0x9832, 0, kBaud19200}, {0x3066, 3, kBaud9600},  {0x9832, 3, kBaud4800},
    {0x9832, 0, kBaud19200}, {0x3066, 12, kBaud9600}, {0x9832, 12, kBaud4800},
};

}  // namespace isp::device
