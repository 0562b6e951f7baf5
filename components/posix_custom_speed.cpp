// Kept apart from the termios code: <asm/termbits.h> clashes with <termios.h>.
#include <cstdint>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace isp::components {

bool SetCustomSpeed(int fd, std::uint32_t bitsPerSecond) {
#if defined(__linux__) && defined(BOTHER)
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = bitsPerSecond;
  t.c_ospeed = bitsPerSecond;
  return ::ioctl(fd, TCSETS2, &t) == 0;
#else
  (void)fd;
  (void)bitsPerSecond;
  return false;
#endif
}

}  // namespace isp::components
