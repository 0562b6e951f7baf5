// TispFORM: the main window as a Qt view of the window's model. Three image buttons (Open,
// Program, Stop), the caption of the loaded program, the status panel, two option boxes and
// the status bar, and the three selection dialogs; it draws what the model says and forwards
// every user action to it.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QWidget>

#include "app/dialogs.h"
#include "app/window_model.h"
#include "components/image_button.h"
#include "components/status_panel.h"

namespace isp::app {

class TispFORM final : public QWidget, public WindowView {
 public:
  // `buildLine` is shown in the status bar's first panel.
  explicit TispFORM(const QString& buildLine);
  ~TispFORM() override;

  // The model the cycle talks to.
  WindowModel& Model() { return model_; }
  // The session whose cycle this window runs; set before the first Program action.
  void Attach(cycle::Session& session) { model_.Attach(session); }
  // The status panel's colours and font at `points`, then the grid sized to it.
  void InitPanel(int points);
  // Moves the window to its place on the screen it is on.
  void Place();
  // The status bar's message: a stage's hint, else the load problem.
  QString StatusMessage() const { return StatusBar1->currentMessage(); }

  // WindowView.
  void ProcessMessages() override;
  void Changed(WindowPart part) override;
  PanelCells MeasurePanel() override;
  void PanelChanged(const PanelChange& change) override;
  bool ShowBox(const BoxLook& box) override;
  void RunPortDialog(PortDialogModel& dialog) override;
  void RunListDialog(ListDialogModel& dialog, bool addressDialog) override;
  void BringToFront() override { raise(); }
  void EndApplication() override;

  components::TAMImage* Iopen;
  components::TAMImage* Iprogram;
  components::TAMImage* Istop;
  QLabel* Lver;
  components::TAMStatus* Info1;
  QCheckBox* CBman;
  QCheckBox* CBdonotscan;
  QStatusBar* StatusBar1;
  QLabel* StatusPanel0;
  QLabel* StatusPanel1;
  TISP_RS* ISP_RS;
  TISP_CH* ISP_CH;
  TISP_ADR* ISP_ADR;

 protected:
  // FormKeyPress: sees every key of the window first.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowModel model_;
};

}  // namespace isp::app
