// Links the Windows path of OwnExecutablePath on its own: it must need no <windows.h> library.
#include "firmware/container.h"

int main() {
  return isp::firmware::OwnExecutablePath().empty();
}
