// The table of compiled-in "DATA" resources. The build generates its definition from the
// resources registered with isp_add_data_resource() (firmware/CMakeLists.txt); FindResource
// (container.h) is the way to read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace isp::firmware::detail {

struct ResourceEntry {
  std::string_view name;
  std::span<const std::uint8_t> data;
};

// Defined in the generated resources.cpp of the build tree.
std::span<const ResourceEntry> ResourceTable();

}  // namespace isp::firmware::detail
