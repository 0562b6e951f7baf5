#include "components/wake_event.h"

#include <fcntl.h>
#include <unistd.h>

namespace isp::components {

WakeEvent::WakeEvent() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  for (const int fd : ends) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  read_ = ends[0];
  write_ = ends[1];
}

WakeEvent::~WakeEvent() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

void WakeEvent::Raise() const noexcept {
  if (write_ < 0) return;
  const char one = 1;
  // A full pipe already wakes every wait: a lost byte changes nothing.
  [[maybe_unused]] const auto written = ::write(write_, &one, 1);
  // After the byte: a Clear that sees the flag finds the byte to drain. A Clear between the
  // two leaves the byte for one early wake, whose Clear then drains it.
  raised_.store(true, std::memory_order_release);
}

void WakeEvent::Clear() const noexcept {
  if (read_ < 0 || !raised_.exchange(false, std::memory_order_acquire)) return;
  char drained[64];
  while (::read(read_, drained, sizeof drained) > 0) {
  }
}

}  // namespace isp::components
