// Ends a port's blocked wait from another thread or from a signal handler: the wait watches
// the event beside its port. Raised before the wait begins, the wait returns at once, so a
// press that lands between a look for it and the sleep is not lost.
#pragma once

namespace isp::components {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Safe in a signal handler.
  void Raise() const noexcept;
  // Takes back every raise so far; a raise after it wakes the next wait.
  void Clear() const noexcept;
  // What a wait polls for input; -1 where the event could not be made.
  int Handle() const { return read_; }
  int RaiseHandle() const { return write_; }

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace isp::components
