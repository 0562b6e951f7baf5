// What sets hardware kinds apart, as sets of kinds. The cycle tests membership; it never
// compares kinds one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace isp::device {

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
// Every kind of the catalogue.
inline constexpr KindRange kCatalogueKinds[] = {{1, 37}, {40, 42}, {44, 103}, {254, 255}};
inline constexpr std::size_t kCatalogueKindCount = 102;
// The random pair and its complement go into the image at 0x3FFC.
inline constexpr KindRange kRandomPairKinds[] = {{6, 6}, {57, 57}};
inline constexpr std::size_t kRandomPairOffset = 0x3FFC;
// The catalogue's kinds as a person reads them, "1 to 37, 40 to 42, 44 to 103, 254 or 255",
// with `lastJoin` ("or", "and") before the last.
inline std::string CatalogueKindsText(std::string_view lastJoin) {
  std::string items[2 * std::size(kCatalogueKinds)];
  std::size_t n = 0;
  for (const auto& r : kCatalogueKinds) {
    if (r.last > r.first + 1) {
      items[n++] = std::to_string(r.first) + " to " + std::to_string(r.last);
      continue;
    }
    items[n++] = std::to_string(r.first);
    if (r.last != r.first) items[n++] = std::to_string(r.last);
  }
  std::string text = items[0];
  for (std::size_t i = 1; i < n; ++i)
    text += (i + 1 == n ? " " + std::string(lastJoin) + " " : ", ") + items[i];
  return text;
}

// Entry at the device's own restart, always; and only in FULLAUTO modes.
inline constexpr KindRange kForcedRestartKinds[] = {{68, 75}, {80, 85}, {88, 88}, {97, 97}, {101, 101}};
inline constexpr KindRange kFullAutoRestartKinds[] = {{53, 55}, {79, 79}, {95, 95}};
// Receiver cards whose card address is shown after "ok" (the card-bus rows of
// device/entry_table.h are the ones whose address is asked for).
inline constexpr KindRange kCardBusOkKinds[] = {{14, 16}, {20, 20}};
// "&Direct connection" is offered for the relayed kinds.
inline constexpr KindRange kDirectOptionKinds[] = {{94, 94}, {99, 99}};
// The ISP module needs new module firmware while its loader is older than kModuleLoaderMin.
inline constexpr KindRange kModuleUpdateKinds[] = {{40, 40}, {42, 42}};
inline constexpr std::string_view kModuleLoaderMin = "109";
// Loaders from this version on answer the 64-byte header read.
inline constexpr std::string_view kHeaderReadLoaderMin = "106";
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
// clang-format on

}  // namespace isp::device
