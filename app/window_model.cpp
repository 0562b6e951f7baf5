#include "app/window_model.h"

#include <algorithm>
#include <utility>

#include "app/command_line.h"
#include "app/stage_hints.h"
#include "app/startup.h"
#ifdef ISP_WITH_RECORDS
#include "app/run_record.h"
#endif
#include "cycle/session.h"

namespace isp::app {

namespace {

// The window sits this far above the vertical centre of the screen.
constexpr int kAboveCentre = 120;

}  // namespace

Placement FormPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight) {
  int top = (screenHeight - windowHeight) / 2;
  top = top >= kAboveCentre ? top - kAboveCentre : 0;
  const int left = std::max((screenWidth - windowWidth) / 2, 0);
  return {left, top};
}

std::string TitleBarText(std::string_view panelTitle) {
  const auto end = panelTitle.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{}
                                                   : panelTitle.substr(0, end + 1));
}

std::string_view ButtonHint(ImageButtonId button) {
  switch (button) {
    case ImageButtonId::Open:
      return "Open file (Ctrl+O)";
    case ImageButtonId::Program:
      return "Program (Ctrl+P)";
    case ImageButtonId::Stop:
      return "Stop (ESC)";
  }
  return {};
}

WindowModel::WindowModel(WindowView& view, std::string buildLine, bool pathsTyped)
    : view_(view),
      buildLine_(std::move(buildLine)),
      grid_(std::string(kWindowCaption)),
      portDialog_(pathsTyped) {}

void WindowModel::Attach(cycle::Session& session) {
  session_ = &session;
  session.options.manualSelect = manualTicked_;
  session.options.doNotScan = doNotScanTicked_;
}

bool WindowModel::StartUp(const StartPlan& plan) {
  cycle::Session& session = *session_;
  const bool loaded = LoadAtStart(session, plan, *this);
  // The caption says "File read error" for an empty tool and a damaged one alike.
  const auto problem = CarriedProblem(session.program, session.settings.toolPath);
  ShowLoadProblem(problem.value_or(loaded ? "" : "nothing could be loaded"));
  // The FULL modes end here when nothing is loaded; otherwise the window waits to be closed.
  if (!loaded) return !plan.endWhenNothingLoaded;

  cycle::AllEnable(session);
  if (plan.programAtOnce) {
    if (plan.autoMode) {
      windowEnabled_ = false;
      view_.Changed(WindowPart::Enabled);
    }
    TakeCommandLineModes(session, plan);
    ProgramClicked();
  }
  // The port of the command line served that one action only.
  ForgetPort();
  return !session.terminateApp;
}

ButtonLook WindowModel::Look(ImageButtonId button) const {
  switch (button) {
    case ImageButtonId::Open:
      // The tool carries its programs: Open is never enabled.
      return {"II_open", false};
    case ImageButtonId::Program:
      return state_ == WindowState::Idle ? ButtonLook{"IA_prog", true}
                                         : ButtonLook{"II_prog", false};
    case ImageButtonId::Stop:
      return state_ == WindowState::BusyStoppable ? ButtonLook{"IA_stop", true}
                                                  : ButtonLook{"II_stop", false};
  }
  return {};
}

std::string WindowModel::Title() const {
  return TitleBarText(grid_.Title());
}

void WindowModel::Clicked(ImageButtonId button) {
  if (!windowEnabled_ || !Look(button).enabled) return;
  switch (button) {
    case ImageButtonId::Open:
      OpenClicked();
      break;
    case ImageButtonId::Program:
      ProgramClicked();
      break;
    case ImageButtonId::Stop:
      StopClicked();
      break;
  }
}

void WindowModel::ProgramClicked() {
  if (session_ == nullptr || busy_) return;
  busy_ = true;
  // The cycle runs here, on the view's thread, and nothing else runs it. Every wait of the
  // cycle, the port probes and the drains call ProcessMessages at least every few
  // milliseconds, which handles the pending window events: the window repaints while the
  // device erases, and a click on Stop or Escape reaches StopClicked inside the wait, which
  // sets the flags the wait polls, so Stop reaches the cycle at its next poll. Dialogs and
  // questions are modal and open from inside the cycle. No other thread touches the session
  // or the model, so nothing needs a lock. Program is disabled (and busy_ is set) for the
  // whole action, so no nested action can start.
  ForgetHint();
#ifdef ISP_WITH_RECORDS
  if (watch_ != nullptr) watch_->Began(*session_);
#endif
  const cycle::CycleEnd end = cycle::IprogramClick(*session_);
#ifdef ISP_WITH_RECORDS
  if (watch_ != nullptr) watch_->Ended(*session_, static_cast<int>(end.exitCode));
#endif
  // A device that never reached its loader keeps the hint: it says what to do about it.
  if (end.loaderReached) ForgetHint();
  busy_ = false;
  windowEnabled_ = true;
  view_.Changed(WindowPart::Enabled);
  view_.BringToFront();
  if (session_->terminateApp) view_.EndApplication();
}

void WindowModel::StopClicked() {
  if (session_ != nullptr) cycle::IstopClick(*session_);
}

void WindowModel::OpenClicked() {
  // The Open button is never enabled: the tool carries its programs.
}

bool WindowModel::KeyPressed(Key key) {
  // A disabled window takes no keys.
  if (!windowEnabled_) return false;
  const auto acts = [this](ImageButtonId button) { return Look(button).enabled; };
  if (key == Key::CtrlO && acts(ImageButtonId::Open)) {
    OpenClicked();
    return true;
  }
  if (key == Key::CtrlP && acts(ImageButtonId::Program)) {
    ProgramClicked();
    return true;
  }
  if (key == Key::Escape && acts(ImageButtonId::Stop)) {
    StopClicked();
    return true;
  }
  return false;
}

bool WindowModel::CloseRequested() {
  // A cycle that may be stopped is to be stopped first.
  if (Look(ImageButtonId::Stop).enabled) return false;
  if (busy_) {
    // A cycle nobody may stop (automatic, or writing the device): the program ends when it
    // is over, and every question from here on is answered No.
    if (session_ != nullptr) session_->terminateApp = true;
    return false;
  }
  return true;
}

void WindowModel::SetManualSelect(bool on) {
  manualTicked_ = on;
  if (session_ != nullptr) session_->options.manualSelect = on;
}

void WindowModel::SetDoNotScan(bool on) {
  doNotScanTicked_ = on;
  if (session_ != nullptr) session_->options.doNotScan = on;
}

void WindowModel::ScanPorts(const std::function<void()>& redraw) {
  portDialog_.Rescan(redraw);
}

void WindowModel::ForgetPort() {
  portDialog_.SelectNone();
  if (session_ != nullptr) session_->port.SelectedPort.clear();
}

void WindowModel::ShowLoadProblem(std::string_view text) {
  loadProblem_ = std::string(text);
  view_.Changed(WindowPart::Caption);
  SetStatusMessage(loadProblem_);
}

void WindowModel::SetStatusMessage(std::string text) {
  statusMessage_ = std::move(text);
  view_.Changed(WindowPart::StatusBar);
}

void WindowModel::ForgetHint() {
  SetStatusMessage(loadProblem_);
}

bool WindowModel::Ending() const {
  return session_ != nullptr && session_->terminateApp;
}

void WindowModel::ProcessMessages() {
  view_.ProcessMessages();
}

void WindowModel::PublishPanel(const PanelChange& change) {
  // The title bar follows the stage the cycle is in.
  const std::string before = title_;
  title_ = Title();
  if (title_ != before) view_.Changed(WindowPart::Title);
  view_.PanelChanged(change);
}

void WindowModel::AMclear() {
  const PanelCells cells = view_.MeasurePanel();
  grid_.Clear(cells.columns, cells.rows);
  PublishPanel({PanelChange::Kind::Cleared});
}

void WindowModel::AMadd(std::string_view text) {
  grid_.Add(text);
  PublishPanel({PanelChange::Kind::Lines});
  const std::string_view hint = StageHintFor(text);
  if (!hint.empty()) {
    // "If it does not answer, reset it ...": the status bar's text as a sentence.
    std::string message(hint);
    if (message[0] >= 'a' && message[0] <= 'z') message[0] = static_cast<char>(message[0] - 32);
    SetStatusMessage(std::move(message));
  }
}

void WindowModel::AMwhyEnded(std::string_view text) {
  // The line's outcome field spans the whole line, so the whole text carries the error's
  // attribute; the hint stays, since it says what to do about it.
  grid_.Add(text);
  PublishPanel({PanelChange::Kind::Lines});
  std::string line(text);
  const auto columns = static_cast<std::size_t>(grid_.Columns());
  if (line.size() < columns) line.resize(columns, ' ');
  AMstatus(line, 0, components::kRedBold);
}

void WindowModel::AMstatus(std::string_view text, int width, std::uint8_t attribute) {
  if (grid_.Status(text, width, attribute))
    PublishPanel({PanelChange::Kind::Line, grid_.LineCount()});
}

void WindowModel::AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) {
  if (const std::optional<int> percent = grid_.Progress(position, total, step))
    PublishPanel({PanelChange::Kind::Progress, grid_.LineCount(), *percent});
}

bool WindowModel::MessageBox(std::string_view text, components::BoxKind kind) {
  if (Ending()) return false;
  const bool yesNo =
      kind == components::BoxKind::Confirmation || kind == components::BoxKind::Warning;
  return view_.ShowBox({Title(), std::string(text), kind, yesNo});
}

std::optional<int> WindowModel::Choose(const components::ChooseRequest& request) {
  if (Ending()) return std::nullopt;
  // The card address dialog is the one without an explanation.
  const bool address = request.info.empty();
  ListDialogModel& dialog = address ? addressDialog_ : chooseDialog_;
  dialog.Open(request);
  view_.RunListDialog(dialog, address);
  return dialog.Result();
}

components::PortDialogResult WindowModel::ChoosePort(components::PortDialogRequest& request) {
  if (Ending()) return {};
  portDialog_.Open(request, [this] {
    if (session_ == nullptr) return std::vector<components::PortButton>{};
    session_->port.AMinit();
    session_->port.CheckAvail(session_->options.doNotScan);
    return session_->port.Buttons();
  });
  view_.RunPortDialog(portDialog_);
  portDialog_.ReturnTicks(request);
  return portDialog_.Result();
}

void WindowModel::SetVersionLabel(std::string_view text) {
  caption_.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    caption_ += text[i];
  }
  view_.Changed(WindowPart::Caption);
}

void WindowModel::SetPortPanel(std::string_view text) {
  portPanel_ = std::string(text);
  view_.Changed(WindowPart::PortPanel);
}

void WindowModel::SetButtons(ButtonState state) {
  const bool busy = state == WindowState::BusyStoppable || state == WindowState::BusyLocked;
  if (busy && doNotScanShown_) view_.Changed(WindowPart::Focus);
  state_ = state;
  switch (state) {
    case WindowState::Idle:
      if (session_ != nullptr) {
        manualTicked_ = session_->options.manualSelect;
        manualShown_ = session_->program.severalPrograms;
      }
      doNotScanShown_ = true;
      windowEnabled_ = true;
      break;
    case WindowState::BusyStoppable:
    case WindowState::BusyLocked:
      // Nobody may act while an automatic action runs or the device is written.
      if (state == WindowState::BusyLocked) windowEnabled_ = false;
      manualShown_ = false;
      doNotScanShown_ = false;
      break;
    case WindowState::NothingLoaded:
      manualShown_ = false;
      doNotScanShown_ = false;
      break;
  }
  view_.Changed(WindowPart::Buttons);
  view_.Changed(WindowPart::CheckBoxes);
  view_.Changed(WindowPart::Enabled);
}

}  // namespace isp::app
