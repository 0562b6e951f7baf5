// A clock whose time moves only when the code under test sleeps, when a fake port waits, or
// when the test advances it. Keeps every wait loop deterministic and instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "components/clock.h"

namespace isp::testing {

class FakeClock final : public components::Clock {
 public:
  explicit FakeClock(std::uint64_t startMs = 1000) : nowMs_(startMs) {}

  std::uint32_t TickMs() override {
    ++tickReads;
    return static_cast<std::uint32_t>(nowMs_);
  }
  void Sleep(std::chrono::milliseconds duration) override {
    ++sleeps;
    sleptMs += static_cast<std::uint64_t>(duration.count());
    Advance(static_cast<std::uint64_t>(duration.count()));
  }

  void Advance(std::uint64_t ms) {
    nowMs_ += ms;
    if (onAdvance) onAdvance(nowMs_);
  }
  std::uint64_t NowMs() const { return nowMs_; }

  std::uint64_t tickReads = 0;
  std::uint64_t sleeps = 0;
  std::uint64_t sleptMs = 0;
  // Called after every move of time, e.g. to press Stop at a given moment.
  std::function<void(std::uint64_t nowMs)> onAdvance;

 private:
  std::uint64_t nowMs_;
};

}  // namespace isp::testing
