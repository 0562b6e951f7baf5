// The program's ties to the terminal: whether standard input and output are terminals, lines
// typed on standard input, and Ctrl+C. terminal.cpp serves POSIX systems, terminal_win32.cpp
// the Windows console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/console_ui.h"

namespace isp::app {

bool IsTerminal(int fd);

// The output modes of a Windows console that make it act on escape sequences (colours, "clear
// to the end of the line") instead of printing them: processed output and virtual-terminal
// processing (ENABLE_PROCESSED_OUTPUT, ENABLE_VIRTUAL_TERMINAL_PROCESSING).
inline constexpr std::uint32_t kConsoleEscapeModes = 0x0001 | 0x0004;

// GetConsoleMode and SetConsoleMode on one output console.
struct ConsoleModeCalls {
  std::function<std::optional<std::uint32_t>()> get;
  std::function<bool(std::uint32_t)> set;
};

// Switches a console to escape sequences where it is not; true only when the modes then read
// back as on. A console that refuses them, or takes the call and keeps the old mode, would
// print every escape as text (a "[K" at each line end), so it gets plain output.
inline bool SwitchOnEscapes(const ConsoleModeCalls& calls) {
  const auto before = calls.get();
  if (!before) return false;
  if ((*before & kConsoleEscapeModes) == kConsoleEscapeModes) return true;
  if (!calls.set(*before | kConsoleEscapeModes)) return false;
  const auto after = calls.get();
  return after && (*after & kConsoleEscapeModes) == kConsoleEscapeModes;
}
// Width of the terminal on `fd`; 80 when it cannot be told.
std::size_t TerminalColumns(int fd);

// Windows: libraries loaded from here on come from the system's own folder alone, never from
// the program's folder or the current one, where another program may have put one of that
// name. Elsewhere nothing to do.
void RestrictLibrarySearch();

// Reads lines from a file descriptor. A Ctrl+C while waiting ends the read with nullopt.
class FdLineInput final : public LineInput {
 public:
  explicit FdLineInput(int fd) : fd_(fd) {}
  std::optional<std::string> ReadLine() override;

 private:
  int fd_;
};

// Counts Ctrl+C presses. Installs its handler (SIGINT on POSIX, the console control handler
// on Windows) for its lifetime; one per process.
class SignalInterrupts final : public Interrupts {
 public:
  SignalInterrupts();
  ~SignalInterrupts() override;
  SignalInterrupts(const SignalInterrupts&) = delete;
  SignalInterrupts& operator=(const SignalInterrupts&) = delete;

  int Take() override;
  void RestoreDefault() override;
#ifdef _WIN32
  // The console's handler runs on a thread of its own: a wait learns of it when it looks.
  bool WakesWaits() const override {
    return false;
  }
#else
  // Each press raises the wake event, which the port's waits watch.
  bool WakesWaits() const override {
    return wake_.Handle() >= 0;
  }
  const components::WakeEvent* Wake() const override {
    return &wake_;
  }

 private:
  components::WakeEvent wake_;
#endif
};

}  // namespace isp::app
