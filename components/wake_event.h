// Ends a port's blocked wait from another thread or from a signal handler: the wait watches
// the event beside its port. Raised before the wait begins, the wait returns at once, so a
// press that lands between a look for it and the sleep is not lost.
#pragma once

#include <atomic>

namespace isp::components {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Safe in a signal handler.
  void Raise() const noexcept;
  // Takes back every raise so far; a raise after it wakes the next wait. Costs no call when
  // nothing was raised.
  void Clear() const noexcept;
  // What a wait polls for input; -1 where the event could not be made.
  int Handle() const { return read_; }

 private:
  int read_ = -1;
  int write_ = -1;
  // Set after each raise's byte is written: Clear drains only then.
  mutable std::atomic<bool> raised_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace isp::components
