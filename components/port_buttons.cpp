#include "components/port_buttons.h"

#include <QScrollBar>
#include <algorithm>

namespace isp::components {

namespace {
// Geometry of the column: one button every 18 pixels from the top margin.
constexpr int kMargin = 8;
constexpr int kPitch = 18;
constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 17;
}  // namespace

int TAMRS::WidthForNames() const {
  return content_->width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
}

TAMRS::TAMRS(QWidget* parent) : QScrollArea(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  AMinit({PortButton{"", true}}, {"&none"});
}

void TAMRS::AMinit(const std::vector<PortButton>& buttons,
                   const std::vector<std::string>& captions) {
  // The old buttons go with their container; a fresh group keeps the selection exclusive.
  delete takeWidget();
  content_ = new QWidget;
  group_ = new QButtonGroup(content_);
  portButtons_.clear();
  const int count = static_cast<int>(buttons.size());
  int widest = kButtonWidth;
  for (int i = 0; i < count; ++i) {
    auto* button =
        new QRadioButton(QString::fromStdString(
                             i < static_cast<int>(captions.size()) ? captions[i] : buttons[i].name),
                         content_);
    // As wide as its name: a device path must not be cut to "/dev/tty".
    const int width = std::max(kButtonWidth, button->sizeHint().width());
    button->setGeometry(kMargin, kMargin + kPitch * i, width, kButtonHeight);
    widest = std::max(widest, width);
    group_->addButton(button, i);
    const auto index = static_cast<std::size_t>(i);
    connect(button, &QRadioButton::clicked, this, [this, index] {
      if (OnClick) OnClick(index);
    });
    portButtons_.push_back(button);
  }
  content_->resize(kMargin + widest, 2 * kMargin + kPitch * std::max(count - 1, 0) + kButtonHeight);
  setWidget(content_);
  Check(0);
}

void TAMRS::CheckAvail(const std::vector<PortButton>& buttons) {
  for (std::size_t i = 0; i < portButtons_.size(); ++i) {
    portButtons_[i]->setEnabled(i == 0 || (i < buttons.size() && buttons[i].enabled));
  }
}

void TAMRS::AMdisable() {
  for (QRadioButton* button : portButtons_) button->setEnabled(false);
}

void TAMRS::Check(std::size_t index) {
  if (index < portButtons_.size()) portButtons_[index]->setChecked(true);
}

}  // namespace isp::components
