// The station on a terminal: one line per port (port, program, stage, progress bar, outcome)
// and a note line below them, redrawn in place; warnings scroll away above it. A frame leaves in
// one write, so the lines do not flicker; progress alone redraws at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/console_renderer.h"

namespace isp::app {

struct BoardLine {
  std::string port;
  std::string program;
  std::string stage;
  int percent = -1;  // no bar
  std::string outcome;
  std::uint8_t attribute = 0;
};

// The widths of the port, program and stage columns; 0 for the program: not shown.
struct BoardWidths {
  std::size_t port = 0;
  std::size_t program = 0;
  std::size_t stage = 0;
};

// Column widths for a board `columns` wide: the stage gets room for the usual stage texts,
// the program what its longest caption needs of the rest, and the stage what then remains.
BoardWidths SizeColumns(std::span<const BoardLine> lines, std::size_t portWidth,
                        std::size_t columns);

// One port's line as text of at most `columns` characters; the outcome is coloured when
// `colours` and it fits whole.
std::string BoardText(const BoardLine& line, const BoardWidths& widths, std::size_t columns,
                      bool colours);

class LiveBoard {
 public:
  LiveBoard(std::ostream& out, std::vector<std::string> ports, std::size_t columns);

  // Each call comes from the thread of that port.
  void Program(std::size_t index, std::string_view caption);
  void Stage(std::size_t index, std::string_view text);
  void Outcome(std::size_t index, std::string_view text, std::uint8_t attribute);
  void Progress(std::size_t index, int percent);
  void Note(std::string_view text);
  // A line printed above the board, which then redraws below it: never inside its rows.
  void Warn(std::string_view text);
  std::string PortName(std::size_t index) const;
  // The last frame, with the cursor below it.
  void Close();

 private:
  void Draw(bool always);  // the mutex is held

  std::mutex mutex_;
  std::ostream& out_;
  std::vector<BoardLine> lines_;
  std::string note_;
  std::vector<std::string> warnings_;  // not yet printed above the board
  std::string lastFrame_;
  std::size_t portWidth_ = 0;
  std::size_t columns_;
  bool drawn_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// One port's console shown as its line of the board.
class BoardRenderer final : public ConsoleRenderer {
 public:
  BoardRenderer(LiveBoard& board, std::size_t index, std::ostream& dialogs)
      : board_(board), index_(index), dialogs_(dialogs) {}

  void Line(std::string_view text) override;
  void Status(std::string_view text, int, std::uint8_t attribute) override {
    board_.Outcome(index_, text, attribute);
  }
  void Progress(int percent) override { board_.Progress(index_, percent); }
  void EndLine() override {}
  void Message(std::string_view text) override;
  std::ostream& DialogText() override { return dialogs_; }
  std::string QuestionPrompt(std::string_view text) override { return std::string(text); }
  // The board shows a question with its answer, in one go.
  void Asking(std::string_view, components::BoxKind) override {}
  void Answered(std::string_view text, components::BoxKind kind, bool answer, bool) override;
  void AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer, int,
                         int) override {
    Answered(text, kind, answer, false);
  }
  void Chosen(std::string_view, std::optional<int>, bool) override {}
  void PortChosen(const components::PortDialogResult&, bool) override {}
  void Program(std::string_view caption) override { board_.Program(index_, caption); }
  // A hint is read whole: a line above the board, where the note line would cut it.
  void Hint(std::string_view text) override;
  void Warning(std::string_view text) override { Message(text); }
  void Interrupt(InterruptAction) override {}
  void Exit(int code) override;
  void SetPort(std::string_view) override {}

 private:
  LiveBoard& board_;
  std::size_t index_;
  std::ostream& dialogs_;
};

}  // namespace isp::app
