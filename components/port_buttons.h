// The radio-button face of the serial port component: a scrolling column with "&none" and one
// button per port. The port list, its probe and the open port stay in SerialPort, the choice
// in the dialog's owner; this widget shows the list and reports the user's clicks.
#pragma once

#include <QButtonGroup>
#include <QRadioButton>
#include <QScrollArea>
#include <functional>
#include <string>
#include <vector>

#include "components/serial_port.h"

namespace isp::components {

class TAMRS : public QScrollArea {
 public:
  explicit TAMRS(QWidget* parent = nullptr);

  // Rebuilds the buttons from the list (entry 0 is "&none") with their captions, "&none"
  // checked.
  void AMinit(const std::vector<PortButton>& buttons, const std::vector<std::string>& captions);
  // Enables each button as the probe (or "do not scan") decided.
  void CheckAvail(const std::vector<PortButton>& buttons);
  // Disables every button.
  void AMdisable();
  // The width at which every name shows whole beside a vertical scroll bar.
  int WidthForNames() const;

  // Checks button `index` (0 for "&none").
  void Check(std::size_t index);
  // Buttons 0 (for "&none") to PortCount.
  const std::vector<QRadioButton*>& PortButtons() const { return portButtons_; }

  // Called with the button's index when the user clicks one.
  std::function<void(std::size_t)> OnClick;

 private:
  QWidget* content_ = nullptr;
  QButtonGroup* group_ = nullptr;
  std::vector<QRadioButton*> portButtons_;
};

}  // namespace isp::components
