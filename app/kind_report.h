// What the tool knows of a hardware kind and will do with it (isp --kind N), as a person reads
// it or as one JSON object.
#pragma once

#include <string>

#include "device/kind_table.h"

namespace isp::app {

std::string KindReportText(const device::KindRow& row);
std::string KindReportJson(const device::KindRow& row);

}  // namespace isp::app
