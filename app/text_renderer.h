// The console as a person reads it: each stage on its own line with its outcome in one column,
// a progress bar and colours on a terminal.
#pragma once

#include <ostream>
#include <string>

#include "app/console_renderer.h"

namespace isp::app {

// The terminal's escape sequence that shows a status attribute (bold, colour); "" for plain.
std::string ColourOn(std::uint8_t attribute);

class TextRenderer final : public ConsoleRenderer {
 public:
  // `terminal`: the output is a terminal (progress bar and colours); `interactive`: questions
  // can be asked on standard input.
  // `notes` takes the warnings.
  TextRenderer(std::ostream& out, std::ostream& notes, bool terminal, bool interactive)
      : out_(out), notes_(notes), terminal_(terminal), interactive_(interactive) {}

  void Line(std::string_view text) override;
  void Status(std::string_view text, int width, std::uint8_t attribute) override;
  void Progress(int percent) override;
  void EndLine() override;
  void Message(std::string_view text) override;
  std::ostream& DialogText() override { return out_; }
  std::string QuestionPrompt(std::string_view text) override;
  void Asking(std::string_view, components::BoxKind) override {}
  void Answered(std::string_view text, components::BoxKind kind, bool answer, bool asked) override;
  void AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer, int count,
                         int limit) override;
  void Chosen(std::string_view caption, std::optional<int> answer, bool asked) override;
  void PortChosen(const components::PortDialogResult& result, bool asked) override;
  void Program(std::string_view caption) override;
  void Warning(std::string_view text) override;
  void Hint(std::string_view text) override;
  void Interrupt(InterruptAction) override {}
  void LineSeen(const link::LineQuality& line, bool toBlame) override;
  void Exit(int code) override;
  void SetPort(std::string_view) override {}

 private:
  void WriteLine(std::string_view outcome, int width, std::uint8_t attribute);

  std::ostream& out_;
  std::ostream& notes_;
  bool terminal_;
  bool interactive_;
  std::string line_;            // text of the current status line
  bool linePending_ = false;    // started, and its outcome not yet printed
  std::size_t shown_ = 0;       // characters of the line already printed
  bool progressShown_ = false;  // a progress bar is drawn on the current terminal row
};

}  // namespace isp::app
