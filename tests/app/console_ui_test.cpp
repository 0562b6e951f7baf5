/*
 * Runs ConsoleUi against string streams and fakes and compares what it prints, asks and returns. A
 * test sets up the fakes, calls Make with the settings for plain text, terminal, JSON or
 * interactive use, then drives the ui as a session would and reads out and prompts. Make has to
 * come first, since it builds the ui and attaches the control; a second call replaces the ui but
 * keeps the streams and fakes. Time and Ctrl+C come only from the fakes, so nothing waits.
 * JsonString and SwitchOnEscapes are tested without the fixture.
 */
#include "app/console_ui.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "app/json.h"
#include "app/terminal.h"
#include "tests/support/fake_clock.h"

namespace isp::app {
namespace {

using components::BoxKind;
using components::ChooseRequest;
using components::PortDialogRequest;

// The preselected value is a position in items counted from 0, not the number an item returns.
// Sorting and the info text keep their defaults unless a test sets them afterwards.
ChooseRequest List(std::string caption, std::vector<ChooseRequest::Item> items,
                   std::optional<std::size_t> preselected = std::nullopt) {
  ChooseRequest request;
  request.caption = std::move(caption);
  request.items = std::move(items);
  request.preselected = preselected;
  return request;
}

// Answers prompts from a queue. Ctrl+C and the end of input both arrive as an empty optional, so
// the ui has to treat them alike.
class ScriptedInput final : public LineInput {
 public:
  // Tests also look at what is left over: an unchanged size proves that nothing was read.
  std::deque<std::optional<std::string>> lines;  // nullopt: Ctrl+C at the prompt
  std::optional<std::string> ReadLine() override {
    // A prompt too many gets the end of input instead of blocking the test.
    if (lines.empty()) return std::nullopt;  // end of input
    // Copied before the pop, which destroys the front element.
    auto line = lines.front();
    lines.pop_front();
    return line;
  }
};

class FakeInterrupts final : public Interrupts {
 public:
  // Presses not yet collected; a test sets it right before ProcessMessages.
  int pending = 0;
  bool restored = false;
  // Hands the count over and clears it in one step, so a press is reported once.
  int Take() override { return std::exchange(pending, 0); }
  void RestoreDefault() override { restored = true; }
};

// Records which way the ui ended a session. The flags are set by the test and read by the ui, the
// counters the other way round.
class FakeControl final : public SessionControl {
 public:
  bool stopEnabled = false;
  bool ending = false;
  int stops = 0;
  int forcedEnds = 0;
  bool StopEnabled() const override { return stopEnabled; }
  void Stop() override { ++stops; }
  bool Ending() const override { return ending; }
  // Unlike Stop, this also marks the session as ending, so later questions from the ui find it so.
  void ForceEnd() override {
    ++forcedEnds;
    ending = true;
  }
};

class ConsoleUiTest : public ::testing::Test {
 protected:
  ConsoleUi& Make(ConsoleSettings settings) {
    // Building in place destroys an earlier ui first, and a reference from an earlier Make then
    // refers to the new one. Text already in out stays there, so a test that makes two has to
    // clear it or look at both.
    ui_.emplace(out, prompts, input, interrupts, clock, settings);
    ui_->Attach(control);
    return *ui_;
  }

  std::ostringstream out;
  std::ostringstream prompts;
  ScriptedInput input;
  FakeInterrupts interrupts;
  testing::FakeClock clock;
  FakeControl control;

 private:
  // Declared last and so destroyed first, while the streams and fakes it was built with still
  // exist.
  std::optional<ConsoleUi> ui_;
};

// A line stays open until its outcome, the next line or the exit closes it. "Verifying" closes the
// one before it without an outcome, and Finish does the same for "Restarting" before it writes the
// code.
TEST_F(ConsoleUiTest, PrintsEachLineWithItsOutcomeWhenTheOutcomeComes) {
  ConsoleUi& ui = Make({});
  ui.AMstatus("ignored", 4, 0);  // nothing to end yet
  ui.AMadd("Erasing");
  ui.AMprogress(50, 100, 1);        // no progress without a terminal
  EXPECT_EQ(out.str(), "Erasing");  // shown as the stage begins, before its outcome
  ui.AMstatus("ok", 4, 0);
  ui.AMadd("Starting ISP mode");  // comes with what the person at the device should do
  ui.AMadd("Verifying");          // the previous line never got an outcome
  // The colour is given on purpose: without a terminal it must leave no trace in the text.
  ui.AMstatus("error", 4, components::kRedBold);
  ui.AMadd("Restarting");
  ui.Finish(4);

  std::istringstream lines(out.str());
  std::string line;
  std::getline(lines, line);
  // 7 letters, 51 blanks and 2 letters make 60.
  EXPECT_EQ(line, "Erasing" + std::string(51, ' ') + "ok");  // outcome ends in column 60
  EXPECT_EQ(line.size(), 60u);
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("Note: the device is asked to restart into its loader", 0), 0u) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Starting ISP mode");
  std::getline(lines, line);
  // 9 + 46 + 5 is 60 again: an outcome longer than the width of 4 takes its room from the gap and
  // is not cut.
  EXPECT_EQ(line, "Verifying" + std::string(46, ' ') + "error");
  std::getline(lines, line);
  EXPECT_EQ(line, "Restarting");
  std::getline(lines, line);
  EXPECT_EQ(line, "Exit code 4");
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << "no colours off a terminal";
}

// At 70 characters the text is already past column 60, so the smallest gap applies. Two blanks and
// the three that pad "?" to 4 give five.
TEST_F(ConsoleUiTest, LongLinesKeepTwoSpacesBeforeTheOutcome) {
  ConsoleUi& ui = Make({});
  const std::string text(70, 'x');
  ui.AMadd(text);
  ui.AMstatus("?", 4, 0);
  EXPECT_EQ(out.str(), text + "     ?\n");  // two spaces, then "?" right-aligned in 4
}

TEST_F(ConsoleUiTest, TerminalShowsProgressAndColours) {
  ConsoleUi& ui = Make({.terminal = true});
  ui.AMadd("Programming");
  ui.AMprogress(42, 100, 1);
  ui.AMprogress(42, 100, 1);  // same percentage: not drawn again
  ui.AMprogress(105, 100, 1);
  ui.AMstatus("program successfully updated", 4, components::kGreenBold);
  const std::string text = out.str();
  // First and last place being the same means drawn once. It would also hold if the text were
  // missing, which the next check rules out.
  EXPECT_EQ(text.find("42%"), text.rfind("42%"));
  EXPECT_NE(text.find("] 42%"), std::string::npos);
  // 105 of 100 is held at 100.
  EXPECT_NE(text.find("] 100%"), std::string::npos);
  // The carriage return goes back to the start of the line, so the bar is replaced by the finished
  // line.
  EXPECT_NE(text.find("\rProgramming"), std::string::npos);
  // The colour is reset right after the outcome, or it would carry on into later output.
  EXPECT_NE(text.find("\x1b[1;32mprogram successfully updated\x1b[0m"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(JsonString, EscapesWhatJsonRequires) {
  EXPECT_EQ(JsonString("ok"), R"("ok")");
  EXPECT_EQ(JsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(JsonString("older.\n\nContinue ?"), R"("older.\u000A\u000AContinue ?")");
  // The length is given because the text starts with a zero byte, where a plain literal would end.
  EXPECT_EQ(JsonString(std::string("\x00\x1f\x7f", 3)), R"("\u0000\u001F\u007F")");
  // Well-formed UTF-8 as it is; C1 controls escaped; bytes of no UTF-8 (stray, cut, overlong,
  // surrogates) as Latin-1 escapes, so the line stays valid JSON.
  EXPECT_EQ(JsonString("\xE9t\xC3"), R"("\u00E9t\u00C3")");
  // Sequences of two, three and four bytes pass through unchanged.
  EXPECT_EQ(JsonString("p\xC3\xB6rt \xE2\x82\xAC \xF0\x9F\x94\x8C"),
            "\"p\xC3\xB6rt \xE2\x82\xAC \xF0\x9F\x94\x8C\"");
  // The literal is split because a hexadecimal escape takes every hexadecimal digit that follows:
  // "\x85" and "b" in one piece would be read as one number. C2 85 is well-formed and gives one
  // escape for the character, not two for its bytes.
  EXPECT_EQ(JsonString("a\xC2\x85"
                       "b\x1B"
                       "c"),
            R"("a\u0085b\u001Bc")");
  // An overlong form, a surrogate and a value above U+10FFFF. Each is refused as a whole and its
  // bytes are escaped singly, 2 + 3 + 4 = 9 escapes.
  EXPECT_EQ(JsonString("\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80"),
            R"("\u00C0\u00AF\u00ED\u00A0\u0080\u00F4\u0090\u0080\u0080")");
  EXPECT_EQ(JsonString(""), R"("")");
}

// Progress is written only when the percentage rises. 0 of 10 gives one event although it comes
// twice, 4 of 10 gives 40, and -3 becomes 0, which is below 40 and is dropped. Padding is trimmed
// from the texts, and the open line's text serves as the stage.
TEST_F(ConsoleUiTest, JsonWritesOneObjectPerEvent) {
  ConsoleUi& ui = Make({.json = true});
  ui.AMadd("Erasing   ");  // padded for the panel
  ui.AMprogress(0, 10, 1);
  ui.AMprogress(0, 10, 1);
  ui.AMprogress(4, 10, 1);
  ui.AMprogress(-3, 10, 1);  // clamped to 0: not a step forward
  ui.AMstatus("ok  ", 4, 0);
  EXPECT_FALSE(
      ui.MessageBox("File version is older than device version.\n\nContinue ?", BoxKind::Warning));
  ui.Finish(3);
  // Compared byte for byte, so the order of the fields counts as well.
  EXPECT_EQ(out.str(),
            "{\"event\":\"line\",\"port\":null,\"text\":\"Erasing\"}\n"
            "{\"event\":\"progress\",\"port\":null,\"stage\":\"Erasing\",\"percent\":0}\n"
            "{\"event\":\"progress\",\"port\":null,\"stage\":\"Erasing\",\"percent\":40}\n"
            "{\"event\":\"status\",\"port\":null,\"text\":\"ok\",\"attribute\":0}\n"
            "{\"event\":\"question\",\"port\":null,\"text\":\"File version is older than "
            "device version.\\u000A\\u000AContinue ?\",\"kind\":\"warning\"}\n"
            "{\"event\":\"answer\",\"port\":null,\"text\":\"File version is older than "
            "device version.\\u000A\\u000AContinue ?\",\"kind\":\"warning\",\"answer\":false,"
            "\"asked\":false}\n"
            "{\"event\":\"exit\",\"port\":null,\"code\":3}\n");
}

// Stage and reason are written only when Finish gets them; with the code alone the event has no
// such fields.
TEST_F(ConsoleUiTest, JsonExitCarriesTheStageAndReasonBeforeTheCode) {
  ConsoleUi& ui = Make({.json = true});
  ui.Finish(3, "Starting ISP mode", "no-answer");
  EXPECT_EQ(out.str(),
            "{\"event\":\"exit\",\"port\":null,\"stage\":\"Starting ISP mode\","
            "\"reason\":\"no-answer\",\"code\":3}\n");
}

// What the line did comes before the exit: one line for a person, a field before the code in
// the exit event.
TEST_F(ConsoleUiTest, TheLineIsShownBeforeTheExitCode) {
  const link::LineQuality line{.recordsSent = 412,
                               .recordsDamaged = 31,
                               .sendingsRepeated = 40,
                               .repliesDamaged = 35,
                               .bytesLost = 20,
                               .bytesGarbled = 15,
                               .resyncs = 12};
  {
    ConsoleUi& ui = Make({});
    // With true the sentence ends in "the line is the cause". The JSON event carries the flag as a
    // field, also when it is false.
    ui.LineSeen(line, true);
    ui.Finish(4, "Programming", "stopped");
    EXPECT_EQ(out.str(),
              "Line: 412 records, 31 damaged (40 sent again, 12 resyncs), 35 replies damaged, "
              "20 bytes lost, 15 garbled; the line is the cause\nExit code 4\n");
  }
  // The stream outlives the first ui, so its text has to go before the second comparison.
  out.str("");
  ConsoleUi& ui = Make({.json = true});
  ui.LineSeen(line, false);
  ui.Finish(6, "Restarting", "completed");
  EXPECT_EQ(out.str(),
            "{\"event\":\"exit\",\"port\":null,\"stage\":\"Restarting\",\"reason\":\"completed\","
            "\"line\":{\"records_sent\":412,\"records_damaged\":31,\"sendings_repeated\":40,"
            "\"replies_damaged\":35,\"bytes_lost\":20,\"bytes_garbled\":15,\"resyncs\":12,"
            "\"cause\":false},\"code\":6}\n");
}

// Several ports may share one stream: each event names the port of its session, which stays
// named after the session gives the port back.
TEST_F(ConsoleUiTest, JsonEventsNameTheirPort) {
  // The configured port names the events until the panel shows one. The panel text comes with a
  // leading blank, which is dropped, and a blank panel keeps the last name: the exit still says
  // /dev/ttyUSB0.
  ConsoleUi& ui = Make({.json = true, .port = "/dev/ttyS3"});
  ui.AMadd("Identifying");
  ui.SetPortPanel(" /dev/ttyUSB0");
  ui.AMstatus("ok", 4, 0);
  ui.SetPortPanel(" ");
  ui.Finish(6);
  EXPECT_EQ(out.str(),
            "{\"event\":\"line\",\"port\":\"/dev/ttyS3\",\"text\":\"Identifying\"}\n"
            "{\"event\":\"status\",\"port\":\"/dev/ttyUSB0\",\"text\":\"ok\",\"attribute\":0}\n"
            "{\"event\":\"exit\",\"port\":\"/dev/ttyUSB0\",\"code\":6}\n");
}

TEST_F(ConsoleUiTest, WithoutATerminalQuestionsAreNoAndOnlyPreselectedDialogsConfirm) {
  ConsoleUi& ui = Make({});
  input.lines = {"y", "1", "1"};  // never read
  EXPECT_FALSE(ui.MessageBox("Continue ?", BoxKind::Confirmation));
  EXPECT_FALSE(ui.MessageBox("Power the device", BoxKind::Information));

  // Position 0 is "auto", so confirming the preselected item returns its number, 255.
  const ChooseRequest address = List("Choose card address", {{"auto", 255}, {"0", 0}}, 0);
  EXPECT_EQ(ui.Choose(address), 255);
  const ChooseRequest program = List("Choose program", {{" 1: A", 1}, {" 2: B", 2}});
  EXPECT_EQ(ui.Choose(program), std::nullopt);
  // An enabled port is not enough: with none selected beforehand the dialog counts as cancelled.
  PortDialogRequest ports{.ports = {"COM1"}, .enabled = {true}};
  EXPECT_FALSE(ui.ChoosePort(ports).confirmed);
  EXPECT_FALSE(ui.AskProgramAgain(true));
  // All three lines are still there, so no prompt touched the input.
  EXPECT_EQ(input.lines.size(), 3u);
  EXPECT_NE(out.str().find("Continue ? no (no terminal)"), std::string::npos);

  // Once the application is ending even the preselected dialog is cancelled.
  control.ending = true;
  EXPECT_EQ(ui.Choose(address), std::nullopt);
}

// A device tried again and again gets its stage's note once per action; a dialog nobody can
// answer is said once; another program the cycle opens is named; a port that never opened
// has no line counts to show.
TEST_F(ConsoleUiTest, WhatRepeatsIsSaidOnce) {
  // ShowProgram prints the LCD label. Attempt 0 sets the same one and prints nothing, 1 changes to
  // Tester, 2 back to LCD, 3 to Tester again. That makes two lines for each program. The empty
  // label in between does not count as a change, or attempt 0 would print as well.
  ConsoleUi& ui = Make({});
  ui.SetVersionLabel("LCD keypad 1 v1.00");
  ui.ShowProgram();
  const ChooseRequest device = List("Choose device", {{"LCD keypad 1", 1}});
  EXPECT_EQ(ui.Choose(device), std::nullopt);
  EXPECT_EQ(ui.Choose(device), std::nullopt);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ui.SetVersionLabel("");
    ui.SetVersionLabel(attempt % 2 ? "Tester 47 v1.00" : "LCD keypad 1 v1.00");
    ui.AMadd("Starting ISP mode");
    ui.AMstatus("?", 6, 0);
  }
  // All counts are zero, as for a port that never opened, and no "Line:" may appear.
  ui.LineSeen({}, false);
  ui.Finish(2);
  const std::string text = out.str();
  // Moves on by one character after each match, so repeats on one line are counted too.
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Note: "), 1u) << text;
  // The stage line itself is not held back, only its note. The note must not contain these words,
  // or the count would be 5.
  EXPECT_EQ(count("Starting ISP mode"), 4u) << text;
  EXPECT_EQ(count("Choose device: cancelled (no terminal)"), 1u) << text;
  EXPECT_EQ(count("Program: Tester 47 v1.00"), 2u) << text;
  EXPECT_EQ(count("Program: LCD keypad 1 v1.00"), 2u) << text;  // shown, then tried again
  EXPECT_EQ(count("Line: "), 0u) << text;
}

TEST_F(ConsoleUiTest, AutomaticAnswersAreShownAsText) {
  ConsoleUi& ui = Make({});
  // True when nobody can answer and the session is not ending; the same ui turns to false once
  // ending is set below.
  EXPECT_TRUE(ui.Unattended());
  ui.AnsweredForNobody("Error - try again ?", BoxKind::Confirmation, true, 1, 3);
  EXPECT_EQ(out.str(), "Error - try again ? yes (automatic 1 of 3, no terminal)\n");
  control.ending = true;  // an ending session answers No itself
  EXPECT_FALSE(ui.Unattended());
}

TEST_F(ConsoleUiTest, AutomaticAnswersAreShownAsJson) {
  ConsoleUi& ui = Make({.json = true});
  // The caller has already decided; the ui only reports it. The same question and answer pair is
  // written as for a real dialog, with "asked" false and the attempt added as "automatic" and
  // "of".
  ui.AnsweredForNobody("Error - try again ?", BoxKind::Confirmation, true, 2, 3);
  EXPECT_EQ(out.str(),
            "{\"event\":\"question\",\"port\":null,\"text\":\"Error - try again ?\",\"kind\":"
            "\"confirmation\"}\n"
            "{\"event\":\"answer\",\"port\":null,\"text\":\"Error - try again ?\",\"kind\":"
            "\"confirmation\",\"answer\":true,\"asked\":false,\"automatic\":2,\"of\":3}\n");
  // A ui that can ask is not unattended.
  EXPECT_FALSE(Make({.interactive = true}).Unattended());
}

// Ending outranks the terminal: answers are waiting, yet each dialog returns No or cancelled, even
// the one with a preselected item, and the three lines stay unread.
TEST_F(ConsoleUiTest, AnEndingApplicationAsksNothingEvenOnATerminal) {
  ConsoleUi& ui = Make({.interactive = true});
  control.ending = true;
  input.lines = {"y", "1", "1"};
  EXPECT_FALSE(ui.MessageBox("Continue ?", BoxKind::Confirmation));
  const ChooseRequest address = List("Choose card address", {{"auto", 255}}, 0);
  EXPECT_EQ(ui.Choose(address), std::nullopt);
  PortDialogRequest ports{.ports = {"COM1"}, .enabled = {true}};
  EXPECT_FALSE(ui.ChoosePort(ports).confirmed);
  EXPECT_EQ(input.lines.size(), 3u);
}

TEST_F(ConsoleUiTest, QuestionsOnATerminal) {
  ConsoleUi& ui = Make({.interactive = true});
  // The first question uses up "maybe" and " Yes ", where blanks and case are ignored. The next
  // three take one entry each, and the fifth finds the queue empty. Whatever is not a clear yes
  // ends as No.
  input.lines = {"maybe", " Yes ", "", "n", std::nullopt};
  EXPECT_TRUE(ui.MessageBox("Continue ?", BoxKind::Confirmation));   // "maybe" asks again
  EXPECT_FALSE(ui.MessageBox("Continue ?", BoxKind::Confirmation));  // Enter: No
  EXPECT_FALSE(ui.MessageBox("Restore default settings ?", BoxKind::Confirmation));
  EXPECT_FALSE(ui.MessageBox("Error - try again ?", BoxKind::Confirmation));  // Ctrl+C
  EXPECT_FALSE(ui.MessageBox("Error - try again ?", BoxKind::Confirmation));  // end of input
}

TEST_F(ConsoleUiTest, ChooseListsSortedItemsAndReturnsTheirNumbers) {
  ConsoleUi& ui = Make({.interactive = true});
  ChooseRequest devices = List("Choose device", {{"Zeta", 7}, {"Alpha", 3}, {"Mid", 5}});
  devices.info = "Unknown program in file. Please choose device to continue.";
  devices.sorted = true;
  // Enter without a selection and an unknown row show the dialog again.
  input.lines = {"", "9", "x", "1"};
  // Sorting changes the rows but not the numbers: row 1 is Alpha, which was given second and
  // carries 3.
  EXPECT_EQ(ui.Choose(devices), 3);  // row 1 is "Alpha"
  EXPECT_NE(out.str().find("  1: Alpha\n  2: Mid\n  3: Zeta\n"), std::string::npos);

  input.lines = {"c"};
  EXPECT_EQ(ui.Choose(devices), std::nullopt);

  // Position 2 counted from 0 is shown as row 3 with a star, and Enter returns that item's number,
  // 1.
  const ChooseRequest address = List("Choose card address", {{"auto", 255}, {"0", 0}, {"1", 1}}, 2);
  input.lines = {""};
  EXPECT_EQ(ui.Choose(address), 1);
  EXPECT_NE(out.str().find(" *3: 1\n"), std::string::npos);
}

TEST_F(ConsoleUiTest, PortDialogOnATerminal) {
  // With comNumbers off a number means a row of the list, so "2" is the second entry and "7" is no
  // row at all.
  ConsoleUi& ui = Make({.interactive = true, .comNumbers = false});
  PortDialogRequest request{.ports = {"COM1", "COM2"}, .enabled = {false, true}};
  // A port that did not open cannot be chosen; "s" and "r" tick the options; "d" is not offered.
  input.lines = {"1", "s", "r", "d", "7", "2"};
  auto result = ui.ChoosePort(request);
  EXPECT_TRUE(result.confirmed);
  EXPECT_EQ(result.selectedPort, "COM2");
  // The dialog writes the ticked options back into the caller's request, where they stay for later
  // calls.
  EXPECT_TRUE(request.slow);
  EXPECT_TRUE(request.restart);
  EXPECT_FALSE(request.direct);
  EXPECT_NE(out.str().find("1: COM1 (not available)"), std::string::npos);

  // A path is taken although it is not in the list.
  input.lines = {"/tmp/link"};
  result = ui.ChoosePort(request);
  EXPECT_EQ(result.selectedPort, "/tmp/link");

  input.lines = {"COM2"};
  EXPECT_EQ(ui.ChoosePort(request).selectedPort, "COM2");

  // Confirmed with an empty name differs from cancelled, so callers have to check confirmed before
  // they read selectedPort.
  input.lines = {""};  // Ok with "none" selected
  result = ui.ChoosePort(request);
  EXPECT_TRUE(result.confirmed);
  EXPECT_EQ(result.selectedPort, "");

  input.lines = {"c"};
  EXPECT_FALSE(ui.ChoosePort(request).confirmed);
}

// Where ports go by COM numbers, a number names the port as on the command line: 5 is COM5,
// whatever its place in the list.
TEST_F(ConsoleUiTest, PortDialogTakesTheComNumber) {
  ConsoleUi& ui = Make({.interactive = true, .comNumbers = true});
  // No enabled flags are given, and each of the three ports can still be chosen.
  PortDialogRequest request{.ports = {"COM1", "COM3", "COM5"}};
  const struct {
    std::vector<std::optional<std::string>> typed;
    std::string chosen;
  } cases[] = {
      {{"5"}, "COM5"},
      {{"3"}, "COM3"},
      {{"2", "1"}, "COM1"},  // no COM2: said, and asked again
      {{"com5"}, "COM5"},
  };
  // "3" would be COM5 if it were taken as a row; here it has to give COM3. "com5" is matched
  // without case and comes back as the list spells it.
  for (const auto& c : cases) {
    input.lines.assign(c.typed.begin(), c.typed.end());
    const auto result = ui.ChoosePort(request);
    EXPECT_TRUE(result.confirmed) << c.chosen << "\n" << out.str() << prompts.str();
    EXPECT_EQ(result.selectedPort, c.chosen);
  }
  EXPECT_NE(out.str().find("  5: COM5\n"), std::string::npos) << out.str();
  // The list goes to out, the complaint and the question go to prompts.
  EXPECT_NE(prompts.str().find("No such port: COM2 is not in the list."), std::string::npos)
      << prompts.str();
  EXPECT_NE(prompts.str().find("COM port number or name"), std::string::npos);
  // The same limit of 256 as on the command line. "COM05" is refused because of its leading zero.
  EXPECT_EQ(ComNumber("COM256"), 256);
  EXPECT_EQ(ComNumber("COM257"), std::nullopt);
  EXPECT_EQ(ComNumber("COM05"), std::nullopt);
  EXPECT_EQ(ComNumber("/dev/ttyS5"), std::nullopt);
}

// A console shows escapes only once both escape modes read back as on; one that takes the
// call and keeps its old mode would print "[K" at every line end.
TEST(ConsoleEscapes, OnlyWhereTheModeReadsBackOn) {
  constexpr std::uint32_t kProcessed = 0x0001;
  // Each row describes a console: its mode at the start, what the set call reports and whether the
  // new mode is kept.
  const struct {
    const char* name;
    std::optional<std::uint32_t> before;
    bool setWorks;
    bool modeSticks;
    bool escapes;
  } cases[] = {
      {"already on", kConsoleEscapeModes, false, false, true},
      {"switched on", kProcessed, true, true, true},
      {"refused", kProcessed, false, false, false},
      {"taken but not kept", kProcessed, true, false, false},
      {"no console", std::nullopt, true, true, false},
  };
  // "already on" has to succeed although setting would fail. "no console" has to give up at the
  // first read, since its set call would work and a later read would then look fine.
  for (const auto& c : cases) {
    std::optional<std::uint32_t> mode = c.before;
    const bool escapes = SwitchOnEscapes({
        .get = [&] { return mode; },
        .set =
            [&](std::uint32_t wanted) {
              // The call can report success while the mode stays as it was; only reading it again
              // shows the difference.
              if (c.setWorks && c.modeSticks) mode = wanted;
              return c.setWorks;
            },
    });
    EXPECT_EQ(escapes, c.escapes) << c.name;
  }
}

// One press means one stop. The second pass finds the count cleared by Take and must not stop
// again.
TEST_F(ConsoleUiTest, CtrlCPressesStopWhenStopIsEnabled) {
  ConsoleUi& ui = Make({});
  control.stopEnabled = true;
  interrupts.pending = 1;
  ui.ProcessMessages();
  EXPECT_EQ(control.stops, 1);
  EXPECT_EQ(control.forcedEnds, 0);
  ui.ProcessMessages();
  EXPECT_EQ(control.stops, 1);
}

// The window starts at the latest first press. The second press comes 1 ms too late, so it opens a
// new window, and the third, 1500 ms later, falls inside it and forces the end.
TEST_F(ConsoleUiTest, CtrlCTwiceWithinTwoSecondsEndsAnUnstoppableSession) {
  ConsoleUi& ui = Make({});
  interrupts.pending = 1;
  ui.ProcessMessages();
  clock.Advance(kForceEndWindowMs + 1);
  interrupts.pending = 1;
  ui.ProcessMessages();  // too late: counts as a new first press
  EXPECT_EQ(control.forcedEnds, 0);
  EXPECT_NE(prompts.str().find("press Ctrl+C again within 2 s"), std::string::npos);

  clock.Advance(1500);
  interrupts.pending = 1;
  ui.ProcessMessages();
  EXPECT_EQ(control.forcedEnds, 1);
  // The forced end also gives Ctrl+C its default behaviour back.
  EXPECT_TRUE(interrupts.restored);
  // Stop was not enabled in this session, so it must not have been called on the way.
  EXPECT_EQ(control.stops, 0);
}

}  // namespace
}  // namespace isp::app
