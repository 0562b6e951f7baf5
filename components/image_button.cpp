/*
 * Looks up icons by base name among the compiled-in resources and draws them centred in a
 * clickable widget. The enabled state is set first, then Show() stores the name and picture and
 * requests a repaint, so painting later works from the stored picture alone.
 */
#include "components/image_button.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

// The icons live in a static library: their resources must be registered by hand.
static void RegisterIcons() {
  Q_INIT_RESOURCE(icons);
}

namespace isp::components {

std::optional<QPixmap> LoadIcon(std::string_view name) {
  // Runs once, on the first lookup; before that the iterator would find no icons.
  static const bool registered = (RegisterIcons(), true);
  (void)registered;
  const QString wanted = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  for (QDirIterator it(QStringLiteral(":/icons")); it.hasNext();) {
    const QString path = it.next();
    if (QFileInfo(path).completeBaseName().compare(wanted, Qt::CaseInsensitive) != 0) continue;
    QPixmap pixmap;
    if (!pixmap.load(path)) return std::nullopt;
    return pixmap;
  }
  return std::nullopt;
}

TAMImage::TAMImage(QWidget* parent) : QWidget(parent) {}

bool TAMImage::AMenable(std::string_view name) {
  setEnabled(true);
  return Show(name);
}

bool TAMImage::AMdisable(std::string_view name) {
  setEnabled(false);
  return Show(name);
}

bool TAMImage::Show(std::string_view name) {
  iconName_ = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  const std::optional<QPixmap> icon = LoadIcon(name);
  // A missing icon leaves a null picture, so the previous one disappears and nothing is painted.
  picture_ = icon.value_or(QPixmap());
  update();
  return icon.has_value();
}

void TAMImage::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  // Only a left release inside the widget counts: dragging off before letting go cancels the
  // click.
  if (isEnabled() && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint()) && onClick) {
    onClick();
  }
}

void TAMImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  // Logical size: 64 pixels at ratio 2 count as 32, so a widget 100 wide draws at x = 34.
  const QSize size = picture_.deviceIndependentSize().toSize();
  painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, picture_);
}

}  // namespace isp::components
