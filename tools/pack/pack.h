// isp-pack: the program that builds, lists, extracts and strips the firmware chain appended
// to the tool (or to any file). The command line is parsed here so that the tests can run
// every command in-process; main.cpp only forwards argv.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace isp::tools::pack {

// Runs one isp-pack command line (without the program name). Normal output goes to `out`,
// messages about problems to `err`. Returns the exit code: 0 success, 1 error, 2 usage.
int RunPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace isp::tools::pack
