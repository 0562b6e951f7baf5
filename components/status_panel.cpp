/*
 * Paints the status grid into an off-screen image and shows that image in the widget. AMinit sets
 * the colours and font, Cells measures the character cell from that font, and the drawing methods
 * place text by that measure, so they need this order. Drawing changes the image and then
 * repaints; paintEvent only copies the image. Rows and columns count from 1.
 */
#include "components/status_panel.h"

#include <QFontMetrics>
#include <QPainter>
#include <string_view>

namespace isp::components {

namespace {

QColor ToQColor(Rgb c) {
  return QColor(c.r, c.g, c.b);
}

Rgb ToRgb(const QColor& c) {
  return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
          static_cast<std::uint8_t>(c.blue())};
}

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QFont CourierNew() {
  QFont font;
  // Liberation Mono has the metrics of Courier New; fontconfig picks it where the original
  // is missing, the list keeps it so on systems without that alias.
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  return font;
}

TAMStatus::TAMStatus(const StatusGrid& grid, QWidget* parent) : QWidget(parent), grid_(grid) {
  // Qt then skips erasing the background; paintEvent covers the whole widget, as the canvas has
  // its size.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage& TAMStatus::Canvas() {
  // A resize discards the old picture: the new canvas is blank until the lines are drawn again.
  if (image_.size() != size()) {
    QImage fresh(size(), QImage::Format_RGB32);
    fresh.fill(ToQColor(palette_.face));
    image_ = std::move(fresh);
  }
  return image_;
}

void TAMStatus::AMinit() {
  palette_ = StatusPalette::From(ToRgb(palette().color(QPalette::Button)),
                                 ToRgb(palette().color(QPalette::ButtonText)));
  font_ = CourierNew();
  font_.setPointSize(12);
  penColour_ = ToQColor(palette_.text);
  penBold_ = false;
}

QSize TAMStatus::Cells() {
  const QFontMetrics metrics(font_);
  // At least 1, as both sizes are divisors below; partial cells at the edges are dropped.
  charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char(' ')));
  charHeight_ = std::max(1, metrics.height());
  return {width() / charWidth_, height() / charHeight_};
}

void TAMStatus::Erase() {
  Canvas().fill(ToQColor(palette_.face));
  repaint();
}

void TAMStatus::DrawChar(QPainter& painter, int row, int column) {
  const StatusLine& line = grid_.Line(row);
  const std::uint8_t attribute = line.attributes[static_cast<std::size_t>(column - 1)];
  // Kept in members because DrawProgress reuses the colour and weight of the last character.
  penColour_ = ToQColor(palette_.CharColor(attribute));
  penBold_ = (attribute & kAttributeBold) != 0;
  QFont font = font_;
  font.setBold(penBold_);
  painter.setFont(font);
  painter.setPen(penColour_);
  const QRect cell((column - 1) * charWidth_, (row - 1) * charHeight_, charWidth_, charHeight_);
  painter.fillRect(cell, ToQColor(palette_.face));
  painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop,
                   QString(QLatin1Char(line.text[static_cast<std::size_t>(column - 1)])));
}

void TAMStatus::DrawLine(QPainter& painter, int row) {
  const int length = static_cast<int>(grid_.Line(row).text.size());
  for (int column = 1; column <= length; ++column) DrawChar(painter, row, column);
}

void TAMStatus::DrawLines() {
  {
    // The inner block ends the painter before repaint, whose paintEvent reads the same image.
    QPainter painter(&Canvas());
    for (int row = 1; row <= grid_.Rows(); ++row) {
      if (!grid_.Line(row).text.empty()) DrawLine(painter, row);
    }
  }
  // Synchronous, so the panel moves while the cycle keeps the event loop busy.
  repaint();
}

void TAMStatus::DrawRow(int row) {
  // Line() does not check its index, so rows outside the grid stop here.
  if (row < 1 || row > grid_.Rows()) return;
  {
    QPainter painter(&Canvas());
    DrawLine(painter, row);
  }
  repaint();
}

void TAMStatus::DrawProgress(int row, int percent) {
  if (row < 1 || row > grid_.Rows()) return;
  const int y0 = (row - 1) * charHeight_;
  QImage& canvas = Canvas();
  {
    QPainter painter(&canvas);
    // The whole line in one piece, in the colour and weight of the last character drawn.
    QFont font = font_;
    font.setBold(penBold_);
    painter.setFont(font);
    painter.setPen(penColour_);
    const QString text = Latin1(grid_.Line(row).text);
    // Filling first also removes the shading of an earlier call, which the AND below would
    // otherwise build on.
    painter.fillRect(QRect(0, y0, charWidth_ * static_cast<int>(text.size()), charHeight_),
                     ToQColor(palette_.face));
    painter.drawText(QRect(0, y0, width(), charHeight_), Qt::AlignLeft | Qt::AlignTop, text);

    // The unfinished part: pen AND screen over the cell's inner pixel rows.
    const int from = canvas.width() * percent / 100;
    // A canvas 640 pixels wide at 25 percent is shaded from x = 160; at 100 percent, from equals
    // the width and nothing is shaded.
    if (from < canvas.width()) {
      painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
      painter.setPen(QPen(ToQColor(palette_.shade), 1));
      // With a cell height of 18, k runs from 2 to 17 and shades y0 + 1 to y0 + 16, leaving the
      // top and bottom pixel rows clear.
      for (int k = 2; k <= charHeight_ - 1; ++k) {
        painter.drawLine(from, y0 + k - 1, canvas.width() - 1, y0 + k - 1);
      }
    }
  }
  repaint();
}

void TAMStatus::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, Canvas());
}

}  // namespace isp::components
