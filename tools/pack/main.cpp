/*
 * Answers --version when it is the sole argument; other command lines go to RunPack, whose result
 * becomes the exit code.
 */
#include <iostream>
#include <string_view>

#include "tools/pack/pack.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "isp-pack " << ISP_VERSION << '\n';
    return 0;
  }
  return isp::tools::pack::RunPack(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                   std::cerr);
}
