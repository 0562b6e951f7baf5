#include "components/platform_port.h"
#include "components/win32_port.h"

namespace isp::components {

// The Win32 calls give nothing to warn about: a setting the driver refuses is not reported.
// A press reaches a Windows wait when it next looks (every 50 ms): there is no wake to watch.
std::unique_ptr<PortBackend> MakePlatformPortBackend(PortWarning, const WakeEvent*) {
  return std::make_unique<Win32PortBackend>();
}

// Device names are not case-sensitive, and "\\.\COM3" is COM3.
std::string PlatformPortIdentity(const std::string& name) {
  std::string_view bare = name;
  if (bare.starts_with("\\\\.\\")) bare.remove_prefix(4);
  std::string identity(bare);
  for (char& c : identity)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return identity;
}

}  // namespace isp::components
