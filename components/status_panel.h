// TAMStatus: the status panel of the main window. The grid's content lives in StatusGrid;
// this widget draws it into its own off-screen image, cell by cell, with the progress
// shading, and shows the image.
#pragma once

#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>
#include <string_view>

#include "components/status_grid.h"

namespace isp::components {

class TAMStatus : public QWidget {
 public:
  explicit TAMStatus(QWidget* parent = nullptr);

  // Colours from the widget's button face and text, pen and font ("Courier New", 12 points),
  // then AMclear.
  void AMinit();
  // Measures the character cell of the current font, sizes the grid and erases the panel.
  void AMclear();
  void AMadd(std::string_view text);
  void AMstatus(std::string_view text, int width, std::uint8_t attribute);
  void AMprogress(std::int32_t position, std::int32_t total, std::int32_t step);

  // The main window's caption, which starts every title.
  void SetCaption(const QString& caption) { grid_.SetCaption(caption.toStdString()); }
  // The font the grid is drawn in; takes effect at the next AMclear.
  QFont& CanvasFont() { return font_; }

  // Called with the application title after every change of the lines.
  std::function<void(const QString&)> onTitle;

  const StatusGrid& Grid() const { return grid_; }
  const StatusPalette& Palette() const { return palette_; }
  const QImage& Image() const { return image_; }
  int CharWidth() const { return charWidth_; }
  int CharHeight() const { return charHeight_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage& Canvas();
  void DrawChar(QPainter& painter, int row, int column);
  void DrawLine(QPainter& painter, int row);
  void Publish();

  StatusGrid grid_;
  StatusPalette palette_;
  QFont font_;
  QImage image_;
  int charWidth_ = 1;
  int charHeight_ = 1;
  // Colour and weight the last character was drawn with: the percentage is drawn with them.
  QColor penColour_;
  bool penBold_ = false;
};

// "Courier New", or a monospace font with the same metrics where it is not installed.
QFont CourierNew();

}  // namespace isp::components
