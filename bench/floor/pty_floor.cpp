// The machine's floor for the tool's kind of work: a pair of processes over a pseudo-terminal
// that do nothing but the round trips of an update. One side writes a record, sleeps in poll
// until the answer comes and reads it (the fewest calls the tool can make); the other reads
// the record, lets its wire time pass and answers with the moment it wrote. What this side
// costs, and how late it wakes, is what any program pays here for one answer.
//
//   bench_floor [ROUNDS [GAP_US [RECORD_BYTES]]]
// prints: rounds, wall s, processor ms, % of a core, us per round, wake median us, 90th us
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Device(int fd, long gapUs) {
  std::vector<char> buf(4096);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) <= 0 || ::read(fd, buf.data(), buf.size()) <= 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    const long long at = NowNs();
    if (::write(fd, &at, sizeof at) != sizeof at) break;
  }
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 510;
  const long gapUs = argc > 2 ? std::atol(argv[2]) : 22000;
  const std::size_t recordBytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 138;
  int master = -1, slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    std::perror("bench_floor: openpty");
    return 1;
  }
  const pid_t device = ::fork();
  if (device == 0) {
    ::close(slave);
    Device(master, gapUs);
  }
  ::close(master);
  // The tool also watches its wake event in every wait.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::vector<char> record(recordBytes, 0x55);
  std::vector<long long> late;
  late.reserve(static_cast<std::size_t>(rounds));
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const long long t0 = NowNs();
  for (int i = 0; i < rounds; ++i) {
    if (::write(slave, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 2;
    pollfd p[2] = {{slave, POLLIN, 0}, {wake, POLLIN, 0}};
    long long sent = 0;
    if (::poll(p, 2, 1000) != 1 || ::read(slave, &sent, sizeof sent) != sizeof sent) {
      std::fprintf(stderr, "bench_floor: no answer in round %d\n", i);
      return 3;
    }
    late.push_back(NowNs() - sent);
  }
  const long long t1 = NowNs();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ::kill(device, SIGTERM);
  ::waitpid(device, nullptr, 0);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  const double cpuUs = us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) -
                       us(before.ru_stime);
  const double wall = (t1 - t0) / 1e9;
  std::sort(late.begin(), late.end());
  std::printf("%d %.3f %.1f %.3f %.1f %.1f %.1f\n", rounds, wall, cpuUs / 1000,
              100 * cpuUs / 1e6 / wall, cpuUs / rounds, late[late.size() / 2] / 1e3,
              late[late.size() * 9 / 10] / 1e3);
  return 0;
}
