// The window front-end of the isp program: start-up with the main window, the Program action
// the command line asks for, then the window's event loop until it is closed.
#pragma once

#include <QString>

#include "app/command_line.h"
#include "cycle/session.h"
#include "firmware/program.h"

namespace isp::app {

class TispFORM;

// Start-up once the window shows: load what the tool carries and run the Program action the
// command line asks for. False when the program is to end without entering the event loop.
bool WindowStartUp(TispFORM& form, cycle::Session& session, const StartPlan& plan);

// Runs start-up in the window (the QApplication must exist); returns the exit code.
int RunWindow(const StartPlan& plan, firmware::LoadSettings settings, const QString& buildLine);

}  // namespace isp::app
