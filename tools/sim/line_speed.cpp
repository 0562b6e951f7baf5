// Kept apart from the termios code: <asm/termbits.h> clashes with <termios.h>.
#include <cstdint>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace isp::tools::sim {

// The output speed the far end of the line last set, in bit/s; 0 when it cannot be read.
// Termios requests on a pseudo-terminal master act on its slave, so the master tells.
std::uint32_t LineSpeed(int fd) {
#if defined(__linux__)
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
#else
  (void)fd;
  return 0;
#endif
}

// The parity the far end last set: 'E', 'O' or 'N'.
char LineParity(int fd) {
#if defined(__linux__)
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0 || (t.c_cflag & PARENB) == 0) return 'N';
  return (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
#else
  (void)fd;
  return 'N';
#endif
}

}  // namespace isp::tools::sim
