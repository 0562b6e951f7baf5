// What the programming cycle does differently per hardware kind and per image layout, as
// constant tables. The cycle looks up a row or tests membership in a set; it never compares
// kinds one by one in its code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "device/layouts.h"
#include "device/device_constants.h"
#include "device/kind_sets.h"

namespace isp::cycle {

// clang-format off
// Entry prompts.
inline constexpr device::KindRange kPowerCycleKinds[] = {
    {53, 55}, {63, 64}, {67, 85}, {88, 91}, {93, 95}, {97, 97}, {101, 101}};
struct ServicePrompt {
  device::KindRange kinds;
  std::string_view text;
};
inline constexpr ServicePrompt kServicePrompts[] = {
    {{2, 2},   "Enter service mode and run service functions  11, 12, 13, 15  in this order"},
    {{45, 45}, "Enter service mode and run service functions  11, 12, 13, 15  in this order"},
    {{4, 4},   "Enter service mode and run service function 244"},
    {{44, 44}, "Enter service mode and run service function 244"},
    {{51, 51}, "Power off and next power on the device"},
    {{53, 55}, "Enter service mode and run service function 09"},
    {{95, 95}, "Enter service mode and run service function 09"},
};

// Link speed set-up right after the loader answered.
struct SpeedSetupRow {
  device::KindRange kinds;
  std::string_view line;
  device::SpeedSetting speed;  // the speed command's arguments
  std::uint16_t baudCode;
};
inline constexpr SpeedSetupRow kSpeedSetup[] = {
    {{21, 21}, "Setting up RS 6400 bps",   device::kSpeedSettings[0], 18},
    {{49, 49}, "Setting up RS 19200 bps",  device::kSpeedSettings[1], 6},
    {{92, 92}, "Setting up RS 19200 bps",  device::kSpeedSettings[1], 6},
    {{52, 52}, "Setting up RS 38400 bps",  device::kSpeedSettings[2], 3},
    {{90, 90}, "Setting up RS 115200 bps", device::kSpeedSettings[3], 1},
};

// "Increase RS speed" once the version is known.
struct SpeedIncreaseRow {
  device::KindRange kinds;
  std::uint16_t speedWord;
  std::uint16_t baudCode;
};
inline constexpr SpeedIncreaseRow kSpeedIncrease[] = {
    {{1, 1}, 0xFFF6, 3},   {{58, 58}, 0xFFF6, 3},
    {{2, 2}, 0xFFF3, 2},   {{11, 11}, 0xFFF3, 2},  {{45, 45}, 0xFFF3, 2},
    {{7, 7}, 0xFFD9, 12},
    {{12, 12}, 0xDD0F, 2}, {{25, 30}, 0xDD0F, 2},  {{33, 34}, 0xDD0F, 2},
    {{36, 37}, 0xDD0F, 2}, {{40, 42}, 0xDD0F, 2},  {{61, 61}, 0xDD0F, 2},
};
inline constexpr std::string_view kSpeedIncreaseLoaderMin = "106";

// What the cycle needs of a layout beyond the layout table itself.
struct CycleLayoutRow {
  device::ImageLayout layout;
  bool versionOptionCheck;                 // 0x38 0x56, 0x36 0xAE and the "5" read after the version
  std::optional<std::uint8_t> keyBlockSum; // the 0x28/0x54 key block after the version
  std::uint8_t optionPairs;                // option-byte pairs compared (option-byte layouts)
};
inline constexpr CycleLayoutRow kCycleLayouts[] = {
    {device::ImageLayout::Image7000,  true,  std::nullopt, 0},
    {device::ImageLayout::Image8000,  false, device::kKeyBlockSum8000, 0},
    {device::ImageLayout::ImageE000,  true,  std::nullopt, 0},
    {device::ImageLayout::Image10000, false, device::kKeyBlockSum10000, 0},
    {device::ImageLayout::Image80000, false, std::nullopt, 0},
    {device::ImageLayout::Image1E000, false, std::nullopt, 0},
    {device::ImageLayout::Image6300,  false, std::nullopt, 0},
    {device::ImageLayout::ImageD680,  false, std::nullopt, 0},
    {device::ImageLayout::ImageE700,  false, std::nullopt, 0},
    {device::ImageLayout::Image3FF00, false, std::nullopt, 0},
    {device::ImageLayout::Image81F00, false, std::nullopt, 0},
    {device::ImageLayout::Image2100,  false, std::nullopt, 5},
    {device::ImageLayout::Image8820,  false, std::nullopt, 7},
    {device::ImageLayout::Image21840, false, std::nullopt, 7},
};
// clang-format on

constexpr const CycleLayoutRow& CycleLayout(device::ImageLayout layout) {
  return kCycleLayouts[static_cast<std::size_t>(layout)];
}

static_assert(std::size(kCycleLayouts) == device::kLayoutCount);
// The speed set-up rows name their settings by position; each must be the speed its line says.
static_assert(device::kSpeedSettings[0].bitsPerSecond == 6400 &&
              device::kSpeedSettings[1].bitsPerSecond == 19200 &&
              device::kSpeedSettings[2].bitsPerSecond == 38400 &&
              device::kSpeedSettings[3].bitsPerSecond == 115200);
static_assert(CycleLayout(device::ImageLayout::Image21840).layout ==
              device::ImageLayout::Image21840);

}  // namespace isp::cycle
