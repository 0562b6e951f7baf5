// Run under Wine by the end-to-end test: what the Windows build sees of the machine, one fact a
// line, for the script to compare with the Wine set-up it made.
//   port_probe NAME...  ->  "port COMn" per listed port (sorted), "exists NAME yes|no" per
//                           argument, "self PATH"
#include <iostream>

#include "components/own_path.h"
#include "components/platform_port.h"

int main(int argc, char** argv) {
  using namespace isp::components;
  const auto backend = MakePlatformPortBackend({});
  for (const std::string& name : SortPortNames(backend->PortNames()))
    std::cout << "port " << name << '\n';
  for (int i = 1; i < argc; ++i)
    std::cout << "exists " << argv[i] << ' ' << (backend->PortExists(argv[i]) ? "yes" : "no")
              << '\n';
  std::cout << "self " << OwnExecutablePath() << '\n';
  return 0;
}
