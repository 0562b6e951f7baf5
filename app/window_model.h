// The main window without a toolkit: its states, the three image buttons and their icons, the
// keys, the close rule, the placement, the caption, the status bar's two panels and the status
// panel's grid, and the three dialogs. The programming cycle talks to this model as its user
// interface; a view (Qt, Win32) draws what the model says, forwards every user action to it
// and redraws when told. The cycle runs on the view's thread, inside the Program action; its
// waits pump the view's messages through ProcessMessages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/dialog_models.h"
#include "components/status_grid.h"
#include "components/user_interface.h"

namespace isp::cycle {
class Session;
}

namespace isp::app {

class ProgramWatch;
struct StartPlan;

// Client area of the main window.
inline constexpr int kFormWidth = 656;
inline constexpr int kFormHeight = 292;

// The window's fixed texts, the same in every view.
inline constexpr std::string_view kWindowCaption = "ISP";
inline constexpr std::string_view kManualSelectCaption = "&Manual program select";
inline constexpr std::string_view kDoNotScanCaption = "Do &not scan COM ports";

// Where the window goes (its frame's top left on the screen): centred across, 120 pixels above
// the vertical centre, never above or left of the screen's edge.
struct Placement {
  int left = 0;
  int top = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};
Placement FormPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

// The title bar's text for the status panel's title: without the padding of the panel's line.
std::string TitleBarText(std::string_view panelTitle);

// The window's states; the same as the buttons' states the cycle sets.
using WindowState = components::UserInterface::ButtonState;

enum class ImageButtonId : std::uint8_t { Open, Program, Stop };

// What an image button shows: the icon resource's name and whether it takes clicks.
struct ButtonLook {
  std::string_view icon;  // "IA_prog", "II_stop", ...
  bool enabled = false;
  friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};

// The hint (tooltip) of an image button.
std::string_view ButtonHint(ImageButtonId button);

// What changed, so a view redraws only that part.
enum class WindowPart : std::uint8_t {
  Buttons,     // the three image buttons: Look()
  CheckBoxes,  // shown and ticked: ManualSelect...(), DoNotScan...()
  Enabled,     // the whole window: WindowEnabled()
  Caption,     // the program's caption and its tooltip: Caption(), CaptionHint()
  Title,       // the title bar: Title()
  StatusBar,   // the message of the status bar: StatusMessage()
  PortPanel,   // the status bar's second panel: PortPanel()
  Focus,       // "Do &not scan COM ports" takes the keyboard focus
};

// A change of the status panel for the view to paint from Grid().
struct PanelChange {
  enum class Kind : std::uint8_t {
    Cleared,   // the whole panel erased
    Lines,     // every line in use redrawn (a line was added, maybe scrolled)
    Line,      // line `row` redrawn (an outcome was written)
    Progress,  // line `row` redrawn whole, the part beyond `percent` shaded
  };
  Kind kind = Kind::Cleared;
  int row = 0;
  int percent = 0;
};

// How many character cells the view's status panel holds in its font.
struct PanelCells {
  int columns = 0;
  int rows = 0;
};

// A message box: the window's title as its caption; Yes/No or only Ok.
struct BoxLook {
  std::string caption;
  std::string text;
  components::BoxKind kind = components::BoxKind::Information;
  bool yesNo = false;
};

// What the model needs of a toolkit.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // Handles the pending window events (repaints, a click on Stop, Escape) and returns.
  virtual void ProcessMessages() = 0;
  // Redraws that part of the window from the model, at once (the cycle keeps the thread).
  virtual void Changed(WindowPart part) = 0;
  // Measures the status panel in its current font.
  virtual PanelCells MeasurePanel() = 0;
  // Paints the status panel's change from the model's grid, at once.
  virtual void PanelChanged(const PanelChange& change) = 0;
  // Shows a message box modally, enabled even while the window is not; true for Yes.
  virtual bool ShowBox(const BoxLook& box) = 0;
  // Shows the dialog modally, forwarding the user's actions to it, until it is Closed().
  virtual void RunPortDialog(PortDialogModel& dialog) = 0;
  // `addressDialog`: the card address dialog, else the choose dialog.
  virtual void RunListDialog(ListDialogModel& dialog, bool addressDialog) = 0;
  // Brings the window back to the front after a Program action.
  virtual void BringToFront() = 0;
  // Closes the window and ends the event loop.
  virtual void EndApplication() = 0;
};

class WindowModel final : public components::UserInterface {
 public:
  // `buildLine` is shown in the status bar's first panel; `pathsTyped` where ports go by path.
  WindowModel(WindowView& view, std::string buildLine, bool pathsTyped);

  // The session whose cycle the window runs; set before the first Program action. Takes the
  // check boxes' ticks.
  void Attach(cycle::Session& session);
  cycle::Session* Session() const { return session_; }
  // Told before and after every Program action (the production record); nullptr: nobody.
  void Watch(ProgramWatch* watch) { watch_ = watch; }

  // Start-up once the window shows: loads what the tool carries, shows the caption and any
  // load problem, and runs the Program action the command line asks for. False when the
  // program is to end without entering the event loop.
  bool StartUp(const StartPlan& plan);

  // --- What a view draws.
  WindowState State() const { return state_; }
  ButtonLook Look(ImageButtonId button) const;
  // False while an automatic action runs or the device is written: the view disables the
  // whole window (message boxes and dialogs stay usable).
  bool WindowEnabled() const { return windowEnabled_; }
  bool ManualSelectShown() const { return manualShown_; }
  bool ManualSelectTicked() const { return manualTicked_; }
  bool DoNotScanShown() const { return doNotScanShown_; }
  bool DoNotScanTicked() const { return doNotScanTicked_; }
  // The program's caption (lines split by '\n') and its tooltip (the load problem, or empty).
  const std::string& Caption() const { return caption_; }
  const std::string& CaptionHint() const { return loadProblem_; }
  // The title bar: "ISP", or "ISP - " and the stage, without padding.
  std::string Title() const;
  // Status bar: the build line (first panel), the message, the port panel (second panel).
  const std::string& BuildLine() const { return buildLine_; }
  const std::string& StatusMessage() const { return statusMessage_; }
  const std::string& PortPanel() const { return portPanel_; }
  // The status panel's lines; a view paints them on PanelChanged.
  const components::StatusGrid& Grid() const { return grid_; }
  // The dialogs, for a view to draw while it runs one.
  const PortDialogModel& PortDialog() const { return portDialog_; }
  const ListDialogModel& ChooseDialog() const { return chooseDialog_; }
  const ListDialogModel& AddressDialog() const { return addressDialog_; }

  // --- What a view forwards.
  // Clicks on the image buttons; a disabled button's click does nothing.
  void Clicked(ImageButtonId button);
  // The Program action: runs the cycle to its end, then ends the application when the cycle
  // asked for it. The view's Ctrl+P and the Program button come here.
  void ProgramClicked();
  void StopClicked();
  void OpenClicked();
  // A key of the window (seen before any control): true when it ran an action, so the view
  // passes it no further.
  bool KeyPressed(Key key);
  // The close box: false refuses the close (Stop is enabled, or a cycle nobody may stop runs;
  // then the program ends once it is over).
  bool CloseRequested();
  // The check boxes' toggles.
  void SetManualSelect(bool on);
  void SetDoNotScan(bool on);
  // "Sc&an" in the port dialog: probes the ports again; `redraw` paints the disabled dialog.
  void ScanPorts(const std::function<void()>& redraw);
  // The dialogs' actions, while the view runs them.
  PortDialogModel& PortDialog() { return portDialog_; }
  ListDialogModel& ChooseDialog() { return chooseDialog_; }
  ListDialogModel& AddressDialog() { return addressDialog_; }

  // The port of the last cycle is forgotten: the port dialog's "&none", no SelectedPort.
  void ForgetPort();
  // Why the carried programs cannot all be used, in the status bar and as the caption's
  // tooltip; an empty text clears it.
  void ShowLoadProblem(std::string_view text);
  // True while a Program action runs.
  bool Busy() const { return busy_; }

  // --- UserInterface, for the cycle.
  void ProcessMessages() override;
  void AMadd(std::string_view text) override;
  void AMwhyEnded(std::string_view text) override;
  void AMstatus(std::string_view text, int width, std::uint8_t attribute) override;
  void AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) override;
  // Also run by a view once its panel's font is set, to size the grid.
  void AMclear() override;
  bool MessageBox(std::string_view text, components::BoxKind kind) override;
  std::optional<int> Choose(const components::ChooseRequest& request) override;
  components::PortDialogResult ChoosePort(components::PortDialogRequest& request) override;
  void SetVersionLabel(std::string_view text) override;
  void SetPortPanel(std::string_view text) override;
  void SetButtons(ButtonState state) override;

 private:
  bool Ending() const;
  void SetStatusMessage(std::string text);
  // The status bar goes back to the load problem, if any.
  void ForgetHint();
  void PublishPanel(const PanelChange& change);

  WindowView& view_;
  std::string buildLine_;
  cycle::Session* session_ = nullptr;
  ProgramWatch* watch_ = nullptr;
  WindowState state_ = WindowState::NothingLoaded;
  bool busy_ = false;
  bool windowEnabled_ = true;
  bool manualShown_ = false;
  bool manualTicked_ = false;
  bool doNotScanShown_ = false;
  bool doNotScanTicked_ = false;
  std::string caption_;
  std::string loadProblem_;  // shown again once a stage's hint is no longer current
  std::string statusMessage_;
  std::string portPanel_ = " ";
  std::string title_;
  components::StatusGrid grid_;
  PortDialogModel portDialog_;
  ListDialogModel chooseDialog_;
  ListDialogModel addressDialog_;
};

}  // namespace isp::app
