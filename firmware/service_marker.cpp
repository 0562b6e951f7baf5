// The installed service marker: path and text are build settings (CMake cache variables
// ISP_MARKER_PATH and ISP_MARKER_TEXT), never read from the environment.
#include "firmware/program.h"

#ifndef ISP_MARKER_PATH
#error "ISP_MARKER_PATH must be defined by the build (firmware/CMakeLists.txt)"
#endif
#ifndef ISP_MARKER_TEXT
#error "ISP_MARKER_TEXT must be defined by the build (firmware/CMakeLists.txt)"
#endif

namespace isp::firmware {

ServiceMarker ServiceMarker::Installed() {
  return ServiceMarker{ISP_MARKER_PATH, ISP_MARKER_TEXT};
}

}  // namespace isp::firmware
