// How the console front-end shows what happens: as text lines for a person, or as one JSON
// object per event for a program. ConsoleUi decides what to ask and when; a renderer only
// writes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "components/user_interface.h"
#include "link/line_quality.h"

namespace isp::app {

// What Ctrl+C did.
enum class InterruptAction : std::uint8_t { Stop, Abort, None };

class ConsoleRenderer {
 public:
  virtual ~ConsoleRenderer() = default;

  // The status panel: a line begins, gets its outcome, advances, or is closed.
  virtual void Line(std::string_view text) = 0;
  virtual void Status(std::string_view text, int width, std::uint8_t attribute) = 0;
  virtual void Progress(int percent) = 0;
  virtual void EndLine() = 0;

  // An information box.
  virtual void Message(std::string_view text) = 0;
  // Where a dialog's list is shown when it is asked on the terminal.
  virtual std::ostream& DialogText() = 0;
  // The prompt of a Yes/No question asked on the terminal.
  virtual std::string QuestionPrompt(std::string_view text) = 0;
  // A Yes/No question is about to be asked (or answered No when nobody can answer).
  virtual void Asking(std::string_view text, components::BoxKind kind) = 0;
  // The answers, once given; `asked`: the person at the terminal gave it.
  virtual void Answered(std::string_view text, components::BoxKind kind, bool answer,
                        bool asked) = 0;
  // A question answered for nobody by the cycle: the `count`-th of `limit` such answers.
  virtual void AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer,
                                 int count, int limit) = 0;
  virtual void Chosen(std::string_view caption, std::optional<int> answer, bool asked) = 0;
  virtual void PortChosen(const components::PortDialogResult& result, bool asked) = 0;

  virtual void Program(std::string_view caption) = 0;
  // What the person at the device should do for the stage that begins next.
  virtual void Hint(std::string_view text) = 0;
  // Something the user should know that is no stage of the cycle.
  virtual void Warning(std::string_view text) = 0;
  // A carried program refused, or an older one written: a warning unless told apart.
  virtual void Notice(const components::ProgramNotice& notice) { Warning(notice.text); }
  virtual void Interrupt(InterruptAction action) = 0;
  // What the line did to the action's records, and whether the line is why it failed; said
  // before Ended and Exit.
  virtual void LineSeen(const link::LineQuality& /*line*/, bool /*toBlame*/) {}
  // How the action ended, said just before Exit by the renderers that report it.
  virtual void Ended(std::string_view /*stage*/, std::string_view /*reason*/) {}
  virtual void Exit(int code) = 0;
  // The production record of the Program action, named by the exit that follows.
  virtual void RecordId(std::int64_t) {}
  // ... kept locally until the database (its address redacted) can be reached again.
  virtual void RecordPending(std::string_view /*database*/) {}

  // The port the session works on from now on (empty: none).
  virtual void SetPort(std::string_view port) = 0;
};

}  // namespace isp::app
