// The log of one run for a support request (--log FILE): every line the console shows and
// every byte on the wire in both directions, each with the time since the start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/console_renderer.h"
#include "components/clock.h"
#include "components/forwarding_port.h"
#include "components/serial_port.h"

namespace isp::app {

class RunLog {
 public:
  // `lost` is called once, when a line could not be written to `file`.
  RunLog(std::ostream& file, components::Clock& clock, std::function<void()> lost = {});
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog();

  // One line: "  12.345  text".
  void Line(std::string_view text);
  void Bytes(std::string_view direction, std::span<const std::uint8_t> bytes);
  // A stream whose every line is logged.
  std::ostream& Text() { return text_; }

 private:
  class LineBuffer final : public std::streambuf {
   public:
    explicit LineBuffer(RunLog& log) : log_(log) {}
    int flush();

   protected:
    int_type overflow(int_type c) override;
    int sync() override { return 0; }

   private:
    RunLog& log_;
    std::string line_;
  };

  std::ostream& file_;
  components::Clock& clock_;
  std::function<void()> lost_;
  std::uint32_t startMs_;
  LineBuffer buffer_{*this};
  std::ostream text_{&buffer_};
};

// Shows everything twice: on the console as chosen, and as text in the log.
class TeeRenderer final : public ConsoleRenderer {
 public:
  TeeRenderer(std::unique_ptr<ConsoleRenderer> shown, std::unique_ptr<ConsoleRenderer> logged)
      : shown_(std::move(shown)), logged_(std::move(logged)) {}

  void Line(std::string_view text) override { Both(&ConsoleRenderer::Line, text); }
  void Status(std::string_view text, int width, std::uint8_t attribute) override {
    shown_->Status(text, width, attribute);
    logged_->Status(text, width, attribute);
  }
  void Progress(int percent) override { Both(&ConsoleRenderer::Progress, percent); }
  void EndLine() override {
    shown_->EndLine();
    logged_->EndLine();
  }
  void Message(std::string_view text) override { Both(&ConsoleRenderer::Message, text); }
  std::ostream& DialogText() override { return shown_->DialogText(); }
  std::string QuestionPrompt(std::string_view text) override {
    return shown_->QuestionPrompt(text);
  }
  void Asking(std::string_view text, components::BoxKind kind) override {
    shown_->Asking(text, kind);
    logged_->Asking(text, kind);
  }
  void Answered(std::string_view text, components::BoxKind kind, bool answer, bool asked) override {
    shown_->Answered(text, kind, answer, asked);
    logged_->Answered(text, kind, answer, false);  // the log shows every answer
  }
  void AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer, int count,
                         int limit) override {
    shown_->AnsweredForNobody(text, kind, answer, count, limit);
    logged_->AnsweredForNobody(text, kind, answer, count, limit);
  }
  void Chosen(std::string_view caption, std::optional<int> answer, bool asked) override {
    shown_->Chosen(caption, answer, asked);
    logged_->Chosen(caption, answer, false);
  }
  void PortChosen(const components::PortDialogResult& result, bool asked) override {
    shown_->PortChosen(result, asked);
    logged_->PortChosen(result, false);
  }
  void Program(std::string_view caption) override { Both(&ConsoleRenderer::Program, caption); }
  void Warning(std::string_view text) override { Both(&ConsoleRenderer::Warning, text); }
  void Notice(const components::ProgramNotice& notice) override {
    shown_->Notice(notice);
    logged_->Notice(notice);
  }
  void Hint(std::string_view text) override { Both(&ConsoleRenderer::Hint, text); }
  void Interrupt(InterruptAction action) override { Both(&ConsoleRenderer::Interrupt, action); }
  void LineSeen(const link::LineQuality& line, bool toBlame) override {
    shown_->LineSeen(line, toBlame);
    logged_->LineSeen(line, toBlame);
  }
  void Ended(std::string_view stage, std::string_view reason) override {
    shown_->Ended(stage, reason);
    logged_->Ended(stage, reason);
  }
  void Exit(int code) override { Both(&ConsoleRenderer::Exit, code); }
  void RecordId(std::int64_t id) override { Both(&ConsoleRenderer::RecordId, id); }
  void RecordPending(std::string_view database) override {
    Both(&ConsoleRenderer::RecordPending, database);
  }
  void SetPort(std::string_view port) override { Both(&ConsoleRenderer::SetPort, port); }

 private:
  template <typename Method, typename Argument>
  void Both(Method method, Argument argument) {
    ((*shown_).*method)(argument);
    ((*logged_).*method)(argument);
  }

  std::unique_ptr<ConsoleRenderer> shown_;
  std::unique_ptr<ConsoleRenderer> logged_;
};

// A port backend that logs what passes through another one. The bytes received are logged
// up to `rxLimit`: a device flooding the line would fill the disk; the rest is counted.
class LoggingPortBackend final : public components::ForwardingPortBackend {
 public:
  static constexpr std::size_t kRxLimit = std::size_t{1} << 20;
  LoggingPortBackend(components::PortBackend& inner, RunLog& log, std::size_t rxLimit = kRxLimit)
      : ForwardingPortBackend(inner), log_(log), rxLimit_(rxLimit) {}
  ~LoggingPortBackend() override { SayLeftOut(); }
  LoggingPortBackend(const LoggingPortBackend&) = delete;
  LoggingPortBackend& operator=(const LoggingPortBackend&) = delete;

  bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) override;
  void Close() override;
  std::size_t Read(std::span<std::uint8_t> into) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;

 private:
  void SayLeftOut();

  RunLog& log_;
  bool wasOpen_ = false;
  std::size_t rxLimit_;
  std::size_t rxLogged_ = 0;
  bool rxLimitSaid_ = false;
  std::uint64_t rxLeftOut_ = 0;  // since it was last said
};

}  // namespace isp::app
