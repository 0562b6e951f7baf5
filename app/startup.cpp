#include "app/startup.h"

#ifdef ISP_WITH_RECORDS
#include "app/run_record.h"
#endif

#include "cycle/loading.h"
#include "firmware/container.h"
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

std::optional<std::string> CarriedDamage(const firmware::LoadedProgram& program,
                                         const std::string& toolPath) {
  const firmware::ChainScan scan = firmware::ScanChain(toolPath);
  if (const auto damage = firmware::ChainDamage(scan, program.programList.size())) {
    return "the programs carried by this file are damaged (" + *damage +
           "); pack them again with isp-pack";
  }
  return std::nullopt;
}

std::optional<std::string> CarriedProblem(const firmware::LoadedProgram& program,
                                          const std::string& toolPath) {
  if (auto damage = CarriedDamage(program, toolPath)) return damage;
  if (program.programList.empty())
    return std::string("this copy of the tool carries no programs; add them with isp-pack add");
  if (program.loadedFileName.empty())
    return std::string(
        "program 1 names no hardware kind and none was chosen; start the tool on a terminal "
        "to choose one");
  return std::nullopt;
}

std::string TrustedKeysText(const std::vector<firmware::TrustedKey>& keys) {
  if (keys.empty()) return std::string(kUncheckedNote);
  std::string text = "programs must be signed by:";
  for (std::size_t i = 0; i < keys.size(); ++i)
    text += (i ? ", " : " ") + keys[i].name + " (" + firmware::Hex(firmware::KeyIdOf(keys[i].key)) + ")";
  return text;
}

bool LoadAtStart(cycle::Session& session, const StartPlan& plan, components::UserInterface& ui,
                 std::uint16_t program) {
  session.exitCode = cycle::ExitCode::NothingRun;
  session.modes = {};
  session.modes.rstArgument = plan.rstArgument;

  cycle::ReadFiles(session.program, session.settings, ui);
  session.state.chosenProgram = 0;
  session.program.programIndex = 1;
  if (program != 0) {
    if (program > session.program.programList.size()) {
      ui.SetButtons(components::UserInterface::ButtonState::NothingLoaded);
      session.exitCode = cycle::ExitCode::NothingToProgram;
      return false;
    }
    // As if picked in the "Choose program" dialog: no dialog, and no other program is tried.
    session.state.chosenProgram = program;
    session.program.programIndex = program;
  }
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

namespace {

// One Program action, with the watch (the production record) told of its start and end.
void ProgramAction(cycle::Session& session, const RunChoices& choices) {
#ifdef ISP_WITH_RECORDS
  if (choices.watch != nullptr) choices.watch->Began(session);
#endif
  cycle::IprogramClick(session);
#ifdef ISP_WITH_RECORDS
  if (choices.watch != nullptr)
    choices.watch->Ended(session, static_cast<int>(choices.check ? cycle::CheckExitCode(session)
                                                                 : session.exitCode));
#endif
}

}  // namespace

void RunConsole(cycle::Session& session, const StartPlan& plan, ConsoleUi& ui,
                const RunChoices& choices) {
  const auto program = static_cast<std::uint16_t>(choices.program.value_or(0));
  const bool loaded = LoadAtStart(session, plan, ui, program);
  session.modes.checkOnly = choices.check;
  const std::size_t carried = session.program.programList.size();
  if (!loaded && program > carried) {
    // A list cut short by damage is no count of what the tool carries.
    const auto damage = CarriedDamage(session.program, session.settings.toolPath);
    ui.Warn(damage ? "program " + std::to_string(program) + " cannot be used: " + *damage
                   : "this copy of the tool carries " + std::to_string(carried) + " program" +
                         (carried == 1 ? "" : "s") + "; there is no program " +
                         std::to_string(program) + " (see isp --list)");
    session.terminateApp = true;
    return;
  }
  const auto problem = CarriedProblem(session.program, session.settings.toolPath);
  if (!loaded) {
    // In place of the window's "File read error": what is wrong and what to do.
    ui.Warn(problem.value_or("nothing could be loaded"));
    // There is no window to wait in: the console ends here in every mode.
    if (plan.endWhenNothingLoaded) session.terminateApp = true;
    return;
  }
  ui.ShowProgram();
  if (problem) ui.Warn(*problem);
  if (session.settings.trustedKeys.empty()) ui.Warn(kUncheckedNote);

  cycle::AllEnable(session);
  if (plan.programAtOnce) {
    TakeCommandLineModes(session, plan);
    ProgramAction(session, choices);
    // A check answers one question and ends.
    if (choices.check) session.terminateApp = true;
  }
  // The port of the command line served that one action only.
  session.port.SelectedPort.clear();

  // What the window's message loop would be: another Program action whenever the person at
  // the terminal asks for one. Without a terminal the run ends here.
  bool again = plan.programAtOnce;
  while (!session.terminateApp && ui.AskProgramAgain(again)) {
    ProgramAction(session, choices);
    again = true;
  }
}

}  // namespace isp::app
