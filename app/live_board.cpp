#include "app/live_board.h"

#include <algorithm>

#include "app/text_renderer.h"

namespace isp::app {

namespace {

constexpr int kBarWidth = 10;
constexpr std::size_t kBarColumns = kBarWidth + 7;  // "[##########] 100%"
constexpr std::size_t kGap = 2;
// The stage column: never narrower, wide enough on a wide terminal for texts such as
// "Gave up: the port disappeared", and no wider, so the bars stay near the text.
constexpr std::size_t kStageMin = 20;
constexpr std::size_t kStageRoomy = 32;
constexpr std::size_t kStageMax = 40;
constexpr std::size_t kOutcomeRoom = 8;
// A program column narrower than this tells nothing ("LCD"): it is left out instead.
constexpr std::size_t kProgramMin = 8;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

std::string Fit(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  for (char& c : field) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  field.resize(width, ' ');
  return field;
}

}  // namespace

BoardWidths SizeColumns(std::span<const BoardLine> lines, std::size_t portWidth,
                        std::size_t columns) {
  BoardWidths widths{portWidth, 0, kStageMin};
  const std::size_t fixed = portWidth + kGap + kGap + kBarColumns + kGap + kOutcomeRoom;
  const std::size_t room = columns > fixed ? columns - fixed : 0;
  if (room <= kStageMin + kGap) return widths;  // no room for the program
  std::size_t need = 0;
  for (const BoardLine& line : lines) need = std::max(need, line.program.size());
  const std::size_t stage = std::clamp<std::size_t>(room / 3, kStageMin, kStageRoomy);
  widths.program = std::min(need, room - stage - kGap);
  if (widths.program < kProgramMin) widths.program = 0;
  const std::size_t used = widths.program == 0 ? 0 : widths.program + kGap;
  widths.stage = std::clamp<std::size_t>(room - used, kStageMin, kStageMax);
  return widths;
}

std::string BoardText(const BoardLine& line, const BoardWidths& widths, std::size_t columns,
                      bool colours) {
  std::string text = Fit(line.port, widths.port) + "  ";
  if (widths.program > 0) text += Fit(line.program, widths.program) + "  ";
  if (line.percent < 0) {
    // Without a bar the stage takes its room too: a reason stays readable at 80 columns.
    text += Fit(line.stage, widths.stage + kGap + kBarColumns) + "  ";
  } else {
    text += Fit(line.stage, widths.stage) + "  ";
  }
  if (line.percent >= 0) {
    const int percent = std::clamp(line.percent, 0, 100);
    const int filled = percent * kBarWidth / 100;
    std::string number = std::to_string(percent);
    text += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
            std::string(3 - number.size(), ' ') + number + "%  ";
  }
  if (text.size() >= columns) {
    text.resize(columns);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  const std::string outcome = line.outcome.substr(0, columns - text.size());
  const std::string colour =
      colours && outcome.size() == line.outcome.size() ? ColourOn(line.attribute) : std::string();
  if (outcome.empty()) return text.substr(0, text.find_last_not_of(' ') + 1);
  return text + colour + outcome + (colour.empty() ? "" : "\x1b[0m");
}

LiveBoard::LiveBoard(std::ostream& out, std::vector<std::string> ports, std::size_t columns)
    : out_(out), columns_(std::max<std::size_t>(columns, 20)) {
  for (auto& port : ports) {
    portWidth_ = std::max(portWidth_, port.size());
    lines_.push_back({std::move(port)});
  }
  portWidth_ = std::min<std::size_t>(portWidth_, 24);
  const std::lock_guard lock(mutex_);
  Draw(true);
}

void LiveBoard::Program(std::size_t index, std::string_view caption) {
  const std::lock_guard lock(mutex_);
  lines_.at(index).program = caption;
  Draw(true);
}

void LiveBoard::Stage(std::size_t index, std::string_view text) {
  const std::lock_guard lock(mutex_);
  auto& line = lines_.at(index);
  line.stage = text;
  line.percent = -1;
  line.outcome.clear();
  line.attribute = 0;
  Draw(true);
}

void LiveBoard::Outcome(std::size_t index, std::string_view text, std::uint8_t attribute) {
  const std::lock_guard lock(mutex_);
  auto& line = lines_.at(index);
  line.outcome = text;
  line.attribute = attribute;
  Draw(true);
}

void LiveBoard::Progress(std::size_t index, int percent) {
  const std::lock_guard lock(mutex_);
  lines_.at(index).percent = percent;
  Draw(false);
}

std::string LiveBoard::PortName(std::size_t index) const {
  return lines_.at(index).port;  // fixed from the start
}

void LiveBoard::Note(std::string_view text) {
  const std::lock_guard lock(mutex_);
  note_.clear();
  for (const char c : text) note_ += c == '\n' || c == '\r' ? ' ' : c;
  Draw(true);
}

void LiveBoard::Warn(std::string_view text) {
  // One line, whatever breaks the text had (libpq's messages have several): a line of its
  // own never overwrites only part of a row of the board.
  std::string line;
  for (const char c : text) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  const std::lock_guard lock(mutex_);
  if (closed_) {
    out_ << line << '\n' << std::flush;
    return;
  }
  warnings_.push_back(std::move(line));
  Draw(true);
}

void LiveBoard::Close() {
  const std::lock_guard lock(mutex_);
  // A hint for a port that is over no longer applies: it does not stay under the board.
  note_.clear();
  Draw(true);
  if (!closed_) out_ << "\x1b[?25h" << std::flush;
  closed_ = true;
}

void LiveBoard::Draw(bool always) {
  if (closed_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!always && drawn_ && now - lastDraw_ < kProgressEvery) return;
  lastDraw_ = now;
  // Every line rewritten and cleared to its end.
  const BoardWidths widths = SizeColumns(lines_, portWidth_, columns_ - 1);
  std::string board;
  for (const auto& line : lines_)
    board += '\r' + BoardText(line, widths, columns_ - 1, true) + "\x1b[K\n";
  board += '\r' + note_.substr(0, columns_ - 1) + "\x1b[K\n";
  if (board == lastFrame_ && warnings_.empty()) return;
  // Back to the first line of the last frame; warnings take its place and the board moves
  // down below them, so they stay whole in the scrollback whatever their length.
  std::string frame = drawn_ ? "\x1b[" + std::to_string(lines_.size() + 1) + "A" : "\x1b[?25l";
  for (const std::string& warning : warnings_) frame += '\r' + warning + "\x1b[K\n";
  warnings_.clear();
  lastFrame_ = board;
  out_ << frame << board << std::flush;
  drawn_ = true;
}

void BoardRenderer::Line(std::string_view text) {
  // An empty line carries the final word of the stage before it.
  if (text.find_first_not_of(' ') == std::string_view::npos) return;
  board_.Stage(index_, text.substr(0, text.find_last_not_of(' ') + 1));
}

void BoardRenderer::Message(std::string_view text) {
  board_.Note(board_.PortName(index_) + ": " + std::string(text));
}

void BoardRenderer::Hint(std::string_view text) {
  board_.Warn(board_.PortName(index_) + ": Note: " + std::string(text));
}

void BoardRenderer::Answered(std::string_view text, components::BoxKind kind, bool answer, bool) {
  if (kind == components::BoxKind::Information) return;
  board_.Note(board_.PortName(index_) + ": " + std::string(text) + (answer ? " yes" : " no"));
}

void BoardRenderer::Exit(int code) {
  board_.Outcome(index_, "exit " + std::to_string(code),
                 code >= 5 ? components::kGreenBold : components::kRedBold);
}

}  // namespace isp::app
