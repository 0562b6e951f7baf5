#include "app/window_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "components/own_path.h"

namespace isp::app {

RunWindowFunction LoadWindowModule(std::string& error) {
  std::vector<std::string> candidates;
  const std::string own = components::OwnExecutablePath();
  if (!own.empty())
    candidates.push_back((std::filesystem::path(own).parent_path() / kWindowModuleName).string());
#ifdef ISP_WINDOW_MODULE
  candidates.push_back(ISP_WINDOW_MODULE);
#endif
  error = "no " + std::string(kWindowModuleName) + " next to the program";
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    // Kept for the life of the process: the window runs until the program ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      error = path + ": " + (why ? why : "cannot be loaded");
      continue;
    }
    if (void* symbol = ::dlsym(module, kRunWindowSymbol))
      return reinterpret_cast<RunWindowFunction>(symbol);
    error = path + ": not a window module of this program";
  }
  return nullptr;
}

}  // namespace isp::app
