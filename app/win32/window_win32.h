// The window front-end of isp.exe, drawn with the Win32 controls and GDI: the main window, its
// status panel and the three selection dialogs, all inside the one executable.
#pragma once

#include <string>

#include "app/command_line.h"
#include "firmware/program.h"

namespace isp::app {

// Window class names, fixed so that tools (and the tests) can find the windows.
inline constexpr wchar_t kMainWindowClass[] = L"IspMainWindow";
inline constexpr wchar_t kStatusPanelClass[] = L"IspStatusPanel";

// Runs start-up in the window and then its message loop; returns the exit code. The status
// panel's window text holds its lines (one per row, trailing spaces cut), so that tools that
// read windows (screen readers, the tests) see what it shows.
int RunWin32Window(const StartPlan& plan, firmware::LoadSettings settings,
                   const std::string& buildLine);

// A program started from Explorer gets a console of its own, which a window does not need:
// hidden and released. A console shared with a command prompt or script is kept.
void ReleaseOwnConsole();

}  // namespace isp::app
