// What the person at the device should do while a stage waits for them: the console prints
// it as a note, the window shows it in its status bar.
#pragma once

#include <string_view>

namespace isp::app {

struct StageHint {
  std::string_view line;
  std::string_view hint;
};
inline constexpr StageHint kStageHints[] = {
    {"Starting ISP mode",
     "the device is asked to restart into its loader; it must be powered and connected. If it "
     "does not answer, reset it or switch it off and on"},
    {"Waiting for ISP mode", "reset the device or switch it off and on now"},
};

// The hint for a stage line; empty when the stage needs nobody at the device.
constexpr std::string_view StageHintFor(std::string_view line) {
  for (const StageHint& row : kStageHints)
    if (row.line == line) return row.hint;
  return {};
}

}  // namespace isp::app
