// Real-time behaviour of the link's wait loop on a real pseudo-terminal: how fast a byte
// that arrives is taken, and what a silent wait costs in processor time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "components/clock.h"
#include "components/posix_port.h"
#include "components/serial_port.h"
#include "components/silent_ui.h"
#include "link/link.h"

namespace {

using namespace isp;
using Steady = std::chrono::steady_clock;

// One link on the slave side of a pty; the benchmark plays the device on the master side.
struct PtyLink {
  PtyLink() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    port.SelectedPort = ::ptsname(master);
    ok = port.RSinit(1, 'N');
    link.config.hardwareKind = 1;
  }
  ~PtyLink() {
    port.RSdone();
    ::close(master);
  }
  int master = -1;
  bool ok = false;
  components::PosixPortBackend backend;
  components::SteadyClock clock;
  components::SilentUi ui;
  components::SerialPort port{backend, clock, ui};
  link::Link link{port, clock, ui};
};

double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A byte written on the master while WaitByte waits: time from the write to its return.
void BM_ByteLatency(benchmark::State& state) {
  PtyLink p;
  if (!p.ok) {
    state.SkipWithError("pty could not be opened");
    return;
  }
  double worstUs = 0;
  double sumUs = 0;
  std::int64_t samples = 0;
  int round = 0;
  for (auto _ : state) {
    std::atomic<Steady::time_point> sentAt{};
    // Vary the moment inside the 50 ms wait step so every phase of the loop is hit.
    const auto delay = std::chrono::microseconds(3000 + (round++ * 7919) % 60000);
    std::thread device([&] {
      std::this_thread::sleep_for(delay);
      const std::uint8_t mark = 0x3F;
      sentAt = Steady::now();
      if (::write(p.master, &mark, 1) != 1) return;  // the wait below then reports it lost
    });
    const auto got = p.link.WaitByte(1200);
    const auto tookUs =
        std::chrono::duration<double, std::micro>(Steady::now() - sentAt.load()).count();
    device.join();
    if (!got || *got != 0x3F) {
      state.SkipWithError("byte not received");
      return;
    }
    state.SetIterationTime(tookUs * 1e-6);
    worstUs = std::max(worstUs, tookUs);
    sumUs += tookUs;
    ++samples;
  }
  state.counters["mean_us"] = sumUs / static_cast<double>(samples);
  state.counters["worst_us"] = worstUs;
}
BENCHMARK(BM_ByteLatency)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

// A silent wait on the port: processor time per second of waiting, as a share of one core.
void BM_SilentWaitCpu(benchmark::State& state) {
  PtyLink p;
  if (!p.ok) {
    state.SkipWithError("pty could not be opened");
    return;
  }
  const auto timeoutMs = static_cast<std::uint32_t>(state.range(0));
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    p.link.wait.lastTick = p.clock.TickMs();
    const double c0 = ProcessCpuSeconds();
    const auto w0 = Steady::now();
    benchmark::DoNotOptimize(p.link.WaitByte(timeoutMs));
    wall += std::chrono::duration<double>(Steady::now() - w0).count();
    cpu += ProcessCpuSeconds() - c0;
  }
  state.counters["wall_s"] = wall;
  state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
  state.counters["cpu_ms_per_60s"] = 1000.0 * cpu * 60.0 / wall;
}
BENCHMARK(BM_SilentWaitCpu)->Arg(5200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
