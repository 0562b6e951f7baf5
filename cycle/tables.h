// What the programming cycle does differently per hardware kind and per image layout, as
// constant tables. The cycle looks up a row or tests membership in a set; it never compares
// kinds one by one in its code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "firmware/layouts.h"
#include "link/device_constants.h"

namespace isp::cycle {

// A set of hardware kinds as inclusive ranges.
struct KindRange {
  std::uint8_t first;
  std::uint8_t last;
};

constexpr bool Contains(std::span<const KindRange> set, std::uint8_t kind) {
  for (const auto& r : set)
    if (kind >= r.first && kind <= r.last) return true;
  return false;
}

// clang-format off
// The random pair and its complement go into the image at 0x3FFC.
inline constexpr KindRange kRandomPairKinds[] = {{6, 6}, {57, 57}};
inline constexpr std::size_t kRandomPairOffset = 0x3FFC;
// Entry at the device's own restart, always; and only in FULLAUTO modes.
inline constexpr KindRange kForcedRestartKinds[] = {{68, 75}, {80, 85}, {88, 88}, {97, 97}, {101, 101}};
inline constexpr KindRange kFullAutoRestartKinds[] = {{53, 55}, {79, 79}, {95, 95}};
// Receiver cards on a shared bus: the card address is asked for and shown after "ok".
inline constexpr KindRange kCardAddressKinds[] = {{14, 16}, {20, 20}, {59, 60}};
inline constexpr KindRange kCardBusOkKinds[] = {{14, 16}, {20, 20}};
// "&Direct connection" is offered for the relayed kinds.
inline constexpr KindRange kDirectOptionKinds[] = {{94, 94}, {99, 99}};
// USB devices: no start string; with RestartEntry no ready text either.
inline constexpr KindRange kUsbKinds[] = {{87, 87}, {96, 96}, {98, 98}};
// The ISP module needs new module firmware while its loader is older than kModuleLoaderMin.
inline constexpr KindRange kModuleUpdateKinds[] = {{40, 40}, {42, 42}};
inline constexpr std::string_view kModuleLoaderMin = "109";
inline constexpr std::string_view kModuleResource = "ZANTOR";
inline constexpr std::uint32_t kModuleBlockLength = 32772;
// Every page is sent, blank or not (plus the option-byte layouts).
inline constexpr KindRange kEveryPageKinds[] = {{37, 37}};
// Verification asks with "C" instead of "L".
inline constexpr KindRange kVerifyWithCKinds[] = {{37, 37}};
// Extra commands around erase (0x1D 0x12) and after programming (0x1D 0x00).
inline constexpr KindRange kExtraEraseKinds[] = {{49, 49}, {92, 92}};
// A short pause after the restart command.
inline constexpr KindRange kPauseAfterRestartKinds[] = {{21, 23}, {52, 52}};
// Default settings restored through the new program after an update.
inline constexpr KindRange kDefaultSettingsKinds[] = {{12, 12}, {25, 30}, {33, 34}, {36, 42}, {61, 61}};
inline constexpr std::string_view kDefaultSettingsMinMinor = "09";
// Compatibility rules: a device of kind kCardUpgradeFrom may take a program of kind
// kCardUpgradeTo (not the reverse); checksum-identified boards of kBoardGenerationKind must
// agree in their generation letter; kNoChecksumMixKind never mixes with checksum identities.
inline constexpr std::uint8_t kCardUpgradeFrom = 14;
inline constexpr std::uint8_t kCardUpgradeTo = 15;
inline constexpr std::uint8_t kBoardGenerationKind = 44;
inline constexpr std::uint8_t kNoChecksumMixKind = 45;
// Settings-loss question for this kind when the device runs version 1.00.
inline constexpr KindRange kSettingsLossKinds[] = {{50, 50}};

// Entry prompts.
inline constexpr KindRange kPowerCycleKinds[] = {
    {53, 55}, {63, 64}, {67, 85}, {88, 91}, {93, 95}, {97, 97}, {101, 101}};
struct ServicePrompt {
  KindRange kinds;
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
  KindRange kinds;
  std::string_view line;
  std::array<std::uint8_t, 3> command;
  std::uint16_t baudCode;
};
inline constexpr SpeedSetupRow kSpeedSetup[] = {
    {{21, 21}, "Setting up RS 6400 bps",   {0x3A, 0x00, 0x4E}, 18},
    {{49, 49}, "Setting up RS 19200 bps",  {0x3A, 0x00, 0x1A}, 6},
    {{92, 92}, "Setting up RS 19200 bps",  {0x3A, 0x00, 0x1A}, 6},
    {{52, 52}, "Setting up RS 38400 bps",  {0x3A, 0x00, 0x0D}, 3},
    {{90, 90}, "Setting up RS 115200 bps", {0x3A, 0x0B, 0x08}, 1},
};

// "Increase RS speed" once the version is known.
struct SpeedIncreaseRow {
  KindRange kinds;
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
  firmware::ImageLayout layout;
  bool versionOptionCheck;                 // 0x38 0x56, 0x36 0xAE and the "5" read after the version
  std::optional<std::uint8_t> keyBlockSum; // the 0x28/0x54 key block after the version
  std::uint8_t optionPairs;                // option-byte pairs compared (option-byte layouts)
};
inline constexpr CycleLayoutRow kCycleLayouts[] = {
    {firmware::ImageLayout::Image7000,  true,  std::nullopt, 0},
    {firmware::ImageLayout::Image8000,  false, device::kKeyBlockSum8000, 0},
    {firmware::ImageLayout::ImageE000,  true,  std::nullopt, 0},
    {firmware::ImageLayout::Image10000, false, device::kKeyBlockSum10000, 0},
    {firmware::ImageLayout::Image80000, false, std::nullopt, 0},
    {firmware::ImageLayout::Image1E000, false, std::nullopt, 0},
    {firmware::ImageLayout::Image6300,  false, std::nullopt, 0},
    {firmware::ImageLayout::ImageD680,  false, std::nullopt, 0},
    {firmware::ImageLayout::ImageE700,  false, std::nullopt, 0},
    {firmware::ImageLayout::Image3FF00, false, std::nullopt, 0},
    {firmware::ImageLayout::Image81F00, false, std::nullopt, 0},
    {firmware::ImageLayout::Image2100,  false, std::nullopt, 5},
    {firmware::ImageLayout::Image8820,  false, std::nullopt, 7},
    {firmware::ImageLayout::Image21840, false, std::nullopt, 7},
};
// clang-format on

constexpr const CycleLayoutRow& CycleLayout(firmware::ImageLayout layout) {
  return kCycleLayouts[static_cast<std::size_t>(layout)];
}

static_assert(std::size(kCycleLayouts) == firmware::kLayoutCount);
static_assert(CycleLayout(firmware::ImageLayout::Image21840).layout ==
              firmware::ImageLayout::Image21840);

}  // namespace isp::cycle
