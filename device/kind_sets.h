// What sets hardware kinds apart beyond their rows (device/kind_table.h): the thresholds and
// offsets that go with a row's flags, and the catalogue's kinds as a person reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/kind_table.h"

namespace isp::device {

inline constexpr std::size_t kCatalogueKindCount = kKinds.size();
// A row's random pair and its complement go into the image here.
inline constexpr std::size_t kRandomPairOffset = 0x3FFC;

// The catalogue's kinds as a person reads them, "1 to 37, 40 to 42, 44 to 103, 254 or 255",
// with `lastJoin` ("or", "and") before the last.
inline std::string CatalogueKindsText(std::string_view lastJoin) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < kKinds.size();) {
    std::size_t last = i;
    while (last + 1 < kKinds.size() && kKinds[last + 1].kind == kKinds[last].kind + 1) ++last;
    if (last > i + 1) {
      items.push_back(std::to_string(kKinds[i].kind) + " to " + std::to_string(kKinds[last].kind));
    } else {
      for (std::size_t k = i; k <= last; ++k) items.push_back(std::to_string(kKinds[k].kind));
    }
    i = last + 1;
  }
  std::string text = items[0];
  for (std::size_t i = 1; i < items.size(); ++i)
    text += (i + 1 == items.size() ? " " + std::string(lastJoin) + " " : ", ") + items[i];
  return text;
}

// The ISP module of a moduleUpdate row needs new module firmware while its loader is older.
inline constexpr std::string_view kModuleLoaderMin = "109";
// Loaders from this version on answer the 64-byte header read.
inline constexpr std::string_view kHeaderReadLoaderMin = "106";
// The default settings of a defaultSettings row are restored from this minor version on.
inline constexpr std::string_view kDefaultSettingsMinMinor = "09";

}  // namespace isp::device
