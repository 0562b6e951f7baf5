/*
 * Reads the monotonic clock as a 32-bit millisecond count, and sleeps the calling thread only when
 * the duration is positive.
 */
#include "components/clock.h"

#include <thread>

namespace isp::components {

std::uint32_t SteadyClock::TickMs() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SteadyClock::Sleep(std::chrono::milliseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

}  // namespace isp::components
