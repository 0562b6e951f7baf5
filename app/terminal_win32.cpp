#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "app/terminal.h"

namespace isp::app {

namespace {

// The one piece of process-wide state: the system calls the control handler on a thread of
// its own, so it can only reach a global, and a lock-free atomic is safe to change there. Only
// SignalInterrupts reads and resets it.
std::atomic<int> interruptPresses{0};
static_assert(std::atomic<int>::is_always_lock_free);

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing: the default
  interruptPresses.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

// A console, not merely a character device: NUL counts as a character device too, and a run
// with its input from NUL must not wait for answers. An output console is switched to escape
// sequences, which the colours and the progress bar use; one that does not take them counts
// as no terminal, so the output stays plain.
bool IsTerminal(int fd) {
  static_assert(kConsoleEscapeModes ==
                (ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
  const HANDLE handle = HandleOf(fd);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  if (fd == 0) return true;  // the input console
  return SwitchOnEscapes({
      .get = [handle]() -> std::optional<std::uint32_t> {
        DWORD now = 0;
        if (GetConsoleMode(handle, &now) == 0) return std::nullopt;
        return static_cast<std::uint32_t>(now);
      },
      .set =
          [handle](std::uint32_t modes) {
            return SetConsoleMode(handle, static_cast<DWORD>(modes)) != 0;
          },
  });
}

std::size_t TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(HandleOf(fd), &info) == 0) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

std::optional<std::string> FdLineInput::ReadLine() {
  const HANDLE handle = HandleOf(fd_);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const int pressesBefore = interruptPresses.load(std::memory_order_relaxed);
  std::string line;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    const BOOL ok = ReadFile(handle, &c, 1, &got, nullptr);
    // Ctrl+C at the prompt ends the console read with nothing read.
    if (interruptPresses.load(std::memory_order_relaxed) != pressesBefore) return std::nullopt;
    if (!ok || got == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

SignalInterrupts::SignalInterrupts() {
  SetConsoleCtrlHandler(OnControl, TRUE);
}

SignalInterrupts::~SignalInterrupts() {
  SetConsoleCtrlHandler(OnControl, FALSE);
}

int SignalInterrupts::Take() {
  return interruptPresses.exchange(0, std::memory_order_relaxed);
}

void SignalInterrupts::RestoreDefault() {
  SetConsoleCtrlHandler(OnControl, FALSE);
}

void RestrictLibrarySearch() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace isp::app
