// The program's ties to the terminal: whether standard input and output are terminals, lines
// typed on standard input, and Ctrl+C. terminal.cpp serves POSIX systems, terminal_win32.cpp
// the Windows console.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/console_ui.h"

namespace isp::app {

bool IsTerminal(int fd);
// Width of the terminal on `fd`; 80 when it cannot be told.
std::size_t TerminalColumns(int fd);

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
};

}  // namespace isp::app
