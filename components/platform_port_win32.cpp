#include "components/platform_port.h"
#include "components/win32_port.h"

namespace isp::components {

// The Win32 calls give nothing to warn about: a setting the driver refuses is not reported.
std::unique_ptr<PortBackend> MakePlatformPortBackend(PortWarning) {
  return std::make_unique<Win32PortBackend>();
}

}  // namespace isp::components
