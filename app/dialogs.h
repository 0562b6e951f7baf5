// The three selection dialogs of a programming cycle: the port dialog TISP_RS, the choose
// dialog TISP_CH (device or program) and the card address dialog TISP_ADR. Each is created
// once with the main window as owner and filled by its caller before every use.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <optional>
#include <vector>

#include "components/port_buttons.h"
#include "components/serial_port.h"
#include "components/user_interface.h"

namespace isp::app {

class TISP_RS : public QDialog {
 public:
  // Lists and probes the ports afresh ("Sc&an").
  using Scan = std::function<std::vector<components::PortButton>()>;

  explicit TISP_RS(QWidget* owner);

  // Shows the dialog modally with the ports and ticks of the request; the ticks go back into
  // it when the dialog is confirmed.
  components::PortDialogResult Run(components::PortDialogRequest& request, Scan scan);

  components::TAMRS* AMRS;
  QCheckBox* CBslow;
  QCheckBox* CBrst;
  QCheckBox* CBdirectRS;
  QCheckBox* CBlogging;
  QCheckBox* CBnoencryption;
  QPushButton* Bscan;
  QPushButton* Bok;
  QPushButton* Bcancel;
  // A device path typed in place of a listed port (a port named on the command line, one the
  // scan does not list); where ports go by path. Typed, it is the choice.
  QLabel* Lpath;
  QLineEdit* Epath;

 private:
  // Widens the dialog, the port column first, until every port name shows whole.
  void FitPortNames();
  // At a press of "Sc&an": nothing in the dialog can be used while the ports are probed.
  void FormCreate();
  void FormShow(const std::vector<components::PortButton>& buttons);
  void SetControlsEnabled(bool enabled);

  Scan scan_;
};

// What TISP_CH and TISP_ADR share: a list whose items carry numbers, Ok and Cancel.
class ListDialog : public QDialog {
 public:
  // Shows the dialog until it is cancelled or confirmed with an item selected; the number of
  // that item, or nullopt when cancelled.
  std::optional<int> Run(const components::ChooseRequest& request);

  QComboBox* List() const { return list_; }
  QPushButton* Bok;
  QPushButton* Bcancel;

 protected:
  ListDialog(QWidget* owner, QComboBox* list);
  // The explanation, where the dialog has one.
  virtual void SetInfo(const QString&) {}
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QComboBox* list_;
};

class TISP_CH : public ListDialog {
 public:
  explicit TISP_CH(QWidget* owner);
  QLabel* STinfo;
  QComboBox* CBhardware;

 protected:
  void SetInfo(const QString& text) override { STinfo->setText(text); }
};

class TISP_ADR : public ListDialog {
 public:
  explicit TISP_ADR(QWidget* owner);
  QComboBox* CBadr;
};

}  // namespace isp::app
