// The status panel's content without a screen: the character grid with one line record per
// stage, each character's status attribute, right-aligned outcomes, the percentage of a long
// operation and the title that follows the lines. The window paints it; tests read it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isp::components {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Colours of the panel, derived from the button face and button text of the desktop.
struct StatusPalette {
  Rgb face;
  Rgb text;
  Rgb shade;  // pen of the progress shading: (7 * face + text) / 8 per channel
  Rgb red, green, blue;

  // A light face (channel sum above 672) gets the darker 208 parts, so status colours keep
  // their contrast.
  static StatusPalette From(Rgb face, Rgb text);
  // Colour of a character with this attribute: plain characters take the button text.
  Rgb CharColor(std::uint8_t attribute) const;
};

inline constexpr std::uint8_t kAttributeColours = 0x07;
inline constexpr std::uint8_t kAttributeBold = 0x08;

// Grid limits: a line record holds at most 255 characters, the panel at most 256 lines.
inline constexpr int kMaxStatusColumns = 255;
inline constexpr int kMaxStatusRows = 256;

struct StatusLine {
  std::string text;  // always Columns characters once the line is in use
  std::array<std::uint8_t, kMaxStatusColumns> attributes{};  // of character i + 1
};

class StatusGrid {
 public:
  // `caption` is the main window's caption, the start of every title.
  explicit StatusGrid(std::string caption) : caption_(std::move(caption)), title_(caption_) {}

  // AMclear: the grid for a panel of this many character cells; every line emptied.
  void Clear(int columns, int rows);
  // AMadd: a new current line; scrolls when the grid is full.
  void Add(std::string_view text);
  // AMstatus: the outcome right-aligned at the end of the current line. False when there is
  // no line yet, so nothing is to be drawn.
  bool Status(std::string_view text, int width, std::uint8_t attribute);
  // AMprogress: the percentage to draw, or nullopt when nothing changes (no line yet, or the
  // percentage has not grown by `step` since the last drawing).
  std::optional<int> Progress(std::int32_t position, std::int32_t total, std::int32_t step);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int LineCount() const { return lineCount_; }
  // Line record r, 1 to Rows().
  const StatusLine& Line(int r) const { return lines_[static_cast<std::size_t>(r - 1)]; }
  // The application title: the caption alone or followed by " - " and the stage.
  const std::string& Title() const { return title_; }

 private:
  StatusLine& Current() { return lines_[static_cast<std::size_t>(lineCount_ - 1)]; }
  void SetTitle(std::string_view stage);

  std::string caption_;
  std::string title_;
  int columns_ = 0;
  int rows_ = 0;
  int lineCount_ = 0;
  int lastPercent_ = -100;
  std::vector<StatusLine> lines_;
};

}  // namespace isp::components
