// A serial port backend for tests: records every open, close, write and modem-line call with
// the speed and parity in force, and delivers input fed by the test or by a device callback,
// each byte at a given fake time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "components/serial_port.h"
#include "tests/support/fake_clock.h"

namespace isp::testing {

class FakePortBackend final : public components::PortBackend {
 public:
  enum class EventKind { Open, OpenFailed, Close, Write, Dtr, Rts };
  struct Event {
    EventKind kind = EventKind::Open;
    std::uint64_t timeMs = 0;
    std::string name;                 // Open, OpenFailed
    std::uint32_t bps = 0;            // speed in force (Open: requested)
    char parity = 'N';                // parity in force, normalised to 'E', 'O' or 'N'
    std::vector<std::uint8_t> bytes;  // Write
    bool on = false;                  // Dtr, Rts
  };
  struct WriteRecord {
    std::vector<std::uint8_t> bytes;
    std::uint32_t bps = 0;
    char parity = 'N';
    std::uint64_t timeMs = 0;
  };
  // Called for every write; may queue replies with Feed().
  using Device = std::function<void(std::span<const std::uint8_t> written, std::uint32_t bps)>;

  explicit FakePortBackend(FakeClock& clock) : clock_(clock) {}

  // --- Set-up by the test ---
  std::vector<std::string> portNames;  // what PortNames() lists
  std::set<std::string> failingPorts;  // names whose Open fails
  components::OpenFailure failure = components::OpenFailure::NoSuchDevice;  // and why
  bool onlyListedPortsOpen = false;  // when set, unlisted names fail to open too
  Device device;
  // Called after every successful open with the speed and parity in force.
  std::function<void(std::uint32_t bps, char parity)> onOpen;
  bool cts = false;

  // Queues bytes that become readable `delayMs` fake milliseconds from now.
  void Feed(std::span<const std::uint8_t> bytes, std::uint64_t delayMs = 0) {
    const std::uint64_t due = clock_.NowMs() + delayMs;
    // After every byte due no later, before any due later: the order a line keeps.
    const auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                                     [](std::uint64_t d, const Pending& p) { return d < p.due; });
    std::vector<Pending> added;
    added.reserve(bytes.size());
    for (std::uint8_t b : bytes) added.push_back({due, b});
    pending_.insert(at, added.begin(), added.end());
  }
  void Feed(std::initializer_list<std::uint8_t> bytes, std::uint64_t delayMs = 0) {
    Feed(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), delayMs);
  }
  // The device end goes away: the port reads as closed from now on.
  void Vanish() {
    open_ = false;
    input_.clear();
  }

  // --- What the code under test did ---
  std::vector<Event> events;
  std::vector<WriteRecord> writes;
  std::uint64_t waitCalls = 0;
  // The fake clock's time at which what was written has crossed the wire (0: nothing known).
  std::uint64_t outputDoneMs = 0;
  std::uint64_t bytesWaitingCalls = 0;
  bool dtr = false;
  bool rts = false;

  // All bytes written, in order.
  std::vector<std::uint8_t> Written() const {
    std::vector<std::uint8_t> all;
    for (const auto& w : writes) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    return all;
  }
  std::size_t Count(EventKind kind) const {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [kind](const Event& e) { return e.kind == kind; }));
  }
  std::uint32_t Bps() const { return bps_; }
  char Parity() const { return parity_; }
  std::string OpenName() const { return name_; }

  // The device goes away (cable pulled, hang-up): the port reads as closed from now on.
  void Unplug() { open_ = false; }

  // --- PortBackend ---
  bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) override {
    const bool listed = std::find(portNames.begin(), portNames.end(), name) != portNames.end();
    if (name.empty() || bitsPerSecond == 0 || failingPorts.count(name) != 0 ||
        (onlyListedPortsOpen && !listed)) {
      events.push_back(MakeEvent(EventKind::OpenFailed, name, bitsPerSecond));
      return false;
    }
    open_ = true;
    name_ = name;
    bps_ = bitsPerSecond;
    parity_ = NormalParity(parity);
    input_.clear();
    // Bytes the device sent while the port was closed are lost.
    const std::uint64_t now = clock_.NowMs();
    std::erase_if(pending_, [now](const Pending& p) { return p.due <= now; });
    dtr = rts = false;
    events.push_back(MakeEvent(EventKind::Open, name, bps_));
    if (onOpen) onOpen(bps_, parity_);
    return true;
  }
  void Close() override {
    if (!open_) return;
    open_ = false;
    input_.clear();
    events.push_back(MakeEvent(EventKind::Close, name_, bps_));
  }
  bool IsOpen() const override { return open_; }
  components::OpenFailure LastOpenFailure() const override { return failure; }
  std::size_t BytesWaiting() override {
    ++bytesWaitingCalls;
    if (!open_) return 0;
    Deliver();
    return input_.size();
  }
  std::size_t Read(std::span<std::uint8_t> into) override {
    if (!open_) return 0;
    Deliver();
    std::size_t n = 0;
    while (n < into.size() && !input_.empty()) {
      into[n++] = input_.front();
      input_.pop_front();
    }
    return n;
  }
  void Write(std::span<const std::uint8_t> bytes) override {
    if (!open_) return;
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    events.push_back(MakeEvent(EventKind::Write, name_, bps_));
    events.back().bytes = copy;
    writes.push_back({copy, bps_, parity_, clock_.NowMs()});
    if (device) device(bytes, bps_);
  }
  void SetDtr(bool on) override {
    dtr = on;
    events.push_back(MakeEvent(EventKind::Dtr, name_, bps_));
    events.back().on = on;
  }
  void SetRts(bool on) override {
    rts = on;
    events.push_back(MakeEvent(EventKind::Rts, name_, bps_));
    events.back().on = on;
  }
  bool Cts() override { return cts; }
  bool WaitReadable(std::chrono::milliseconds limit) override {
    ++waitCalls;
    if (!open_) return false;
    Deliver();
    if (!input_.empty()) return true;
    // Time passes in small steps, so whatever runs on the clock (a simulated device's timers)
    // sees it as it would in real time, however long the wait. With nothing on the clock it
    // jumps to the next byte due or the wait's end: a fuzzer's minutes of silence cost nothing.
    auto left = static_cast<std::uint64_t>(std::max<long long>(limit.count(), 0));
    while (left > 0 && open_) {
      const std::uint64_t now = clock_.NowMs();
      const std::uint64_t step = clock_.onAdvance ? std::min(left, kTimeStepMs) : left;
      if (!pending_.empty() && pending_.front().due <= now + step) {
        clock_.Advance(pending_.front().due - now);
        Deliver();
        return !input_.empty();
      }
      clock_.Advance(step);
      left -= step;
    }
    return false;
  }
  std::chrono::milliseconds OutputLeft() override {
    const std::uint64_t now = clock_.NowMs();
    return std::chrono::milliseconds(open_ && outputDoneMs > now ? outputDoneMs - now : 0);
  }
  std::vector<std::string> PortNames() override { return portNames; }
  bool PortExists(const std::string& name) override {
    return std::find(portNames.begin(), portNames.end(), name) != portNames.end();
  }

 private:
  struct Pending {
    std::uint64_t due;
    std::uint8_t byte;
  };
  Event MakeEvent(EventKind kind, const std::string& name, std::uint32_t bps) const {
    Event e;
    e.kind = kind;
    e.timeMs = clock_.NowMs();
    e.name = name;
    e.bps = bps;
    e.parity = parity_;
    return e;
  }
  static char NormalParity(char p) {
    if (p == 'E' || p == 'e') return 'E';
    if (p == 'O' || p == 'o') return 'O';
    return 'N';
  }
  void Deliver() {
    const std::uint64_t now = clock_.NowMs();
    while (!pending_.empty() && pending_.front().due <= now) {
      if (open_) input_.push_back(pending_.front().byte);
      pending_.pop_front();
    }
  }

  static constexpr std::uint64_t kTimeStepMs = 5;

  FakeClock& clock_;
  bool open_ = false;
  std::string name_;
  std::uint32_t bps_ = 0;
  char parity_ = 'N';
  std::deque<Pending> pending_;
  std::deque<std::uint8_t> input_;
};

}  // namespace isp::testing
