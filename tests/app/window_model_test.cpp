// The window's model without a toolkit: its states and what each lets the user do, the status
// bar, the placement, and the logic of the three dialogs. A recording view stands in for the
// screen and answers the dialogs from a script.
#include "app/window_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "cycle/session.h"
#include "firmware/container.h"
#include "firmware/sample_image.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/temp_dir.h"

namespace isp::app {
namespace {

using components::BoxKind;
using components::PortDialogRequest;

// Records what the model asks of the screen; the dialogs are answered by the script.
struct RecordingView : WindowView {
  // Every notice is appended in the order the model sends it, so a test can check the sequence as
  // well as the contents. A test clears the lists it reads first, because building a Window may
  // already have sent some.
  std::vector<WindowPart> changed;
  std::vector<PanelChange> panel;
  std::vector<BoxLook> boxes;
  // The answer each box gets. It is true by default, so a false from MessageBox shows that the
  // model itself declined without asking the view.
  bool boxAnswer = true;
  int pumps = 0;
  int fronts = 0;
  int ends = 0;
  // Runs on each pump of the message loop, which lets a test look at the model in the middle of an
  // action that has not yet returned.
  std::function<void()> onPump;
  // Plays the user inside the dialog call. If it is left empty, a dialog that opens stays open and
  // the check in RunPortDialog fails, so tests without a script also notice a dialog they did not
  // expect.
  std::function<void(PortDialogModel&)> portScript;
  std::function<void(ListDialogModel&, bool)> listScript;

  void ProcessMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  void Changed(WindowPart part) override { changed.push_back(part); }
  // A fixed size in place of font measuring. The 40 becomes the grid's column count, and the tests
  // that look at the last column (index 39) depend on it.
  PanelCells MeasurePanel() override { return {40, 5}; }
  void PanelChanged(const PanelChange& change) override { panel.push_back(change); }
  bool ShowBox(const BoxLook& box) override {
    boxes.push_back(box);
    return boxAnswer;
  }
  void RunPortDialog(PortDialogModel& dialog) override {
    // A view keeps the dialog up until the model closes it; a script that leaves it open
    // would hang a real view, so it counts as a fault here.
    if (portScript) portScript(dialog);
    // A fatal assertion only returns from this function; the model's call then carries on, and the
    // test is marked as failed.
    ASSERT_TRUE(dialog.Closed());
  }
  void RunListDialog(ListDialogModel& dialog, bool address) override {
    if (listScript) listScript(dialog, address);
    ASSERT_TRUE(dialog.Closed());
  }
  void BringToFront() override { ++fronts; }
  void EndApplication() override { ++ends; }
};

// One complete window per test. The order of the members matters: the backend is built from the
// clock, the model from the view, and the session from the backend, the clock and the model, and
// C++ initialises members in the order they are declared.
struct Window {
  testing::FakeClock clock;
  testing::FakePortBackend backend{clock};
  RecordingView view;
  WindowModel model{view, "isp 0.1.0, built today", true};
  cycle::Session session{backend, clock, model, {}};
  // The model and the session need each other. The session takes the model when it is constructed,
  // so the model can be given the session only here, once both exist.
  Window() {
    model.Attach(session);
    model.AMclear();
  }
};

// A tool file carrying `count` sample programs of kind 1.
std::string ToolFile(const testing::TempDir& dir, int count) {
  // Filler ahead of the marker, so the programs start at an offset inside the file, after 64 bytes
  // and the marker, as data appended to a tool would.
  std::vector<std::uint8_t> file(64, 0x90);
  const auto marker = firmware::StartMarker();
  file.insert(file.end(), marker.begin(), marker.end());
  for (int i = 1; i <= count; ++i) {
    firmware::SampleImageParams params;
    params.kind = 1;
    // Each block gets its own seed, 1 to count, so the images are not made from identical
    // parameters.
    params.seed = static_cast<std::uint64_t>(i);
    const auto block = firmware::EncodeChainBlock(*firmware::MakeSampleImage(params));
    file.insert(file.end(), block.begin(), block.end());
  }
  const std::string path = dir.File("tool");
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before the caller gets the path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// Puts the three buttons into one string for comparison: icon name, then + for enabled or - for
// disabled. Each entry ends in a space, the last one too, so the expected strings end in a space
// as well.
std::string Looks(const WindowModel& m) {
  std::string out;
  for (auto id : {ImageButtonId::Open, ImageButtonId::Program, ImageButtonId::Stop}) {
    const ButtonLook look = m.Look(id);
    out += std::string(look.icon) + (look.enabled ? "+ " : "- ");
  }
  return out;
}

TEST(WindowModel, EachStateShowsItsButtonsAndTakesOnlyItsActions) {
  const struct {
    const char* name;
    std::function<void(Window&)> enter;
    const char* looks;
    bool enabled, doNotScan, manual, escapeStops, closes;
  } cases[] = {
      {"at start-up, nothing loaded", [](Window&) {}, "II_open- II_prog- II_stop- ", true, false,
       false, false, true},
      {"idle, one program", [](Window& w) { cycle::AllEnable(w.session); },
       "II_open- IA_prog+ II_stop- ", true, true, false, false, true},
      {"idle, several programs",
       [](Window& w) {
         w.session.program.severalPrograms = true;
         cycle::AllEnable(w.session);
       },
       "II_open- IA_prog+ II_stop- ", true, true, true, false, true},
      {"busy, Stop allowed", [](Window& w) { cycle::AllDisable(w.session, false); },
       "II_open- II_prog- IA_stop+ ", true, false, false, true, false},
      {"busy, automatic or writing", [](Window& w) { cycle::AllDisable(w.session, true); },
       "II_open- II_prog- II_stop- ", false, false, false, false, true},
      {"start-up failed after idle",
       [](Window& w) {
         // Going through idle first shows the check box, so this case proves that the state hides
         // it again and disables Program; a fresh window would pass without any change.
         cycle::AllEnable(w.session);
         w.model.SetButtons(WindowState::NothingLoaded);
       },
       "II_open- II_prog- II_stop- ", true, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    c.enter(w);
    EXPECT_EQ(Looks(w.model), c.looks);
    EXPECT_EQ(w.model.WindowEnabled(), c.enabled);
    EXPECT_EQ(w.model.DoNotScanShown(), c.doNotScan);
    EXPECT_EQ(w.model.ManualSelectShown(), c.manual);
    // Ctrl+O never acts; Escape only where Stop is enabled, and only then is the key taken.
    EXPECT_FALSE(w.model.KeyPressed(Key::CtrlO));
    EXPECT_EQ(w.model.KeyPressed(Key::Escape), c.escapeStops);
    EXPECT_EQ(w.session.link.wait.stoppedByUser, c.escapeStops);
    // Tries the other way to stop. Where Stop is disabled the click must leave the flag false;
    // where it is enabled, Escape has already set the flag and the click keeps it.
    w.model.Clicked(ImageButtonId::Stop);
    EXPECT_EQ(w.session.link.wait.stoppedByUser, c.escapeStops);
    // The locked state answers true here because the state was set directly and no action is
    // running. Inside a running action the same state refuses the close, as the test of closing
    // during a locked action shows.
    EXPECT_EQ(w.model.CloseRequested(), c.closes);
  }
}

TEST(WindowModel, BusyTakesTheFocusFromTheCheckBoxesAndHidesThem) {
  Window w;
  w.model.SetDoNotScan(true);
  EXPECT_TRUE(w.session.options.doNotScan);
  cycle::AllEnable(w.session);
  // Drops the notices from AllEnable, so that the first entry is the first thing AllDisable
  // reports.
  w.view.changed.clear();
  cycle::AllDisable(w.session, false);
  ASSERT_FALSE(w.view.changed.empty());
  // The focus moves before the box is hidden, so the keyboard does not land on nothing.
  EXPECT_EQ(w.view.changed.front(), WindowPart::Focus);
  EXPECT_FALSE(w.model.DoNotScanShown());
  // Hiding the box does not clear it: the user's choice is still there when the window is idle
  // again.
  EXPECT_TRUE(w.model.DoNotScanTicked());
}

TEST(WindowModel, PortPanelKeepsThePortOnlyAfterADecisionNotStopped) {
  // The last row repeats the code of the first but with the stop flag set, so it shows that a stop
  // by the user outweighs a successful result.
  const struct {
    cycle::ExitCode code;
    bool stopped;
    bool kept;
  } cases[] = {
      {cycle::ExitCode::UpdatedAndVerified, false, true},
      {cycle::ExitCode::AlreadyUpToDate, false, true},
      {cycle::ExitCode::UpdateNotVerified, false, true},
      {cycle::ExitCode::NoUpdateDecision, false, false},
      {cycle::ExitCode::PortNotOpened, false, false},
      {cycle::ExitCode::NothingToProgram, false, false},
      {cycle::ExitCode::UpdatedAndVerified, true, false},
  };
  for (const auto& c : cases) {
    // Packs both inputs into one number for the failure message: the exit code times ten, plus 1
    // if the action was stopped.
    SCOPED_TRACE(static_cast<int>(c.code) * 10 + c.stopped);
    Window w;
    w.session.port.SelectedPort = "COM1";
    w.model.SetPortPanel(" COM1");
    w.session.exitCode = c.code;
    w.session.link.wait.stoppedByUser = c.stopped;
    // The port is kept or dropped on this return to idle, so the exit code and the stop flag must
    // be set before it. A dropped port leaves a single space in the panel and an empty name in the
    // session.
    cycle::AllEnable(w.session);
    EXPECT_EQ(w.model.PortPanel(), c.kept ? " COM1" : " ");
    EXPECT_EQ(w.session.port.SelectedPort, c.kept ? "COM1" : "");
  }
}

TEST(WindowModel, StatusBarShowsTheStageHintOverTheLoadProblem) {
  Window w;
  EXPECT_EQ(w.model.BuildLine(), "isp 0.1.0, built today");
  EXPECT_EQ(w.model.PortPanel(), " ");
  w.model.ShowLoadProblem("program 2 does not decode");
  // With no stage running, the load problem fills both the status message and the caption's hint.
  // The stage started below then takes over the status message.
  EXPECT_EQ(w.model.StatusMessage(), "program 2 does not decode");
  EXPECT_EQ(w.model.CaptionHint(), "program 2 does not decode");

  w.model.AMadd("Waiting for ISP mode");
  EXPECT_EQ(w.model.StatusMessage(), "Reset the device or switch it off and on now");
  EXPECT_EQ(w.model.Title(), "ISP - Waiting for ISP mode");
  // The reason an action ended keeps the hint, and fills its whole line in red bold.
  w.model.AMwhyEnded("Gave up: no answer");
  EXPECT_EQ(w.model.StatusMessage(), "Reset the device or switch it off and on now");
  // Lines are numbered from 1, so the count itself is the number of the last line.
  const auto& line = w.model.Grid().Line(w.model.Grid().LineCount());
  EXPECT_EQ(line.text.substr(0, 18), "Gave up: no answer");
  EXPECT_EQ(line.attributes[0], components::kRedBold);
  // Column 39 is the last of 40 and lies well past the 18 characters of text, so the colour covers
  // the padding too.
  EXPECT_EQ(line.attributes[39], components::kRedBold);

  w.model.SetVersionLabel("Kind one\r\nversion 1.05");
  EXPECT_EQ(w.model.Caption(), "Kind one\nversion 1.05");
}

TEST(WindowModel, PanelChangesNameTheLineAndTheTitleFollowsWithoutPadding) {
  Window w;
  EXPECT_EQ(w.model.Grid().Columns(), 40);
  // Clears what the constructor's calls produced, so the indexes below count from AMadd.
  w.view.panel.clear();
  w.view.changed.clear();
  w.model.AMadd("Programming");
  w.model.AMprogress(4, 100, 1);
  w.model.AMprogress(4, 100, 1);  // not grown: nothing to draw
  w.model.AMstatus("ok", 4, components::kGreenBold);
  // Four calls give three changes, since the repeated progress is dropped. Adding a stage reports
  // Lines, progress reports a row and a percentage, and a status reports a single Line.
  ASSERT_EQ(w.view.panel.size(), 3u);
  EXPECT_EQ(w.view.panel[0].kind, PanelChange::Kind::Lines);
  EXPECT_EQ(w.view.panel[1].kind, PanelChange::Kind::Progress);
  EXPECT_EQ(w.view.panel[1].row, 1);
  EXPECT_EQ(w.view.panel[1].percent, 4);
  EXPECT_EQ(w.view.panel[2].kind, PanelChange::Kind::Line);
  // Once the status is in, the title is the bare program name again; after AMadd alone it would
  // carry the stage.
  EXPECT_EQ(w.model.Title(), "ISP");
  EXPECT_EQ(TitleBarText("ISP - 4% - Programming   "), "ISP - 4% - Programming");
  EXPECT_EQ(TitleBarText("   "), "");
}

TEST(WindowModel, PlacementSitsAboveTheCentreAndNeverOffTheScreen) {
  // Left is half the spare width: (1024 - 662) / 2 = 181. Top is half the spare height less 120:
  // (768 - 320) / 2 - 120 = 104. A negative result becomes 0, as on the 640 by 480 screen, where
  // the width gives -11 and the height -40.
  EXPECT_EQ(FormPlacement(1024, 768, 662, 320), (Placement{181, 104}));
  EXPECT_EQ(FormPlacement(640, 480, 662, 320), (Placement{0, 0}));
  EXPECT_EQ(FormPlacement(1920, 1080, 662, 320), (Placement{629, 260}));
  // Exactly 120 above the centre still moves up; one less pins the window to the top.
  EXPECT_EQ(FormPlacement(662, 560, 662, 320).top, 0);
  EXPECT_EQ(FormPlacement(662, 558, 662, 320).top, 0);
  EXPECT_EQ(FormPlacement(662, 562, 662, 320).top, 1);
}

// The whole Program action: start-up loads the tool, Ctrl+P runs a cycle that asks for the
// port; inside it the window is busy, refuses the close and starts nothing nested.
TEST(WindowModel, ProgramActionIsBusyInsideAndIdleAfter) {
  testing::TempDir dir;
  Window w;
  w.session.settings.toolPath = ToolFile(dir, 1);
  ASSERT_TRUE(w.model.StartUp(PlanStart({})));
  EXPECT_EQ(Looks(w.model), "II_open- IA_prog+ II_stop- ");
  EXPECT_EQ(w.model.StatusMessage(), "");

  int dialogs = 0;
  // Runs while KeyPressed(Key::CtrlP) below is still on the stack, so these checks see the window
  // in the middle of the action.
  w.view.portScript = [&](PortDialogModel& dialog) {
    ++dialogs;
    EXPECT_TRUE(w.model.Busy());
    EXPECT_EQ(Looks(w.model), "II_open- II_prog- IA_stop+ ");
    EXPECT_FALSE(w.model.CloseRequested());
    EXPECT_FALSE(w.model.KeyPressed(Key::CtrlP));  // no nested action
    EXPECT_EQ(dialog.Caption(), "Choose port");
    // Closes the dialog, as the view requires, and gives the action no port, so it ends without
    // programming anything.
    dialog.Cancel();
  };
  EXPECT_TRUE(w.model.KeyPressed(Key::CtrlP));
  // A count of one also confirms that the Ctrl+P pressed inside the dialog did not open a second
  // one.
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(w.model.Busy());
  EXPECT_EQ(Looks(w.model), "II_open- IA_prog+ II_stop- ");
  EXPECT_TRUE(w.model.WindowEnabled());
  EXPECT_EQ(w.view.fronts, 1);
  EXPECT_EQ(w.view.ends, 0);
  EXPECT_TRUE(w.model.CloseRequested());
}

TEST(WindowModel, ClosingDuringALockedActionEndsTheProgramWhenItIsOver) {
  testing::TempDir dir;
  Window w;
  w.session.settings.toolPath = ToolFile(dir, 1);
  ASSERT_TRUE(w.model.StartUp(PlanStart({})));
  w.view.portScript = [&](PortDialogModel& dialog) {
    cycle::AllDisable(w.session, true);  // as the writing stage does
    // The close is refused while the action runs, but the wish is remembered in terminateApp.
    // EndApplication follows once, when ProgramClicked has unwound.
    EXPECT_FALSE(w.model.CloseRequested());
    EXPECT_TRUE(w.session.terminateApp);
    dialog.Cancel();
  };
  w.model.ProgramClicked();
  EXPECT_EQ(w.view.ends, 1);
  // Once the program is to end, no question is shown and none is answered Yes.
  EXPECT_FALSE(w.model.MessageBox("Continue ?", BoxKind::Confirmation));
  EXPECT_TRUE(w.view.boxes.empty());
  EXPECT_EQ(w.model.Choose({"Choose program", "File contains several programs.", {{"a", 1}}}),
            std::nullopt);
  PortDialogRequest request;
  EXPECT_FALSE(w.model.ChoosePort(request).confirmed);
}

TEST(WindowModel, AutomaticStartDisablesTheWindowUntilTheActionEnds) {
  testing::TempDir dir;
  Window w;
  w.session.settings.toolPath = ToolFile(dir, 1);
  const std::vector<std::string> args{"1", "FULLAUTO"};
  bool lockedInside = false;
  // Collects over all pumps, because the window is locked for only part of the call: one pump that
  // sees it disabled is enough.
  w.view.onPump = [&] { lockedInside |= !w.model.WindowEnabled(); };
  // The automatic action runs to its end inside StartUp, so the window can be checked as enabled
  // straight afterwards. No port script is set, so a port dialog would fail the test.
  w.model.StartUp(PlanStart(args));
  EXPECT_TRUE(lockedInside);
  EXPECT_TRUE(w.model.WindowEnabled());
  // The command line's port served that one action only.
  EXPECT_EQ(w.session.port.SelectedPort, "");
}

TEST(WindowModel, MessageBoxesTakeTheTitleAndTheirButtons) {
  const struct {
    BoxKind kind;
    bool yesNo;
  } cases[] = {
      {BoxKind::Confirmation, true}, {BoxKind::Warning, true}, {BoxKind::Information, false}};
  for (const auto& c : cases) {
    Window w;
    w.model.AMadd("Erasing");
    // The information box returns true as well, because the model passes on the view's answer;
    // what differs between the kinds is whether Yes and No are offered.
    EXPECT_TRUE(w.model.MessageBox("Error - try again ?", c.kind));
    ASSERT_EQ(w.view.boxes.size(), 1u);
    EXPECT_EQ(w.view.boxes[0].caption, "ISP - Erasing");
    EXPECT_EQ(w.view.boxes[0].yesNo, c.yesNo);
  }
}

// Builds 17 rows: row 0 is "auto" with the number 255, and row n from 1 to 16 is address n - 1. A
// preselected row of 4 therefore stands for address 3. The explanation is left empty, which marks
// the request as the card address dialog.
components::ChooseRequest CardAddress(std::size_t preselected) {
  components::ChooseRequest request{"Choose card address", "", {{"auto", 255}}};
  for (int a = 0; a <= 15; ++a) request.items.push_back({std::to_string(a), a});
  request.preselected = preselected;
  return request;
}

TEST(ListDialogModel, ReturnsTheNumberOfTheChosenRow) {
  const components::ChooseRequest devices{"Choose device",
                                          "Unknown program in file.",
                                          {{"Zeta", 30}, {"alpha", 10}, {"Beta", 20}},
                                          true};
  const components::ChooseRequest unsorted{"Choose program", "Several.", {{"b", 0}, {"a", 1}}};
  const struct {
    const char* name;
    components::ChooseRequest request;
    // An empty list means the rows are not compared, which spares the address cases from listing
    // all 17.
    std::vector<std::string> rows;
    int preselected;
    std::function<void(ListDialogModel&)> act;
    std::optional<int> result;
  } cases[] = {
      {"sorted without regard to case, the number goes with its row",
       devices,
       {"alpha", "Beta", "Zeta"},
       -1,
       [](ListDialogModel& d) {
         // Row 2 counts in the sorted list, so it is Zeta with 30; in the caller's order it would
         // have been Beta with 20. Comparing by character code would put alpha last, after Zeta.
         d.Select(2);
         d.Confirm();
       },
       30},
      {"unsorted keeps the caller's order",
       unsorted,
       {"b", "a"},
       -1,
       [](ListDialogModel& d) {
         d.Select(1);
         d.KeyPressed(Key::Enter);
       },
       1},
      {"Escape cancels a selection",
       devices,
       {"alpha", "Beta", "Zeta"},
       -1,
       [](ListDialogModel& d) {
         d.Select(0);
         d.KeyPressed(Key::Escape);
       },
       std::nullopt},
      {"card address: auto preselected",
       CardAddress(0),
       {},
       0,
       [](ListDialogModel& d) { d.Confirm(); },
       255},
      {"card address: a current choice preselected",
       CardAddress(4),
       {},
       4,
       [](ListDialogModel& d) { d.Confirm(); },
       3},
      {"a row out of range changes nothing",
       CardAddress(1),
       {},
       1,
       [](ListDialogModel& d) {
         // The preselected row 1 stays selected, so the result is address 0. That is a real
         // answer, distinct from the empty optional of a cancelled dialog.
         d.Select(99);
         d.Confirm();
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListDialogModel dialog;
    dialog.Open(c.request);
    EXPECT_FALSE(dialog.Closed());
    EXPECT_EQ(dialog.Caption(), c.request.caption);
    if (!c.rows.empty()) {
      EXPECT_EQ(dialog.Rows(), c.rows);
    }
    EXPECT_EQ(dialog.SelectedRow(), c.preselected);
    c.act(dialog);
    EXPECT_TRUE(dialog.Closed());
    EXPECT_EQ(dialog.Result(), c.result);
  }
}

TEST(ListDialogModel, OkWithoutASelectionLeavesItOpenAndReopeningForgetsTheLastAnswer) {
  ListDialogModel dialog;
  dialog.Open({"Choose program", "Several.", {{"a", 1}, {"b", 2}}});
  EXPECT_FALSE(dialog.Confirm());
  EXPECT_FALSE(dialog.KeyPressed(Key::CtrlP));
  EXPECT_FALSE(dialog.Closed());
  dialog.Select(1);
  // -1 clears the selection, unlike a row past the end, which is ignored. OK is then refused
  // again.
  dialog.Select(-1);
  EXPECT_FALSE(dialog.Confirm());
  dialog.Select(0);
  EXPECT_TRUE(dialog.Confirm());
  EXPECT_EQ(dialog.Result(), 1);
  // The same model object serves one request after another, so opening it must drop both the old
  // answer and the old selection.
  dialog.Open({"Choose program", "Several.", {{"a", 1}}});
  EXPECT_EQ(dialog.Result(), std::nullopt);
  EXPECT_EQ(dialog.SelectedRow(), -1);
}

TEST(WindowModel, TheCardAddressDialogIsTheOneWithoutAnExplanation) {
  Window w;
  std::vector<bool> shown;
  w.view.listScript = [&](ListDialogModel& dialog, bool address) {
    shown.push_back(address);
    // No row is selected here: both requests come with one preselected, which is enough for the
    // dialog to confirm.
    dialog.Confirm();
  };
  EXPECT_EQ(w.model.Choose(CardAddress(5)), 4);
  EXPECT_EQ(w.model.Choose({"Choose device", "Unknown.", {{"x", 7}}, false, 0}), 7);
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  // The two dialogs are separate models, so the second request did not overwrite the caption of
  // the first.
  EXPECT_EQ(w.model.AddressDialog().Caption(), "Choose card address");
  EXPECT_EQ(w.model.ChooseDialog().Caption(), "Choose device");
}

TEST(PortDialogModel, ReturnsThePickedPortOrPathAndTheTicks) {
  // Button 0 is "&none" and the ports follow in the order of the request, so 1 is COM1, 2 is COM11
  // and 3 is COM3. An empty port with confirmed set means the user chose none, which is not the
  // same as cancelling.
  const struct {
    const char* name;
    bool pathsTyped;
    std::function<void(PortDialogModel&)> act;
    bool confirmed;
    std::string port;
    bool slow;
  } cases[] = {
      {"an enabled port and a tick", true,
       [](PortDialogModel& d) {
         EXPECT_TRUE(d.Select(2));
         d.SetSlow(true);
         d.Confirm();
       },
       true, "COM11", true},
      {"a port that did not open cannot be picked", true,
       [](PortDialogModel& d) {
         // Button 1 is COM1, marked as not enabled, and 9 is past the end. Both are refused and
         // leave "&none" selected, which Enter then confirms.
         EXPECT_FALSE(d.Select(1));
         EXPECT_FALSE(d.Select(9));
         d.KeyPressed(Key::Enter);
       },
       true, "", false},
      {"a typed path, trimmed, is the choice", true,
       [](PortDialogModel& d) {
         d.Select(2);
         // The path wins over the port picked just before it, and the spaces around it are removed
         // from the result.
         d.TypePath("  /tmp/link ");
         d.Confirm();
       },
       true, "/tmp/link", false},
      {"a port picked after typing replaces the path", true,
       [](PortDialogModel& d) {
         d.TypePath("/tmp/link");
         d.Select(2);
         // Picking and typing replace each other, whichever comes last, so the old path must also
         // vanish from the field.
         EXPECT_EQ(d.TypedPath(), "");
         d.Confirm();
       },
       true, "COM11", false},
      {"no path where ports are all listed", false,
       [](PortDialogModel& d) {
         // With path entry switched off the text is ignored, and the dialog confirms "&none".
         d.TypePath("/tmp/link");
         d.Confirm();
       },
       true, "", false},
      {"Escape cancels, the ticks stay as they were", true,
       [](PortDialogModel& d) {
         d.Select(2);
         d.SetSlow(true);
         // The request starts with restart set, so finding it still set afterwards shows that a
         // cancelled dialog hands no ticks back.
         d.SetRestart(false);
         d.KeyPressed(Key::Escape);
       },
       false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortDialogModel dialog(c.pathsTyped);
    // The caption is filled by Open, not by the constructor.
    EXPECT_EQ(dialog.Caption(), "");
    PortDialogRequest request;
    request.ports = {"COM1", "COM11", "COM3"};
    request.enabled = {false, true};  // COM3 beyond the probe's list: enabled
    request.restart = true;
    dialog.Open(request, nullptr);
    EXPECT_EQ(dialog.Caption(), "Choose port");
    EXPECT_EQ(dialog.PathShown(), c.pathsTyped);
    ASSERT_EQ(dialog.Ports().size(), 4u);
    EXPECT_EQ(dialog.Ports()[0].caption, "&none");
    EXPECT_EQ(dialog.Ports()[1].caption, "COM&1");
    EXPECT_TRUE(dialog.Ports()[3].enabled);
    EXPECT_EQ(dialog.Selected(), 0u);
    c.act(dialog);
    ASSERT_TRUE(dialog.Closed());
    const auto result = dialog.Result();
    EXPECT_EQ(result.confirmed, c.confirmed);
    EXPECT_EQ(result.selectedPort, c.port);
    // Ticks travel back separately from the result: they are written into the caller's request,
    // and only a confirmed dialog changes them.
    dialog.ReturnTicks(request);
    EXPECT_EQ(request.slow, c.slow);
    EXPECT_TRUE(request.restart);
  }
}

TEST(PortDialogModel, ScanDisablesTheDialogThenRebuildsTheListWithNoneSelected) {
  // The scan's own list begins with the empty name, which becomes "&none". When the scan returns
  // nothing at all, the dialog still adds that entry, so there is a button to select and focus.
  const struct {
    std::vector<components::PortButton> scanned;
    std::vector<bool> enabled;
  } cases[] = {
      {{{"", true}, {"COM2", true}, {"COM3", false}}, {true, true, false}},
      {{}, {true}},  // nothing listed: "&none" alone
  };
  for (const auto& c : cases) {
    PortDialogModel dialog(true);
    int scans = 0;
    dialog.Open({{"COM1"}, {true}}, [&] {
      ++scans;
      return c.scanned;
    });
    // Moves the selection off "&none" first, so that finding 0 selected afterwards proves the
    // rescan reset it.
    dialog.Select(1);
    dialog.TypePath("/tmp/x");
    bool disabledWhileScanning = false;
    // The callback runs during the scan, when the controls are disabled, and checks that neither a
    // pick nor Enter gets through in that time.
    dialog.Rescan([&] {
      disabledWhileScanning = !dialog.ControlsEnabled();
      EXPECT_FALSE(dialog.Select(0));
      EXPECT_FALSE(dialog.KeyPressed(Key::Enter));
    });
    EXPECT_TRUE(disabledWhileScanning);
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(dialog.ControlsEnabled());
    std::vector<bool> enabled;
    for (const auto& port : dialog.Ports()) enabled.push_back(port.enabled);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(dialog.Selected(), 0u);
    EXPECT_EQ(dialog.Focused(), 0u);
  }
}

// The window's own scan probes the session's ports, honouring "Do not scan COM ports".
TEST(WindowModel, ScanInThePortDialogProbesUnlessToldNotTo) {
  for (const bool doNotScan : {false, true}) {
    Window w;
    // Given out of order on purpose: the dialog must list COM2 before COM3.
    w.backend.portNames = {"COM3", "COM2"};
    w.backend.failingPorts = {"COM3"};
    w.model.SetDoNotScan(doNotScan);
    std::vector<std::string> names;
    std::vector<bool> enabled;
    w.view.portScript = [&](PortDialogModel& dialog) {
      EXPECT_EQ(dialog.Ports().size(), 1u);
      // Fills the dialog that is open at this moment, which until now held only "&none".
      w.model.ScanPorts(nullptr);
      for (const auto& port : dialog.Ports()) {
        names.push_back(port.name);
        enabled.push_back(port.enabled);
      }
      // Button 2 is COM3, the port that fails to open. After a probe it is disabled and the pick
      // is refused, so the result is no port. Without a probe nothing is known against it, so it
      // stays enabled and is returned.
      dialog.Select(2);
      dialog.Confirm();
    };
    PortDialogRequest request;
    const auto result = w.model.ChoosePort(request);
    EXPECT_EQ(names, (std::vector<std::string>{"", "COM2", "COM3"}));
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, doNotScan}));
    EXPECT_EQ(result.selectedPort, doNotScan ? "COM3" : "");
    EXPECT_TRUE(result.confirmed);
  }
}

}  // namespace
}  // namespace isp::app
