// The console for programs: one JSON object per line and event, each naming the port it
// concerns, so the events of several ports can share one stream. Questions and dialog lists
// for a person at the terminal go to `prompts`.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/console_renderer.h"

namespace isp::app {

class JsonRenderer final : public ConsoleRenderer {
 public:
  // `port`: the port the session starts on (empty: none yet).
  JsonRenderer(std::ostream& out, std::ostream& prompts, std::string_view port = {})
      : out_(out), prompts_(prompts), port_(port) {}

  void Line(std::string_view text) override;
  void Status(std::string_view text, int width, std::uint8_t attribute) override;
  void Progress(int percent) override;
  void EndLine() override {}
  void Message(std::string_view text) override;
  std::ostream& DialogText() override { return prompts_; }
  std::string QuestionPrompt(std::string_view text) override;
  void Asking(std::string_view text, components::BoxKind kind) override;
  void Answered(std::string_view text, components::BoxKind kind, bool answer, bool asked) override;
  void AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer, int count,
                         int limit) override;
  void Chosen(std::string_view caption, std::optional<int> answer, bool asked) override;
  void PortChosen(const components::PortDialogResult& result, bool asked) override;
  void Program(std::string_view caption) override;
  void Warning(std::string_view text) override;
  void Notice(const components::ProgramNotice& notice) override;
  void Hint(std::string_view text) override;
  void Interrupt(InterruptAction action) override;
  void LineSeen(const link::LineQuality& line, bool toBlame) override;
  void Ended(std::string_view stage, std::string_view reason) override;
  void Exit(int code) override;
  void RecordId(std::int64_t id) override { record_ = std::to_string(id); }
  void RecordPending(std::string_view database) override;
  void SetPort(std::string_view port) override;

 private:
  // Writes {"event":NAME,"port":...,FIELDS}.
  void Event(std::string_view name, std::string_view fields);

  std::ostream& out_;
  std::ostream& prompts_;
  std::string port_;
  std::string stage_;  // the current status line, named in progress events
  std::string ended_;  // the stage and reason fields of the exit event, when known
  std::string line_;   // the line field of the exit event, when known
  // The record field of the exit event: the record's id, or where it waits; empty: none.
  std::string record_;
};

}  // namespace isp::app
