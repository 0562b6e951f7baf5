// The cycle bench with a simulated device on the fake port: every write goes to the device,
// its replies come back at the fake time they are due, and time passing reaches it too. A
// test may tamper with the replies, knowing the commands the device has seen.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "firmware/sample_image.h"
#include "tests/cycle/bench.h"
#include "tools/sim/device.h"

namespace isp::cycle::test {

namespace sim = tools::sim;

inline Bytes SimImage(const firmware::SampleImageParams& params) {
  std::string error;
  auto image = firmware::MakeSampleImage(params, &error);
  EXPECT_TRUE(image.has_value()) << error;
  return image.value_or(Bytes{});
}

class SimBench : public Bench {
 public:
  // Sees what the device traced for the input just taken and may change its replies.
  using Tamper =
      std::function<void(const std::vector<std::string>& trace, std::vector<sim::Reply>& replies)>;

  SimBench(const std::vector<Bytes>& images, sim::DeviceConfig config)
      : Bench(images), device(std::move(config)) {
    lastMs_ = clock.NowMs();
    backend.device = [this](std::span<const std::uint8_t> written, std::uint32_t bps) {
      if (onWrite) {
        Bytes bytes(written.begin(), written.end());
        onWrite(bytes);
        device.Receive(bytes, bps, backend.Parity());
        Pump();
        return;
      }
      device.Receive(written, bps, backend.Parity());
      Pump();
    };
    backend.onOpen = [this](std::uint32_t bps, char parity) {
      device.LineSet(bps, parity);
      Pump();
    };
    clock.onAdvance = [this](std::uint64_t now) {
      const auto dt = now - lastMs_;
      lastMs_ = now;
      if (dt != 0) {
        device.Advance(static_cast<std::uint32_t>(dt));
        Pump();
      }
      DeliverDue();
      if (replugAt_ != 0 && now >= replugAt_) {
        replugAt_ = 0;
        backend.portNames.push_back(session->port.SelectedPort);
      }
      if (onTime) onTime(now);
    };
    Pump();
  }

  // A reply cannot start before the request has crossed the line.
  static constexpr std::uint32_t kLineLatencyMs = 2;

  void Pump() {
    auto trace = device.TakeTrace();
    traceLog.insert(traceLog.end(), trace.begin(), trace.end());
    auto replies = device.TakeOutput();
    if (tamper) tamper(trace, replies);
    for (auto& reply : replies) {
      if (reply.unplug) {
        Unplug();
        continue;
      }
      const std::uint64_t due = clock.NowMs() + reply.delayMs + kLineLatencyMs;
      auto at = std::upper_bound(inFlight_.begin(), inFlight_.end(), due,
                                 [](std::uint64_t d, const InFlight& f) { return d < f.due; });
      inFlight_.insert(at, {due, std::move(reply)});
    }
    DeliverDue();
  }

  // Replies reach the port when they are due, read at the speed and parity the port has then.
  void DeliverDue() {
    while (!inFlight_.empty() && inFlight_.front().due <= clock.NowMs()) {
      const auto f = std::move(inFlight_.front());
      inFlight_.erase(inFlight_.begin());
      backend.Feed(sim::Received(f.reply, backend.Bps(), backend.Parity()), 0);
    }
  }

  // Commands the device took, as traced ("record 59", ...), with `prefix`.
  std::size_t Records(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : traceLog)
      if (line.starts_with("record " + prefix)) ++n;
    return n;
  }
  // The device's flash equals the image over every page the cycle writes.
  bool FlashHolds(const Bytes& image) const {
    const auto& info = device::Info(device_layout());
    const auto flash = device.Flash();
    const auto from = info.firstPage * device::kPageSize;
    const auto to = info.pages * device::kPageSize;
    return std::equal(image.begin() + from, image.begin() + to, flash.begin() + from);
  }
  device::ImageLayout device_layout() const { return S().layout; }
  const Session& S() const { return *session; }
  using Bench::S;

  sim::Device device;
  Tamper tamper;
  // Sees (and may damage) what the tool writes before the device takes it.
  std::function<void(Bytes&)> onWrite;
  std::function<void(std::uint64_t)> onTime;
  std::vector<std::string> traceLog;
  // How long the port stays away when the device drops off the bus.
  std::uint64_t replugMs = 1500;

  // The device drops off the bus: its port goes and comes back after replugMs.
  void Unplug() {
    std::erase(backend.portNames, session->port.SelectedPort);
    backend.Vanish();
    replugAt_ = clock.NowMs() + replugMs;
  }

 private:
  struct InFlight {
    std::uint64_t due;
    sim::Reply reply;
  };
  std::uint64_t lastMs_ = 0;
  std::uint64_t replugAt_ = 0;
  std::vector<InFlight> inFlight_;
};

// True when one of the trace lines starts with "record " + prefix.
inline bool Saw(const std::vector<std::string>& trace, const std::string& prefix) {
  for (const auto& line : trace)
    if (line.starts_with("record " + prefix)) return true;
  return false;
}

}  // namespace isp::cycle::test
