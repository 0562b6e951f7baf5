// The station's pure parts: the port list, the mode, the exit code of the whole run, the
// summary, the port claims and the live lines.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/json_renderer.h"
#include "app/live_board.h"
#include "app/run_log.h"
#include "app/station.h"
#include "components/port_claims.h"

namespace isp::app {
namespace {

TEST(Gang, PortsAreReadAsTheSinglePortArgument) {
  const auto ports = ParseGang("3,/dev/ttyUSB0,$A,COM4,,257");
  ASSERT_EQ(ports.size(), 6u);
  const char* names[] = {"COM3", "/dev/ttyUSB0", "COM10", "", "", ""};
  for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(ports[i].name, names[i]) << i;
  EXPECT_EQ(ports[3].given, "COM4");
}

TEST(Gang, APortGivenTwiceIsFoundByWhatItNames) {
  const auto ports = ParseGang("3,/dev/a,$3,/dev/b,/dev/link-to-a");
  auto identity = [](const std::string& name) {
    return name == "/dev/link-to-a" ? std::string("/dev/a") : name;
  };
  const auto earlier = EarlierSamePorts(ports, identity);
  const std::vector<std::optional<std::size_t>> expected = {std::nullopt, std::nullopt, 0u,
                                                            std::nullopt, 1u};
  EXPECT_EQ(earlier, expected);
}

// The list is bounded (each port is a thread and a file), and its duplicates are found in one
// pass: the largest list allowed, every entry the same port, asks for each identity once.
TEST(Gang, ListIsBoundedAndCheckedInOnePass) {
  auto list = [](std::size_t count, const std::string& port) {
    std::string text = port;
    for (std::size_t i = 1; i < count; ++i) text += "," + port;
    return text;
  };
  auto take = [](const std::string& value) {
    const std::string_view args[] = {"--gang", value, "FULLAUTO"};
    return SplitArguments(args);
  };
  EXPECT_TRUE(take(list(kMaxGangPorts, "/dev/a")).error.empty());
  EXPECT_NE(take(list(kMaxGangPorts + 1, "/dev/a")).error.find("up to 256 ports"),
            std::string::npos);
  const auto ports = ParseGang(list(kMaxGangPorts, "/dev/a"));
  std::size_t asked = 0;
  const auto earlier = EarlierSamePorts(ports, [&asked](const std::string& name) {
    ++asked;
    return name;
  });
  EXPECT_EQ(asked, kMaxGangPorts);
  EXPECT_FALSE(earlier.front());
  for (std::size_t i = 1; i < earlier.size(); ++i) EXPECT_EQ(earlier[i], 0u) << i;
}

TEST(Gang, OnlyTheFourKeywordsAlone) {
  const auto plan = [](std::vector<std::string> args) { return PlanGang(args); };
  EXPECT_FALSE(plan({}));
  EXPECT_FALSE(plan({"3"}));
  EXPECT_FALSE(plan({"FULLAUTO", "3"}));
  const auto full = plan({"fullautodefault"});
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->autoMode && full->fullAutoMode && full->defaultSettingsMode);
  const auto plain = plan({"AUTO"});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->autoMode);
  EXPECT_FALSE(plain->fullAutoMode || plain->defaultSettingsMode);

  const std::string_view args[] = {"--gang", "3,4", "FULLAUTO", "--json"};
  const auto options = SplitArguments(args);
  EXPECT_EQ(options.gang, "3,4");
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.deviceArguments, std::vector<std::string>{"FULLAUTO"});
}

TEST(Station, EndsWithTheLowestCode) {
  auto code = [](std::vector<int> codes) {
    std::vector<PortOutcome> outcomes;
    for (int c : codes) outcomes.push_back({"p", c});
    return StationExitCode(outcomes);
  };
  EXPECT_EQ(code({6, 6, 6}), 6);
  EXPECT_EQ(code({6, 5, 6}), 5);
  EXPECT_EQ(code({6, 3, 4, 6}), 3);
  EXPECT_EQ(code({2, 6}), 2);
  EXPECT_EQ(code({}), 0);
}

TEST(Station, SummaryHasOneRowPerPort) {
  std::ostringstream out;
  const PortOutcome outcomes[] = {
      {"COM3", 6, "Restarting: program successfully updated", std::chrono::milliseconds(75400)},
      {"/dev/ttyUSB1", 4, "Programming: error", std::chrono::milliseconds(12000)}};
  PrintSummary(out, outcomes);
  EXPECT_EQ(out.str(),
            "Port          Exit  Stage reached                             Time\n"
            "COM3          6     Restarting: program successfully updated  75.4 s\n"
            "/dev/ttyUSB1  4     Programming: error                        12.0 s\n");
}

// A port that opens unless told why it does not, and says what it is.
struct Backend final : components::PortBackend {
  int opens = 0;
  bool open = false;
  components::OpenFailure failure = components::OpenFailure::None;
  bool Open(const std::string&, std::uint32_t, char) override {
    ++opens;
    open = failure == components::OpenFailure::None;
    return open;
  }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  components::OpenFailure LastOpenFailure() const override { return failure; }
  std::size_t BytesWaiting() override { return 0; }
  std::size_t Read(std::span<std::uint8_t> into) override {
    std::fill(into.begin(), into.end(), std::uint8_t{0x55});  // a flooding device
    return flood ? into.size() : 0;
  }
  bool flood = false;
  void Write(std::span<const std::uint8_t>) override {}
  bool modemLines = true;
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool LacksModemLines() const override { return !modemLines; }
  bool Cts() override { return false; }
  bool WaitReadable(std::chrono::milliseconds) override { return false; }
  std::vector<std::string> PortNames() override { return {}; }
  bool PortExists(const std::string&) override { return true; }
  std::string Describe(const std::string& name) const override { return "USB serial " + name; }
};

TEST(PortClaims, AHeldPortDoesNotOpenAgain) {
  components::PortClaims claims;
  Backend innerA, innerB;
  auto identity = [](const std::string& name) { return name == "COM3" ? "/dev/ttyS2" : name; };
  components::ClaimingPortBackend a(innerA, claims, identity), b(innerB, claims, identity);
  ASSERT_TRUE(a.Open("COM3", 115200, 'N'));
  EXPECT_TRUE(a.Open("COM3", 9600, 'N'));  // its own port, at another speed
  EXPECT_FALSE(b.Open("/dev/ttyS2", 115200, 'N'));
  EXPECT_EQ(innerB.opens, 0);  // never touched
  EXPECT_TRUE(b.Open("COM4", 115200, 'N'));
  a.Close();
  EXPECT_TRUE(b.Open("/dev/ttyS2", 115200, 'N'));
}

// The wrappers change what they are for and pass on the rest: why an open failed and what a
// port is reach the user through them as they would without them.
TEST(PortWrappers, PassOnWhyAPortDidNotOpenAndWhatItIs) {
  components::PortClaims claims;
  std::ostringstream file;
  struct FixedClock final : components::Clock {
    std::uint32_t TickMs() override { return 0; }
    void Sleep(std::chrono::milliseconds) override {}
  } clock;
  RunLog log(file, clock);
  for (const auto failure :
       {components::OpenFailure::NoSuchDevice, components::OpenFailure::NotASerialPort,
        components::OpenFailure::PermissionDenied}) {
    Backend inner;
    inner.failure = failure;
    components::ClaimingPortBackend claiming(inner, claims, {});
    LoggingPortBackend logging(claiming, log);
    EXPECT_FALSE(logging.Open("/dev/ttyUSB0", 115200, 'N'));
    EXPECT_EQ(claiming.LastOpenFailure(), failure);
    EXPECT_EQ(logging.LastOpenFailure(), failure);
    EXPECT_FALSE(claims.Held("/dev/ttyUSB0"));
    EXPECT_EQ(logging.Describe("/dev/ttyUSB0"), "USB serial /dev/ttyUSB0");
  }
  EXPECT_NE(file.str().find("failed, not a serial port"), std::string::npos) << file.str();

  // A port another session holds is in use, and the port itself is never touched.
  Backend holder, other;
  components::ClaimingPortBackend first(holder, claims, {}), second(other, claims, {});
  ASSERT_TRUE(first.Open("/dev/ttyUSB0", 115200, 'N'));
  EXPECT_FALSE(second.Open("/dev/ttyUSB0", 115200, 'N'));
  EXPECT_EQ(second.LastOpenFailure(), components::OpenFailure::InUse);
  EXPECT_EQ(other.opens, 0);
}

struct FixedClock final : components::Clock {
  std::uint32_t TickMs() override { return 0; }
  void Sleep(std::chrono::milliseconds) override {}
};

// A device flooding the line cannot make the log grow without end: the bytes received are
// logged up to a limit, said once, and the rest is counted at the close.
TEST(RunLog, BytesReceivedAreLoggedUpToALimitAndTheRestCounted) {
  std::ostringstream file;
  FixedClock clock;
  RunLog log(file, clock);
  Backend inner;
  inner.flood = true;
  {
    LoggingPortBackend logging(inner, log, 100);
    ASSERT_TRUE(logging.Open("COM3", 9600, 'N'));
    std::array<std::uint8_t, 64> buffer{};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(logging.Read(buffer), buffer.size());
    logging.Close();
  }
  const std::string text = file.str();
  std::size_t logged = 0;
  for (std::size_t at = text.find(" 55"); at != std::string::npos; at = text.find(" 55", at + 1))
    ++logged;
  EXPECT_EQ(logged, 100u) << text;
  EXPECT_NE(text.find("rx: the log keeps the first 100 bytes received"), std::string::npos) << text;
  EXPECT_NE(text.find("rx: 540 more bytes received, left out of the log"), std::string::npos)
      << text;
  EXPECT_LT(text.find("left out"), text.find("close")) << text;
}

// A log that can no longer be written says so once, and is not written again.
TEST(RunLog, AFailedWriteIsSaidOnce) {
  struct Refusing final : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
  } refusing;
  std::ostream file(&refusing);
  FixedClock clock;
  int said = 0;
  RunLog log(file, clock, [&said] { ++said; });
  log.Line("one");
  log.Line("two");
  log.Text() << "three\n";
  EXPECT_EQ(said, 1);
}

// The log says when it was started, as a date and time, and a modem line the port does not
// have is not logged as set.
TEST(RunLog, SaysWhenItStartedAndWhichModemLinesWereNotSet) {
  std::ostringstream file;
  FixedClock clock;
  RunLog log(file, clock);
  Backend with, without;
  without.modemLines = false;
  LoggingPortBackend logWith(with, log), logWithout(without, log);
  ASSERT_TRUE(logWith.Open("COM3", 115200, 'N') && logWithout.Open("COM4", 115200, 'N'));
  logWith.SetDtr(true);
  logWithout.SetRts(false);
  const std::string text = file.str();
  const auto started = text.find("log started ");
  ASSERT_NE(started, std::string::npos) << text;
  const std::string when = text.substr(started + 12, 23);  // "2026-12-18 06:50:12 UTC"
  EXPECT_TRUE(when[4] == '-' && when[7] == '-' && when[13] == ':' && when.ends_with(" UTC"))
      << when;
  EXPECT_NE(text.find("  DTR on\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  RTS off: not set, the port has no DTR/RTS lines\n"), std::string::npos)
      << text;
}

// The run log shows every event twice; how the action ended must reach both copies.
TEST(RunLog, TheLoggedCopyGetsTheStageAndReasonToo) {
  std::ostringstream shown, logged, prompts;
  TeeRenderer tee(std::make_unique<JsonRenderer>(shown, prompts, "COM1"),
                  std::make_unique<JsonRenderer>(logged, prompts, "COM1"));
  tee.Ended("Starting ISP mode", "no answer from the device");
  tee.Exit(3);
  for (const auto* out : {&shown, &logged})
    EXPECT_NE(out->str().find(R"("stage":"Starting ISP mode","reason":"no answer from the device",)"
                              R"("code":3)"),
              std::string::npos)
        << out->str();
}

TEST(LiveBoard, LineFitsTheTerminal) {
  BoardLine line{"COM3", "LCD keypad 1 v1.05 2026-01-01", "Programming", 42, "ok", 0};
  const std::vector<BoardLine> lines{line};
  for (std::size_t columns : {40u, 79u, 120u}) {
    const std::string text = BoardText(line, SizeColumns(lines, 6, columns), columns, false);
    EXPECT_LE(text.size(), columns) << columns;
    EXPECT_EQ(text.rfind("COM3  ", 0), 0u);
  }
  const std::string wide = BoardText(line, SizeColumns(lines, 6, 120), 120, true);
  EXPECT_NE(wide.find("LCD keypad 1"), std::string::npos);
  EXPECT_NE(wide.find("[####......]  42%"), std::string::npos);
  EXPECT_NE(wide.find("ok"), std::string::npos);
  line.attribute = 9;
  EXPECT_NE(BoardText(line, SizeColumns(lines, 6, 120), 120, true).find("\x1b[1;31mok\x1b[0m"),
            std::string::npos);
  // Without room for the program, the stage and bar stay.
  const BoardWidths narrow = SizeColumns(lines, 6, 50);
  EXPECT_EQ(narrow.program, 0u);
  EXPECT_NE(BoardText(line, narrow, 50, false).find("Programming"), std::string::npos);
}

// On a 120-column terminal neither a long caption nor a long stage is cut, and the columns
// line up across the ports.
TEST(LiveBoard, ColumnsFollowTheTerminalWidth) {
  const std::string program = "Control panel 2 v1.00 2026-01-01 test program";
  const std::string stage = "Gave up: the port disappeared";
  const std::vector<BoardLine> lines{{"/dev/ttyUSB0", program, stage, -1, "error", 9},
                                     {"/dev/ttyUSB1", program, "Programming", 42, "", 0}};
  const BoardWidths widths = SizeColumns(lines, 12, 119);
  EXPECT_GE(widths.program, program.size());
  EXPECT_GE(widths.stage, stage.size());
  const std::string first = BoardText(lines[0], widths, 119, false);
  const std::string second = BoardText(lines[1], widths, 119, false);
  EXPECT_NE(first.find(program + "  " + stage), std::string::npos) << first;
  EXPECT_LE(first.size(), 119u);
  EXPECT_EQ(first.find(stage), second.find("Programming"));  // the stage's column
  // At 80 columns the stage keeps its 20 characters and the program takes the rest.
  const BoardWidths eighty = SizeColumns(lines, 12, 79);
  EXPECT_EQ(eighty.stage, 20u);
  EXPECT_EQ(eighty.program, 14u);
}

// A warning is printed above the board, whole, and the board is redrawn below it: the rows
// that are redrawn never hold part of a warning.
TEST(LiveBoard, WarningsGoAboveTheBoard) {
  std::ostringstream out;
  LiveBoard board(out, {"COM3", "COM4"}, 120);
  board.Stage(0, "Starting ISP mode");
  const std::string before = out.str();
  board.Warn("isp: COM3: port has no DTR/RTS lines; entry by the modem lines is not possible");
  board.Stage(1, "Erasing");
  board.Close();
  const std::string after = out.str().substr(before.size());
  // Up to the board's first row, the warning over it, then the board's three rows.
  EXPECT_EQ(after.rfind("\x1b[3A\risp: COM3: port has no DTR/RTS lines; entry by the modem "
                        "lines is not possible\x1b[K\n\rCOM3  ",
                        0),
            0u)
      << after;
  // Every later frame goes back up only over the board's rows.
  const std::size_t warning = out.str().find("isp: COM3");
  EXPECT_EQ(out.str().find("isp: COM3", warning + 1), std::string::npos);
  for (auto at = out.str().find("\x1b[", warning); at != std::string::npos;
       at = out.str().find("\x1b[", at + 1)) {
    const std::string code = out.str().substr(at, 4);
    if (code.back() == 'A') {
      EXPECT_EQ(code, "\x1b[3A");
    }
  }
}

// At 80 columns the reason a port ended stays whole, whatever the length of the port names:
// the program column is shortened first, and left out where only a stub of it would fit.
TEST(LiveBoard, AReasonStaysReadableAt80Columns) {
  const std::string program = "LCD keypad 1 v1.05 2026-01-01 sample program";
  const std::string reason = "Gave up: no answer from the device";
  for (const std::string port : {"COM3", "/dev/ttyUSB0", "/tmp/isp-station.Ab12Cd/dev0"}) {
    SCOPED_TRACE(port);
    const std::vector<BoardLine> lines{{port, program, reason, -1, "error", 9},
                                       {port, program, "Programming", 42, "", 0}};
    const std::size_t portWidth = std::min<std::size_t>(port.size(), 24);
    const BoardWidths widths = SizeColumns(lines, portWidth, 79);
    const std::string ended = BoardText(lines[0], widths, 79, false);
    EXPECT_LE(ended.size(), 79u);
    EXPECT_NE(ended.find(reason), std::string::npos) << ended;
    EXPECT_TRUE(widths.program == 0 || widths.program >= 8) << widths.program;
    EXPECT_NE(BoardText(lines[1], widths, 79, false).find("[####......]  42%"), std::string::npos);
  }
}

// A warning of several lines (libpq's are) is one line above the board; the note under the
// board does not outlive the run.
TEST(LiveBoard, AWarningIsOneLineAndNoNoteStaysAfterTheRun) {
  std::ostringstream out;
  LiveBoard board(out, {"COM3"}, 120);
  board.Note("COM3: Power off and next power on the device");
  board.Warn(
      "isp: the record database x cannot be reached (connection failed\n\tIs the server "
      "running?)");
  // A port's hint goes above the board whole, however long, and not into the note line.
  const std::string hint(150, 'h');
  BoardRenderer(board, 0, out).Hint(hint);
  board.Close();
  const std::string text = out.str();
  EXPECT_NE(text.find("\rCOM3: Note: " + hint + "\x1b[K\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\risp: the record database x cannot be reached (connection failed Is the "
                      "server running?)\x1b[K\n"),
            std::string::npos)
      << text;
  // The last frame: the port's row, then an empty note row.
  const std::size_t last = text.rfind("\rCOM3");
  EXPECT_EQ(text.find("Power off", last), std::string::npos) << text.substr(last);
}

TEST(LiveBoard, RedrawsInPlace) {
  std::ostringstream out;
  LiveBoard board(out, {"COM3", "COM4"}, 100);
  board.Stage(1, "Erasing");
  board.Stage(1, "Erasing");  // nothing changed: nothing drawn
  board.Close();
  const std::string text = out.str();
  // Two frames: the first, then one that goes back up three lines (two ports and the note).
  std::size_t ups = 0;
  for (auto at = text.find("\x1b[3A"); at != std::string::npos; at = text.find("\x1b[3A", at + 1))
    ++ups;
  EXPECT_EQ(ups, 1u);
  EXPECT_NE(text.find("COM4  "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 6), "\x1b[?25h");
}

}  // namespace
}  // namespace isp::app
