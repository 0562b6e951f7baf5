#include "app/window_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "components/own_path.h"

namespace isp::app {

namespace {

// Why a module there must not run, or empty: a file or folder that another user owns or may
// write could hold their code, which would run as the user of this program.
std::string Untrusted(const std::filesystem::path& module) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(module, ec);
  if (ec) return module.string() + ": " + ec.message();
  for (const auto& path : {file, file.parent_path()}) {
    struct stat about {};
    if (::stat(path.c_str(), &about) != 0) return path.string() + ": " + std::strerror(errno);
    if (about.st_uid != 0 && about.st_uid != ::geteuid())
      return path.string() + " belongs to another user";
    if ((about.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return path.string() + " can be written by other users";
  }
  return {};
}

}  // namespace

RunWindowFunction LoadWindowModule(std::string& error) {
  // Beside the program (an installed or copied tool), then the installed library folder;
  // never a folder named at build time elsewhere, which another user may be able to make.
  std::vector<std::filesystem::path> candidates;
  const std::string own = components::OwnExecutablePath();
  if (!own.empty())
    candidates.push_back(std::filesystem::path(own).parent_path() / kWindowModuleName);
#ifdef ISP_WINDOW_MODULE_DIR
  candidates.push_back(std::filesystem::path(ISP_WINDOW_MODULE_DIR) / kWindowModuleName);
#endif
  error = "no " + std::string(kWindowModuleName) + " next to the program";
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    if (const std::string why = Untrusted(path); !why.empty()) {
      error = "not loaded: " + why +
              "; let only root or this user own and write the module and its folder";
      continue;
    }
    // Kept for the life of the process: the window runs until the program ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      error = path.string() + ": " + (why ? why : "cannot be loaded");
      continue;
    }
    if (void* symbol = ::dlsym(module, kRunWindowSymbol))
      return reinterpret_cast<RunWindowFunction>(symbol);
    error = path.string() + ": not a window module of this program";
  }
  return nullptr;
}

}  // namespace isp::app
