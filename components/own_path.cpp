/*
 * Asks the system for the path of the running executable and returns an empty string on failure.
 */
#include <filesystem>
#include <system_error>

#include "components/own_path.h"

#ifdef _WIN32
// The one system call needed, declared here so that the core includes no system header.
extern "C" __declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module,
                                                                            char* filename,
                                                                            unsigned long size);
#endif

namespace isp::components {

std::string OwnExecutablePath() {
#ifdef _WIN32
  std::string path(32768, '\0');
  const unsigned long n =
      GetModuleFileNameA(nullptr, path.data(), static_cast<unsigned long>(path.size()));
  // The count excludes the terminating null, so a full buffer means the path was cut short; a
  // truncated path is refused like a failed call.
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return path;
#else
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The error_code overload reports an unreadable link here instead of throwing.
  return error ? std::string() : path.string();
#endif
}

}  // namespace isp::components
