// TAMImage: a picture button. Enabling or disabling it also swaps its icon for the one the
// caller names, so the look always matches the state. Icons are the executable's own
// resources, found by name without regard to letter case.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>
#include <string_view>

namespace isp::components {

// The icon resource of that name ("IA_prog", "ii_STOP", ...); nullopt when there is none or it
// is not a picture.
std::optional<QPixmap> LoadIcon(std::string_view name);

class TAMImage : public QWidget {
 public:
  explicit TAMImage(QWidget* parent = nullptr);

  // Enable (or disable) the button, then show the named icon. False when the icon cannot be
  // found; the state is set all the same.
  bool AMenable(std::string_view name);
  bool AMdisable(std::string_view name);

  // The owner's click handler; a disabled button gets no clicks.
  std::function<void()> onClick;
  // The name of the icon shown, as given.
  const QString& IconName() const { return iconName_; }
  const QPixmap& Picture() const { return picture_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Drawn as it is: the II_ icons are the greyed look, the style must not grey them again.
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Show(std::string_view name);
  QString iconName_;
  QPixmap picture_;
};

}  // namespace isp::components
