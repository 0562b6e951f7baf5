#include <iostream>

#include "tools/pack/pack.h"

int main(int argc, char** argv) {
  return isp::tools::pack::RunPack(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                   std::cerr);
}
