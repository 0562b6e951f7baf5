// The running program's own file, which carries the firmware chain.
#pragma once

#include <string>

namespace isp::components {

// "/proc/self/exe" resolved on Linux, the module file on Windows; empty when the system does
// not tell.
std::string OwnExecutablePath();

}  // namespace isp::components
