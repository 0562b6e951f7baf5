#include "app/text_renderer.h"

#include <algorithm>

namespace isp::app {

namespace {

// The outcome of a status line ends in this column, so a run reads like the status panel.
constexpr std::size_t kOutcomeColumn = 60;
constexpr int kBarWidth = 20;

}  // namespace

// Attribute bits 0..2 are red, green and blue: the order of the terminal's colour numbers.
std::string ColourOn(std::uint8_t attribute) {
  std::string code;
  if (attribute & 0x08) code = "1";
  if (attribute & 0x07) {
    if (!code.empty()) code += ';';
    code += std::to_string(30 + (attribute & 0x07));
  }
  return code.empty() ? std::string() : "\x1b[" + code + "m";
}

namespace {

// Stage texts may come padded for the panel; a line without outcome needs no padding.
std::string_view Unpadded(std::string_view text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

void TextRenderer::EndLine() {
  if (!linePending_) return;
  if (progressShown_) {
    out_ << '\r' << Unpadded(line_);
  } else {
    out_ << Unpadded(line_).substr(shown_);
  }
  if (terminal_) out_ << "\x1b[K";
  out_ << '\n' << std::flush;
  linePending_ = false;
  progressShown_ = false;
  shown_ = 0;
}

void TextRenderer::Line(std::string_view text) {
  EndLine();
  line_ = text;
  linePending_ = true;
  // Shown as the stage begins, so a long wait reads as that stage; the outcome follows on
  // the same line.
  const std::string_view begun = Unpadded(line_);
  out_ << begun << std::flush;
  shown_ = begun.size();
}

void TextRenderer::Status(std::string_view text, int width, std::uint8_t attribute) {
  linePending_ = false;
  WriteLine(text, width, attribute);
  shown_ = 0;
}

void TextRenderer::WriteLine(std::string_view outcome, int width, std::uint8_t attribute) {
  const std::size_t field = std::max<std::size_t>(outcome.size(), width > 0 ? width : 0);
  const std::size_t used = line_.size() + field;
  const std::size_t gap = used + 2 <= kOutcomeColumn ? kOutcomeColumn - used : 2;
  std::string line(line_);
  line.append(gap + field - outcome.size(), ' ');
  if (progressShown_) {
    out_ << '\r' << line;
  } else {
    out_ << std::string_view(line).substr(std::min(shown_, line.size()));
  }
  const std::string colour = terminal_ ? ColourOn(attribute) : std::string();
  out_ << colour << outcome << (colour.empty() ? "" : "\x1b[0m");
  if (terminal_) out_ << "\x1b[K";
  out_ << '\n' << std::flush;
  progressShown_ = false;
}

void TextRenderer::Progress(int percent) {
  if (!terminal_) return;
  const int filled = percent * kBarWidth / 100;
  out_ << '\r' << line_ << "  [" << std::string(filled, '#') << std::string(kBarWidth - filled, '.')
       << "] " << percent << "%\x1b[K" << std::flush;
  progressShown_ = true;
}

void TextRenderer::Message(std::string_view text) {
  out_ << text << '\n' << std::flush;
}

std::string TextRenderer::QuestionPrompt(std::string_view text) {
  return std::string(text) + " [y/n] ";
}

void TextRenderer::Answered(std::string_view text, components::BoxKind, bool answer, bool asked) {
  // A question asked at the terminal shows its answer there already.
  if (asked) return;
  out_ << text
       << (answer         ? " yes\n"
           : interactive_ ? " no\n"
                          : " no (no terminal)\n")
       << std::flush;
}

void TextRenderer::AnsweredForNobody(std::string_view text, components::BoxKind, bool answer,
                                     int count, int limit) {
  out_ << text << (answer ? " yes" : " no") << " (automatic " << count << " of " << limit
       << ", no terminal)\n"
       << std::flush;
}

void TextRenderer::Chosen(std::string_view caption, std::optional<int> answer, bool asked) {
  if (asked) return;
  out_ << caption << ": " << (answer ? std::to_string(*answer) : "cancelled (no terminal)") << '\n'
       << std::flush;
}

void TextRenderer::PortChosen(const components::PortDialogResult&, bool asked) {
  if (asked) return;
  out_ << "Choose port: cancelled (no terminal)\n" << std::flush;
}

void TextRenderer::Program(std::string_view caption) {
  out_ << "Program: " << caption << '\n' << std::flush;
}

void TextRenderer::Warning(std::string_view text) {
  EndLine();
  notes_ << "isp: " << text << '\n' << std::flush;
}

void TextRenderer::Hint(std::string_view text) {
  EndLine();
  out_ << "Note: " << text << '\n' << std::flush;
}

void TextRenderer::LineSeen(const link::LineQuality& line, bool toBlame) {
  EndLine();
  // Nothing crossed the line (the port never opened): there is nothing to say of it.
  if (line == link::LineQuality{}) return;
  out_ << "Line: " << line.recordsSent << " records, " << line.recordsDamaged << " damaged ("
       << line.sendingsRepeated << " sent again, " << line.resyncs << " resyncs), "
       << line.repliesDamaged << " replies damaged, " << line.bytesLost << " bytes lost, "
       << line.bytesGarbled << " garbled" << (toBlame ? "; the line is the cause" : "") << '\n'
       << std::flush;
}

void TextRenderer::Exit(int code) {
  out_ << "Exit code " << code << '\n' << std::flush;
}

}  // namespace isp::app
