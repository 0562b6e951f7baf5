// The window as a module that the isp program loads only when it opens the window, so that the
// console, the station and scripts start without loading Qt's libraries.
#pragma once

#include "app/command_line.h"
#include "firmware/program.h"

namespace isp::app {

// Creates the application object and runs the window to its end; returns the exit code.
using RunWindowFunction = int (*)(int argc, char** argv, const StartPlan* plan,
                                  const firmware::LoadSettings* settings);
inline constexpr const char* kRunWindowSymbol = "IspRunWindow";
inline constexpr const char* kWindowModuleName = "isp-window.so";

}  // namespace isp::app
