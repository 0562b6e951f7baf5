// TispFORM: the main window. Three image buttons (Open, Program, Stop), the caption of the
// loaded program, the status panel, two option boxes and the status bar; it owns the three
// selection dialogs and is the user interface the programming cycle talks to.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPoint>
#include <QStatusBar>
#include <QWidget>

#include "app/dialogs.h"
#include "components/image_button.h"
#include "components/status_panel.h"
#include "components/user_interface.h"

namespace isp::cycle {
class Session;
}

namespace isp::app {

class ProgramWatch;

// Client area of the main window.
inline constexpr int kFormWidth = 656;
inline constexpr int kFormHeight = 292;

// Where the window goes: centred across, 120 pixels above the vertical centre, never above or
// left of the screen's edge.
QPoint FormPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

// The title bar's text for the status panel's title: without the padding of the panel's line.
QString TitleBarText(const QString& panelTitle);

class TispFORM final : public QWidget, public components::UserInterface {
 public:
  // `buildLine` is shown in the status bar's first panel.
  explicit TispFORM(const QString& buildLine);
  ~TispFORM() override;

  // The session whose cycle this window runs; set before the first Program action.
  void Attach(cycle::Session& session);
  cycle::Session* Session() const { return session_; }
  // Told before and after every Program action (the production record); nullptr: nobody.
  void Watch(ProgramWatch* watch) { watch_ = watch; }

  // The Program action: runs the cycle to its end, then ends the application when the cycle
  // asked for it.
  void IprogramClick();
  void IstopClick();
  void IopenClick();
  // The port of the last cycle is forgotten: "&none" and an empty port panel.
  void ForgetPort();
  // True while a Program action runs.
  bool Busy() const { return busy_; }
  // Moves the window to its place on the screen it is on.
  void Place();

  // UserInterface.
  void ProcessMessages() override;
  // A stage that waits for the person at the device puts what to do in the status bar.
  void AMadd(std::string_view text) override;
  // In red bold across the whole line.
  void AMwhyEnded(std::string_view text) override;
  void AMstatus(std::string_view text, int width, std::uint8_t attribute) override {
    Info1->AMstatus(text, width, attribute);
  }
  void AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) override {
    Info1->AMprogress(position, total, step);
  }
  void AMclear() override { Info1->AMclear(); }
  bool MessageBox(std::string_view text, components::BoxKind kind) override;
  std::optional<int> Choose(const components::ChooseRequest& request) override;
  components::PortDialogResult ChoosePort(components::PortDialogRequest& request) override;
  void SetVersionLabel(std::string_view text) override;
  void SetPortPanel(std::string_view text) override;
  void SetButtons(ButtonState state) override;

  // Why the carried programs cannot all be used (the caption says only "File read error"),
  // in the status bar and as the caption's tooltip; an empty text clears it.
  void ShowLoadProblem(std::string_view text);
  // The status bar's message: a stage's hint, else the load problem.
  QString StatusMessage() const { return StatusBar1->currentMessage(); }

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
  QPlainTextEdit* Mlog;
  TISP_RS* ISP_RS;
  TISP_CH* ISP_CH;
  TISP_ADR* ISP_ADR;

 protected:
  // FormKeyPress: sees every key of the window first and passes it on.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool Ending() const;
  // The status bar goes back to the load problem, if any.
  void ForgetHint();
  void EndApplication();

  cycle::Session* session_ = nullptr;
  ProgramWatch* watch_ = nullptr;
  bool busy_ = false;
  QString loadProblem_;  // shown again once a stage's hint is no longer current
};

}  // namespace isp::app
