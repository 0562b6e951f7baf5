// The console front-end: questions and dialogs as numbered prompts and Ctrl+C as the Stop
// button; the status panel and the answers are shown by a renderer (text lines or JSON).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "app/console_renderer.h"
#include "components/clock.h"
#include "components/user_interface.h"
#include "components/wake_event.h"

namespace isp::app {

// Lines typed by the user. nullopt: end of input, or the read was interrupted (Ctrl+C).
class LineInput {
 public:
  virtual ~LineInput() = default;
  virtual std::optional<std::string> ReadLine() = 0;
};

// Ctrl+C presses since the last call, and the way out of the handler.
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual int Take() = 0;
  // Gives Ctrl+C back to the system, so that a further press ends the process at once.
  virtual void RestoreDefault() = 0;
  // A press ends a blocked wait at once by itself, so nobody needs to look for it in between.
  virtual bool WakesWaits() const { return false; }
  // Raised at each press: the port's waits watch it, so that a press landing just before a
  // wait begins still ends that wait. nullptr where presses are not raised so.
  virtual const components::WakeEvent* Wake() const { return nullptr; }
};

// What the console needs of the running session.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  virtual bool StopEnabled() const = 0;
  virtual void Stop() = 0;          // the Stop button
  virtual bool Ending() const = 0;  // the application was asked to end
  // Ends the session although Stop is disabled: stop every wait and end the application.
  virtual void ForceEnd() = 0;
};

struct ConsoleSettings {
  bool json = false;              // one JSON object per line on the output
  bool interactive = false;       // standard input is a terminal: questions and dialogs are asked
  bool terminal = false;          // the output is a terminal: progress bar and colours
  std::string port;               // the port the session starts on, named in JSON events
  std::ostream* notes = nullptr;  // warnings as text (nullptr: with the prompts)
  // The port dialog takes the number of a COM port (5: COM5) rather than its place in the
  // list, as the command line does; where ports are COM ports.
#ifdef _WIN32
  bool comNumbers = true;
#else
  bool comNumbers = false;
#endif
};

// n for a port named "COMn" (any letter case), n from 1 to 256; nullopt for any other name.
std::optional<int> ComNumber(std::string_view port);

// Ctrl+C pressed twice within this time while Stop is disabled ends the session.
inline constexpr std::uint32_t kForceEndWindowMs = 2000;

// The renderer the settings ask for: JSON or text.
std::unique_ptr<ConsoleRenderer> MakeRenderer(std::ostream& out, std::ostream& prompts,
                                              const ConsoleSettings& settings);

class ConsoleUi final : public components::UserInterface {
 public:
  // `out` carries the status lines (or the JSON objects); `prompts` carries questions and
  // notes meant for the person at the terminal.
  ConsoleUi(std::ostream& out, std::ostream& prompts, LineInput& input, Interrupts& interrupts,
            components::Clock& clock, ConsoleSettings settings);
  // With a renderer of the caller's choice.
  ConsoleUi(std::unique_ptr<ConsoleRenderer> renderer, std::ostream& prompts, LineInput& input,
            Interrupts& interrupts, components::Clock& clock, ConsoleSettings settings);

  void Attach(SessionControl& control) { control_ = &control; }
  const ConsoleSettings& Settings() const { return settings_; }

  void ProcessMessages() override;
  // Nothing to repaint: only Ctrl+C, and where it wakes the wait by itself the wait may sleep.
  bool NeedsPumping() const override { return !interrupts_.WakesWaits(); }
  void AMadd(std::string_view text) override;
  void AMstatus(std::string_view text, int width, std::uint8_t attribute) override;
  void AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) override;
  void AMclear() override;
  bool MessageBox(std::string_view text, components::BoxKind kind) override;
  bool Unattended() const override { return !settings_.interactive && !Ending(); }
  void AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer, int count,
                         int limit) override;
  std::optional<int> Choose(const components::ChooseRequest& request) override;
  components::PortDialogResult ChoosePort(components::PortDialogRequest& request) override;
  // Once the program is shown, another program the cycle opens is shown as it is tried.
  void SetVersionLabel(std::string_view text) override;
  void SetPortPanel(std::string_view text) override;
  void SetButtons(ButtonState state) override { buttons_ = state; }
  void Notice(const components::ProgramNotice& notice) override;

  ButtonState Buttons() const { return buttons_; }

  // Shows the caption of the loaded program.
  void ShowProgram();
  // A warning that belongs to no stage line.
  void Warn(std::string_view text);
  // "Press Enter to program again, q to quit": true to run the Program action (again).
  bool AskProgramAgain(bool again);
  // The production record of the current Program action, named in the exit event.
  // `pendingFor`: the database it waits for in the local file, whose id it does not have yet.
  void SetRecordId(std::int64_t id, const std::string& pendingFor = {}) {
    if (pendingFor.empty())
      renderer_->RecordId(id);
    else
      renderer_->RecordPending(pendingFor);
  }
  // What the line did to the Program action's records; said before Finish.
  void LineSeen(const link::LineQuality& line, bool toBlame) { renderer_->LineSeen(line, toBlame); }
  // Closes the last line and reports the exit code, with the stage the action reached and
  // why it ended there when known.
  void Finish(int exitCode, std::string_view stage = {}, std::string_view reason = {});

 private:
  bool Ending() const { return control_ != nullptr && control_->Ending(); }
  bool CanAsk() const { return settings_.interactive && !Ending(); }
  std::optional<std::string> Ask(std::string_view prompt);

  std::set<std::string> hintsGiven_;  // the hints said in this action
  std::set<std::string> unanswered_;  // captions of dialogs said to be cancelled, no terminal
  bool programShown_ = false;         // ShowProgram was called: later captions are shown too
  std::string shownProgram_;          // the caption shown last
  std::unique_ptr<ConsoleRenderer> renderer_;
  std::ostream& prompts_;
  LineInput& input_;
  Interrupts& interrupts_;
  components::Clock& clock_;
  ConsoleSettings settings_;
  SessionControl* control_ = nullptr;

  bool haveLine_ = false;  // a line was started since the last clear
  int lastPercent_ = -100;
  std::optional<std::uint32_t> firstInterruptMs_;
  std::string versionLabel_;
  std::string portPanel_;
  ButtonState buttons_ = ButtonState::Idle;
};

}  // namespace isp::app
