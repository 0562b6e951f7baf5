/*
 * Keeps the text, attributes and title of the status panel as plain data, without drawing. Clear
 * sizes the grid and comes first, since a grid of zero rows ignores Add. Add opens the current
 * line, and Status and Progress then overwrite that line from its right end.
 */
#include "components/status_grid.h"

#include <algorithm>

namespace isp::components {

namespace {

// Face channel sum above which the status colours are darkened.
constexpr int kLightFaceSum = 672;

std::uint8_t Shade(std::uint8_t face, std::uint8_t text) {
  return static_cast<std::uint8_t>((7 * face + text) / 8);
}

}  // namespace

// A face of 240, 240, 240 sums to 720 and gives level 208; 224 per channel sums to exactly 672 and
// still gives 255.
StatusPalette StatusPalette::From(Rgb face, Rgb text) {
  StatusPalette p;
  p.face = face;
  p.text = text;
  p.shade = {Shade(face.r, text.r), Shade(face.g, text.g), Shade(face.b, text.b)};
  const std::uint8_t level = face.r + face.g + face.b > kLightFaceSum ? 208 : 255;
  p.red = {level, 0, 0};
  p.green = {0, level, 0};
  p.blue = {0, 0, level};
  return p;
}

Rgb StatusPalette::CharColor(std::uint8_t attribute) const {
  if ((attribute & kAttributeColours) == 0) return text;
  Rgb c;
  if (attribute & 0x01) c.r = red.r;
  if (attribute & 0x02) c.g = green.g;
  if (attribute & 0x04) c.b = blue.b;
  return c;
}

void StatusGrid::Clear(int columns, int rows) {
  columns_ = std::clamp(columns, 0, kMaxStatusColumns);
  rows_ = std::clamp(rows, 0, kMaxStatusRows);
  lines_.assign(static_cast<std::size_t>(rows_), StatusLine{});
  lineCount_ = 0;
}

void StatusGrid::Add(std::string_view text) {
  if (rows_ == 0) return;
  if (lineCount_ < rows_) {
    ++lineCount_;
  } else {
    // The oldest line moves to the end, where it is overwritten below; lineCount_ stays at rows_.
    std::rotate(lines_.begin(), lines_.begin() + 1, lines_.end());
  }
  std::string t(text);
  if (t.size() < static_cast<std::size_t>(columns_)) t.resize(columns_, ' ');
  StatusLine& line = Current();
  line.text = t.substr(0, columns_);
  line.attributes.fill(0);
  // Far enough below zero that the first Progress on a new line passes for any step up to 100.
  lastPercent_ = -100;
  SetTitle(t);
}

bool StatusGrid::Status(std::string_view text, int width, std::uint8_t attribute) {
  if (lineCount_ == 0) return false;
  const std::size_t columns = static_cast<std::size_t>(columns_);
  std::string t(text.substr(0, columns));
  if (t.size() < columns && width > 0 && t.size() < static_cast<std::size_t>(width)) {
    t.insert(0, std::min(columns, static_cast<std::size_t>(width)) - t.size(), ' ');
  }
  // At least two spaces between the stage and its outcome, unless the outcome fills the line.
  while (t.size() < columns && !t.starts_with("  ")) t.insert(0, 1, ' ');
  StatusLine& line = Current();
  // With 40 columns, "OK" and width 0, t is "  OK": the first 36 characters of the line stay and
  // the attribute covers the last four.
  const std::size_t keep = columns - t.size();
  line.text = line.text.substr(0, keep) + t;
  std::fill_n(line.attributes.begin() + keep, t.size(), attribute);
  title_ = caption_;
  return true;
}

std::optional<int> StatusGrid::Progress(std::int32_t position, std::int32_t total,
                                        std::int32_t step) {
  if (lineCount_ == 0) return std::nullopt;
  // Widened to 64 bits so that the product cannot overflow; with a zero total, position itself is
  // the percentage.
  std::int64_t p = total != 0 ? std::int64_t{position} * 100 / total : position;
  p = std::clamp<std::int64_t>(p, 0, 100);
  if (p - lastPercent_ < step) return std::nullopt;
  lastPercent_ = static_cast<int>(p);
  const std::string s = std::to_string(p) + "%";
  StatusLine& line = Current();
  const std::size_t keep =
      static_cast<std::size_t>(columns_) - std::min<std::size_t>(s.size(), columns_);
  const std::string stage = line.text.substr(0, keep);
  line.text = stage + s.substr(0, columns_ - keep);
  SetTitle(s + " - " + stage);
  return lastPercent_;
}

void StatusGrid::SetTitle(std::string_view stage) {
  // Without a colon, find returns npos and the whole stage is kept.
  title_ = caption_ + " - " + std::string(stage.substr(0, stage.find(':')));
}

}  // namespace isp::components
