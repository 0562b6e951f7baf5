// The serial port backend of the system the tool is built for: termios on POSIX systems, the
// Win32 communications API on Windows. The build links exactly one definition.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "components/serial_port.h"
#include "components/wake_event.h"

namespace isp::components {

// `warning` receives notes for the person (a speed the driver refuses); may be empty. The
// port's waits also end when `wake` is raised, where the system lets a wait watch it.
using PortWarning = std::function<void(std::string_view)>;
std::unique_ptr<PortBackend> MakePlatformPortBackend(PortWarning warning,
                                                     const WakeEvent* wake = nullptr);
// What names the device behind a port name, so that two spellings of one port count as one.
std::string PlatformPortIdentity(const std::string& name);

}  // namespace isp::components
