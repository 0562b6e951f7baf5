// Millisecond time source of the core. The programs use the steady clock; tests use a fake
// clock whose time moves only when the code under test sleeps or waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace isp::components {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps at 2^32 like a system tick count.
  virtual std::uint32_t TickMs() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::uint32_t TickMs() override;
  void Sleep(std::chrono::milliseconds duration) override;
};

}  // namespace isp::components
