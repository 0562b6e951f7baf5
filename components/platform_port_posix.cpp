/*
 * Builds the termios backend, attaches the wake event before handing ownership to the caller, and
 * leaves port identity to PortIdentity().
 */
#include "components/platform_port.h"
#include "components/posix_port.h"

namespace isp::components {

std::unique_ptr<PortBackend> MakePlatformPortBackend(PortWarning warning, const WakeEvent* wake) {
  auto backend = std::make_unique<PosixPortBackend>(std::move(warning));
  backend->SetWake(wake);
  return backend;
}

std::string PlatformPortIdentity(const std::string& name) {
  return PortIdentity(name);
}

}  // namespace isp::components
