#include "app/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace isp::app {

namespace {

// The one piece of process-wide state: a signal handler can only reach a global, and a
// lock-free atomic is safe to change there. Only SignalInterrupts reads and resets the
// presses, and names the wake event a press raises.
std::atomic<int> interruptPresses{0};
std::atomic<const components::WakeEvent*> interruptWake{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const components::WakeEvent*>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
  const int saved = errno;
  interruptPresses.fetch_add(1, std::memory_order_relaxed);
  // After the count: a wait that wakes for it finds the press.
  if (const auto* wake = interruptWake.load(std::memory_order_acquire)) wake->Raise();
  errno = saved;
}

}  // namespace

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::optional<std::string> FdLineInput::ReadLine() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t got = read(fd_, &c, 1);
    if (got < 0 && errno == EINTR) return std::nullopt;  // Ctrl+C at the prompt
    if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

SignalInterrupts::SignalInterrupts() {
  interruptWake.store(&wake_, std::memory_order_release);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a Ctrl+C must end a blocking read or wait at once
  sigaction(SIGINT, &action, nullptr);
}

SignalInterrupts::~SignalInterrupts() {
  signal(SIGINT, SIG_DFL);
  interruptWake.store(nullptr, std::memory_order_release);
}

int SignalInterrupts::Take() {
  // Cleared first: a press from here on raises the event again and wakes the next wait.
  wake_.Clear();
  return interruptPresses.exchange(0, std::memory_order_relaxed);
}

void SignalInterrupts::RestoreDefault() {
  signal(SIGINT, SIG_DFL);
}

void RestrictLibrarySearch() {}

}  // namespace isp::app
