#include "app/hidden_passwords.h"

#include <string_view>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "app/records.h"

namespace isp::app {

void HidePasswords(int argc, char** argv, bool postgres) {
  bool found = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    const std::size_t offset = argument.starts_with("--record=") ? 9 : 0;
    if (!argument.substr(offset).starts_with("postgres")) continue;
    for (const auto& [at, size] : PasswordSpans(argument.substr(offset))) {
      for (std::size_t k = 0; k < size; ++k) argv[i][offset + at + k] = '*';
      found = found || size > 0;
    }
  }
  if (!found && !postgres) return;
#ifndef _WIN32
  // A core dump would hold the password in clear; so would a debugger attached by the same
  // user, which a process that is not dumpable refuses.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#endif
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace isp::app
