// Links the Windows path of OwnExecutablePath on its own: it must need no <windows.h> library.
#include "components/own_path.h"

int main() {
  return isp::components::OwnExecutablePath().empty();
}
