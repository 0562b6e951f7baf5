// Radio-button captions of the port list, with their keyboard accelerators.
#pragma once

#include <string>
#include <vector>

#include "components/serial_port.h"

namespace isp::app {

// Each of the sorted names gets an accelerator on the first digit it holds that no earlier
// name took; the ten digits are used once each.
std::vector<std::string> PortCaptions(const std::vector<std::string>& sortedNames);
// The captions of the port buttons: "&none" for the empty name, then PortCaptions.
std::vector<std::string> ButtonCaptions(const std::vector<components::PortButton>& buttons);

}  // namespace isp::app
