// The three selection dialogs of a programming cycle as Qt views of their models: the port
// dialog TISP_RS, the choose dialog TISP_CH (device or program) and the card address dialog
// TISP_ADR. Each is created once with the main window as owner; every opening draws the
// model the cycle filled and forwards the user's actions to it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialog_models.h"
#include "components/port_buttons.h"

namespace isp::app {

class TISP_RS : public QDialog {
 public:
  explicit TISP_RS(QWidget* owner);

  // Shows the dialog modally, drawn from `model`, until the model is closed.
  void Run(PortDialogModel& model);

  components::TAMRS* AMRS;
  QCheckBox* CBslow;
  QCheckBox* CBrst;
  QCheckBox* CBdirectRS;
  QPushButton* Bscan;
  QPushButton* Bok;
  QPushButton* Bcancel;
  // A device path typed in place of a listed port, where ports go by path.
  QLabel* Lpath;
  QLineEdit* Epath;

 protected:
  // Escape, "&Cancel" and the close box.
  void reject() override;

 private:
  // Widens the dialog, the port column first, until every port name shows whole.
  void FitPortNames();
  // The port column from the model, with the focus where the model puts it.
  void DrawPorts();
  void SetControlsEnabled(bool enabled);
  void Rescan();

  PortDialogModel* model_ = nullptr;
};

// What TISP_CH and TISP_ADR share: a list whose items carry numbers, Ok and Cancel.
class ListDialog : public QDialog {
 public:
  // Shows the dialog modally, drawn from `model`, until the model is closed; Ok without a
  // selection shows it again.
  void Run(ListDialogModel& model);

  QComboBox* List() const { return list_; }
  QPushButton* Bok;
  QPushButton* Bcancel;

 protected:
  ListDialog(QWidget* owner, QComboBox* list);
  // The explanation, where the dialog has one.
  virtual void SetInfo(const QString&) {}
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  QComboBox* list_;
  ListDialogModel* model_ = nullptr;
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
