#include "app/startup.h"

#include "cycle/loading.h"
#include "firmware/program.h"

namespace isp::app {

void SessionAdapter::Stop() {
  cycle::IstopClick(session_);
}

void SessionAdapter::ForceEnd() {
  // The flags of the Stop button, set although the button is disabled, so every wait gives
  // up; and the end of the application, so every question from here on is answered No and
  // nothing starts again.
  session_.link.Stop();
  session_.terminateApp = true;
}

bool LoadAtStart(cycle::Session& session, const StartPlan& plan, components::UserInterface& ui) {
  session.exitCode = cycle::ExitCode::NothingRun;
  session.modes = {};
  session.modes.rstArgument = plan.rstArgument;

  cycle::ReadFiles(session.program, session.settings, ui);
  session.state.chosenProgram = 0;
  session.program.programIndex = 1;
  cycle::OpenFile(session.program, session.settings, ui);
  if (!session.program.loadedFileName.empty()) return true;
  ui.SetButtons(components::UserInterface::ButtonState::NothingLoaded);
  session.exitCode = cycle::ExitCode::NothingToProgram;
  return false;
}

void TakeCommandLineModes(cycle::Session& session, const StartPlan& plan) {
  session.modes.autoMode = plan.autoMode;
  session.modes.fullAutoMode = plan.fullAutoMode;
  session.modes.defaultSettingsMode = plan.defaultSettingsMode;
  session.port.SelectedPort = plan.portName;
}

void RunConsole(cycle::Session& session, const StartPlan& plan, ConsoleUi& ui) {
  const bool loaded = LoadAtStart(session, plan, ui);
  ui.ShowProgram();
  if (!loaded) {
    // There is no window to wait in: the console ends here in every mode.
    if (plan.endWhenNothingLoaded) session.terminateApp = true;
    return;
  }

  cycle::AllEnable(session);
  if (plan.programAtOnce) {
    TakeCommandLineModes(session, plan);
    cycle::IprogramClick(session);
  }
  // The port of the command line served that one action only.
  session.port.SelectedPort.clear();

  // What the window's message loop would be: another Program action whenever the person at
  // the terminal asks for one. Without a terminal the run ends here.
  bool again = plan.programAtOnce;
  while (!session.terminateApp && ui.AskProgramAgain(again)) {
    cycle::IprogramClick(session);
    again = true;
  }
}

}  // namespace isp::app
