// The radio-button face of the serial port component: a scrolling column with "&none" and one
// button per port. The port list, its probe and the open port stay in SerialPort; this widget
// shows the list and keeps which port the user picked.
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
  // selected; runs OnSelect once for that selection, then clears it.
  void AMinit(const std::vector<PortButton>& buttons, const std::vector<std::string>& captions);
  // Enables each button as the probe (or "do not scan") decided.
  void CheckAvail(const std::vector<PortButton>& buttons);
  // Disables every button.
  void AMdisable();
  // The width at which every name shows whole beside a vertical scroll bar.
  int WidthForNames() const;

  const std::string& SelectedPort() const { return selectedPort_; }
  // Selects "&none" and forgets the port.
  void SelectNone();
  // Buttons 0 (for "&none") to PortCount.
  const std::vector<QRadioButton*>& PortButtons() const { return portButtons_; }

  // Called after the user changes the selected port.
  std::function<void(TAMRS&)> OnSelect;

 private:
  void AMselect();

  QWidget* content_ = nullptr;
  QButtonGroup* group_ = nullptr;
  std::vector<QRadioButton*> portButtons_;
  std::vector<std::string> portNames_;
  std::string selectedPort_;
};

}  // namespace isp::components
