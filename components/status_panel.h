// TAMStatus: the status panel of the main window. The grid's content lives in a StatusGrid its
// owner keeps; this widget draws it into its own off-screen image, cell by cell, with the
// progress shading, when told what changed, and shows the image.
#pragma once

#include <QFont>
#include <QImage>
#include <QSize>
#include <QWidget>

#include "components/status_grid.h"

namespace isp::components {

class TAMStatus : public QWidget {
 public:
  // `grid` is what the panel shows; it outlives the widget.
  explicit TAMStatus(const StatusGrid& grid, QWidget* parent = nullptr);

  // Colours from the widget's button face and text, pen and font ("Courier New", 12 points).
  void AMinit();
  // Measures the character cell of the current font: the grid's columns and rows.
  QSize Cells();
  // After the grid was cleared: the panel erased.
  void Erase();
  // Every line in use drawn again (a line was added, the lines may have scrolled).
  void DrawLines();
  // Line `row` drawn again (an outcome was written).
  void DrawRow(int row);
  // Line `row` drawn whole, the part beyond `percent` shaded.
  void DrawProgress(int row, int percent);

  // The font the grid is drawn in; takes effect at the next Cells().
  QFont& CanvasFont() { return font_; }

  const StatusGrid& Grid() const { return grid_; }
  const QImage& Image() const { return image_; }
  int CharWidth() const { return charWidth_; }
  int CharHeight() const { return charHeight_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage& Canvas();
  void DrawChar(QPainter& painter, int row, int column);
  void DrawLine(QPainter& painter, int row);

  const StatusGrid& grid_;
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
