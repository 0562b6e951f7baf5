// Start-up of the console program: load what the tool carries, run the Program action that
// the command line asks for, then let the person at the terminal program further devices.
#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/console_ui.h"
#include "cycle/session.h"

namespace isp::app {

class ProgramWatch;

// The console's view of a session: Ctrl+C and the end of the application.
class SessionAdapter final : public SessionControl {
 public:
  explicit SessionAdapter(cycle::Session& session) : session_(session) {}
  bool StopEnabled() const override { return session_.stopEnabled; }
  void Stop() override;
  bool Ending() const override { return session_.terminateApp; }
  void ForceEnd() override;

 private:
  cycle::Session& session_;
};

// The start-up both front-ends share: loads the first program the tool carries. False, with
// the exit code and the buttons set, when nothing could be loaded. `program` (not 0): that
// carried program, as if chosen in the "Choose program" dialog; beyond the last, nothing.
bool LoadAtStart(cycle::Session& session, const StartPlan& plan, components::UserInterface& ui,
                 std::uint16_t program = 0);
// The modes and port of a command line that programs at once.
void TakeCommandLineModes(cycle::Session& session, const StartPlan& plan);
// The damage of the programs a tool carries, in the user's words, with what can still be
// used; nullopt when nothing is damaged (an empty tool is not). `program` as for CarriedProblem.
std::optional<std::string> CarriedDamage(const firmware::LoadedProgram& program,
                                         const std::string& toolPath);
// What is wrong with the programs a tool carries, in the user's words: nullopt when every
// carried program read and one is loaded. `program` is as ReadFiles and OpenFile left it.
std::optional<std::string> CarriedProblem(const firmware::LoadedProgram& program,
                                          const std::string& toolPath);

// Said once at start by a build that trusts no key.
inline constexpr std::string_view kUncheckedNote =
    "this build trusts no signing key: the programs it carries are written without a signature "
    "check";
// "programs must be signed by: maker-2026 (1a2b…)" or the note above, for --version.
std::string TrustedKeysText(const std::vector<firmware::TrustedKey>& keys);

// What a line engineer's options change in a console run.
struct RunChoices {
  std::optional<int> program;  // carried program N without the "Choose program" dialog
  bool check = false;          // identify and compare only, then end
  ProgramWatch* watch = nullptr;  // told before and after every Program action
};

// Runs the start-up sequence and, with a terminal, further Program actions on request.
// The result is in session.exitCode.
void RunConsole(cycle::Session& session, const StartPlan& plan, ConsoleUi& ui,
                const RunChoices& choices = {});

}  // namespace isp::app
