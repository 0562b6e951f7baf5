/*
 * Drives a SerialPort against a fake backend, a fake clock and a recording user interface, so that
 * listing, opening, buffering and timed discarding are checked without hardware or real waiting.
 * Calls go in through the port; the results are read back from the backend's events and writes,
 * the time counted by the clock and the number of message rounds. A test that moves bytes has to
 * set SelectedPort and open with RSinit first, because a port that is not open takes and gives
 * nothing.
 */
#include "components/serial_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/port_captions.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/recording_ui.h"

namespace isp::components {
namespace {

using testing::FakeClock;
using testing::FakePortBackend;
using testing::RecordingUi;
using Names = std::vector<std::string>;
using Kind = FakePortBackend::EventKind;

// The order of the members matters: they are initialised from top to bottom, and backend needs
// clock while port needs all three. Destruction runs the other way, so port goes first.
struct Rig {
  FakeClock clock;
  FakePortBackend backend{clock};
  RecordingUi ui;
  SerialPort port{backend, clock, ui};
};

// Numbers compare by value, where plain text order would put COM10 before COM2. The pair COM3 and
// Port A is given both ways round to show that the input order does not decide.
TEST(PortList, SortOrder) {
  struct Case {
    Names in, out;
  };
  const Case cases[] = {
      {{"COM2", "COM10", "COM1"}, {"COM1", "COM2", "COM10"}},
      {{"Port A", "COM3"}, {"COM3", "Port A"}},
      {{"COM3", "Port A"}, {"COM3", "Port A"}},
      {{"7", "COM12", "COM3"}, {"COM3", "7", "COM12"}},  // a bare number compares by value
      {{"com2", "COM10"}, {"COM10", "com2"}},            // the prefix is case-sensitive
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SortPortNames(c.in), c.out);
}

// The mark goes before the first digit that no earlier name has taken. COM1 takes 1, COM11 finds
// only 1 and stays unmarked, and COM21 takes 2. Port A has no digit to mark.
TEST(PortList, Accelerators) {
  EXPECT_EQ(app::PortCaptions({"COM1", "COM11", "COM21"}), (Names{"COM&1", "COM11", "COM&21"}));
  EXPECT_EQ(app::PortCaptions({"COM10", "COM20", "COM30", "Port A"}),
            (Names{"COM&10", "COM&20", "COM&30", "Port A"}));
  // All ten digits used up: later names get none.
  Names many;
  // COM1 to COM9 take the digits 1 to 9. COM10 finds 1 taken and gets the 0, which leaves nothing
  // for COM11.
  for (int i = 1; i <= 11; ++i) many.push_back("COM" + std::to_string(i));
  const Names captions = app::PortCaptions(SortPortNames(many));
  EXPECT_EQ(captions[0], "COM&1");
  EXPECT_EQ(captions[8], "COM&9");
  EXPECT_EQ(captions[9], "COM1&0");
  EXPECT_EQ(captions[10], "COM11");
}

TEST(PortList, AMinitBuildsButtonsAndClearsSelection) {
  Rig r;
  r.backend.portNames = {"COM2", "COM10", "COM1"};
  r.port.SelectedPort = "COM2";
  r.port.AMinit();
  const auto& b = r.port.Buttons();
  // Three ports and the leading "none" button, whose empty name stands for no port.
  ASSERT_EQ(b.size(), 4u);
  const Names captions = app::ButtonCaptions(b);
  EXPECT_EQ(captions[0], "&none");
  EXPECT_EQ(b[0].name, "");
  EXPECT_EQ(captions[1], "COM&1");
  EXPECT_EQ(captions[2], "COM&2");
  EXPECT_EQ(b[3].name, "COM10");
  EXPECT_EQ(r.port.SelectedPort, "");

  // A second AMinit has to rebuild the list, not add to it: with no ports left, only "none"
  // remains.
  r.backend.portNames.clear();
  r.port.AMinit();
  ASSERT_EQ(r.port.Buttons().size(), 1u);
  EXPECT_EQ(app::ButtonCaptions(r.port.Buttons())[0], "&none");
}

TEST(PortList, AtMost255PortsAfterSorting) {
  Rig r;
  // The names arrive in descending order on purpose. Cutting to 255 before sorting would keep
  // COM300 to COM46; sorting first keeps COM1 to COM255, after the "none" button at index 0.
  for (int i = 300; i >= 1; --i) r.backend.portNames.push_back("COM" + std::to_string(i));
  r.port.AMinit();
  ASSERT_EQ(r.port.Buttons().size(), 256u);
  EXPECT_EQ(r.port.Buttons()[1].name, "COM1");
  EXPECT_EQ(r.port.Buttons()[255].name, "COM255");
}

TEST(PortList, CheckAvailProbesEachPortAndPausesThroughTheClock) {
  Rig r;
  r.backend.portNames = {"COM1", "COM2", "COM3"};
  r.backend.failingPorts = {"COM2"};
  r.port.AMinit();
  r.port.CheckAvail(false);
  const auto& b = r.port.Buttons();
  EXPECT_TRUE(b[0].enabled);
  EXPECT_TRUE(b[1].enabled);
  // Index 2 is COM2, the port that fails to open, since "none" shifts the ports by one.
  EXPECT_FALSE(b[2].enabled);
  EXPECT_TRUE(b[3].enabled);
  EXPECT_FALSE(r.backend.IsOpen());
  for (const auto& e : r.backend.events) {
    if (e.kind == Kind::Open) {
      EXPECT_EQ(e.bps, 115200u);
    }
  }
  // Two pauses per port and one at the end, each 3 x 8 ms with messages processed 4 times.
  EXPECT_EQ(r.clock.sleptMs, 7u * 24u);
  EXPECT_EQ(r.ui.processMessagesCalls, 7u * 4u);

  // COM2 is still in failingPorts here, yet its button is enabled again: with true, a failing port
  // does not stay disabled.
  r.port.CheckAvail(true);
  EXPECT_TRUE(r.port.Buttons()[2].enabled);
}

TEST(Port, RSinitOpensSpeedAndParityAndRaisesLines) {
  struct Case {
    std::uint16_t code;
    char parity;
    std::uint32_t bps;
    char expected;
  };
  // The speed is 115200 divided by the code: 96 gives 1200 and 18 gives 6400. Parity letters count
  // in either case, and an unknown one such as X falls back to N.
  const Case cases[] = {{96, 'N', 1200, 'N'},
                        {24, 'E', 4800, 'E'},
                        {1, 'e', 115200, 'E'},
                        {18, 'o', 6400, 'O'},
                        {4, 'X', 28800, 'N'}};
  for (const auto& c : cases) {
    Rig r;
    r.port.SelectedPort = "COM3";
    ASSERT_TRUE(r.port.RSinit(c.code, c.parity));
    EXPECT_EQ(r.backend.Bps(), c.bps);
    EXPECT_EQ(r.backend.Parity(), c.expected);
    EXPECT_TRUE(r.backend.dtr);
    EXPECT_TRUE(r.backend.rts);
    EXPECT_EQ(r.port.CurrentBaudCode(), c.code);
  }
}

TEST(Port, ReopeningClosesFirstAndLowersThenRaisesLines) {
  Rig r;
  r.port.SelectedPort = "COM3";
  ASSERT_TRUE(r.port.RSinit(1, 'N'));
  // Forget the first opening, so that the list below holds only what the second one does.
  r.backend.events.clear();
  ASSERT_TRUE(r.port.RSinit(12, 'N'));
  std::vector<Kind> kinds;
  for (const auto& e : r.backend.events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Close, Kind::Open, Kind::Dtr, Kind::Rts}));
  EXPECT_EQ(r.backend.Bps(), 9600u);
}

TEST(Port, FailedOpensLeaveThePortClosed) {
  Rig r;
  EXPECT_FALSE(r.port.RSinit(1, 'N'));  // no port selected
  // Without a selected port the backend is not even asked, so it records no event.
  EXPECT_EQ(r.backend.events.size(), 0u);
  r.port.SelectedPort = "COM9";
  r.backend.failingPorts = {"COM9"};
  EXPECT_FALSE(r.port.RSinit(1, 'N'));
  EXPECT_FALSE(r.port.IsOpen());
  // Everything on a closed port is a quiet no-op.
  const std::uint8_t bytes[] = {1, 2, 3};
  r.port.RSwrite(bytes);
  r.port.RSsetDTR();
  std::uint8_t b;
  EXPECT_FALSE(r.port.RSread(b));
  EXPECT_FALSE(r.port.RSgetCTS());
  EXPECT_EQ(r.backend.Count(Kind::Write), 0u);
  EXPECT_EQ(r.backend.Count(Kind::Dtr), 0u);
}

TEST(Port, WriteBufferFlushesAt1024) {
  Rig r;
  r.port.SelectedPort = "COM1";
  ASSERT_TRUE(r.port.RSinit(1, 'N'));
  // 1500 bytes are one full buffer of 1024 and a rest of 476, which stays buffered until RSflush.
  std::vector<std::uint8_t> data(1500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  r.port.RSadd(data);
  ASSERT_EQ(r.backend.writes.size(), 1u);  // the full buffer left before the 1025th byte
  r.port.RSflush();
  ASSERT_EQ(r.backend.writes.size(), 2u);
  EXPECT_EQ(r.backend.writes[0].bytes.size(), 1024u);
  EXPECT_EQ(r.backend.writes[1].bytes.size(), 476u);
  EXPECT_EQ(r.backend.Written(), data);
  r.port.RSflush();  // empty buffer: no write
  EXPECT_EQ(r.backend.writes.size(), 2u);
}

TEST(Port, RSreadTakesOneByteAtATime) {
  Rig r;
  r.port.SelectedPort = "COM1";
  ASSERT_TRUE(r.port.RSinit(1, 'N'));
  r.backend.Feed({0x10, 0x20});
  std::uint8_t b = 0;
  ASSERT_TRUE(r.port.RSread(b));
  EXPECT_EQ(b, 0x10);
  ASSERT_TRUE(r.port.RSread(b));
  EXPECT_EQ(b, 0x20);
  EXPECT_FALSE(r.port.RSread(b));
}

TEST(Port, RSclearDiscardsForTheTimeWithoutSpinning) {
  Rig r;
  r.port.SelectedPort = "COM1";
  ASSERT_TRUE(r.port.RSinit(1, 'N'));
  r.backend.Feed({1, 2, 3});
  // Bytes 1 to 4 are due within the 200 ms window and are discarded; byte 5 is due at 250 ms,
  // after it.
  r.backend.Feed({4}, 150);
  r.backend.Feed({5}, 250);
  const std::uint64_t start = r.clock.NowMs();
  const std::uint16_t elapsed = r.port.RSclear(200);
  EXPECT_GE(elapsed, 200);
  // The last wait may run a few ms past the requested time, and the result reports the time really
  // spent.
  EXPECT_LE(elapsed, 205);
  EXPECT_EQ(r.clock.NowMs() - start, elapsed);
  // Blocks of a few ms: about 40 waits for 200 ms, not thousands of polls.
  EXPECT_LE(r.backend.waitCalls, 60u);
  EXPECT_GT(r.ui.processMessagesCalls, 0u);
  // The clock stands at 200 to 205 ms, so 50 more make byte 5 due.
  r.clock.Advance(50);
  std::uint8_t b;
  ASSERT_TRUE(r.port.RSread(b));  // the byte after the window survives
  EXPECT_EQ(b, 5);
  EXPECT_FALSE(r.port.RSread(b));
}

TEST(Port, RSclearZeroReadsAtMostOneByte) {
  Rig r;
  r.port.SelectedPort = "COM1";
  ASSERT_TRUE(r.port.RSinit(1, 'N'));
  r.backend.Feed({1, 2});
  // A time of 0 still takes one waiting byte: 1 is dropped and 2 is left for RSread.
  EXPECT_EQ(r.port.RSclear(0), 0);
  std::uint8_t b;
  ASSERT_TRUE(r.port.RSread(b));
  EXPECT_EQ(b, 2);
  EXPECT_EQ(r.port.RSclear(0), 0);  // nothing waiting: messages once
  // The count covers the whole test, so the earlier call, which found a byte, processed no
  // messages.
  EXPECT_EQ(r.ui.processMessagesCalls, 1u);
}

// No port is opened here, so the time has to pass in sleeps on the clock. At most 25 of them for
// 100 ms means about 4 ms or more each.
TEST(Port, RSclearOnAClosedPortStillTakesItsTime) {
  Rig r;
  const std::uint64_t start = r.clock.NowMs();
  EXPECT_GE(r.port.RSclear(100), 100);
  EXPECT_LE(r.clock.NowMs() - start, 105u);
  EXPECT_LE(r.clock.sleeps, 25u);
}

TEST(Port, RSclearAcrossTheSixteenBitWrap) {
  // The wrap comes after 16 ms. The low 16 bits go from 0xFFF0 to 0x0022 in 50 ms, and only a
  // difference taken modulo 65536 still gives 50. Rig starts its clock at the default time, so the
  // parts are built by hand.
  FakeClock clock(0x1FFF0);  // low 16 bits just before the wrap
  FakePortBackend backend(clock);
  RecordingUi ui;
  SerialPort port(backend, clock, ui);
  const std::uint16_t elapsed = port.RSclear(50);
  EXPECT_GE(elapsed, 50);
  EXPECT_LE(elapsed, 55);
}

}  // namespace
}  // namespace isp::components
