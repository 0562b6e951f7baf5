// What the programming cycle does differently per image layout, as a constant table. What it
// does differently per hardware kind stands in the kind's row (device/kind_table.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "device/device_constants.h"
#include "device/kind_sets.h"
#include "device/kind_table.h"
#include "device/layouts.h"

namespace isp::cycle {

// clang-format off
// "Increase RS speed" (a kind row's speedIncrease) from this loader version on.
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
static_assert(CycleLayout(device::ImageLayout::Image21840).layout ==
              device::ImageLayout::Image21840);

}  // namespace isp::cycle
