// The cycle up to the loader's first answer, against ports and devices that never get that far:
// port and program failures, entry procedures on the wire, silent devices, Stop.
#include <algorithm>

#include "device/device_constants.h"
#include "device/kind_table.h"
#include "tests/cycle/bench.h"

namespace isp::cycle::test {
namespace {

using testing::FakePortBackend;

std::size_t CountLines(const Bench& bench, const std::string& line) {
  return static_cast<std::size_t>(
      std::count(bench.ui.transcript.begin(), bench.ui.transcript.end(), line));
}

TEST(CycleStart, PortThatDoesNotOpenEndsWithCode2AndEndsFullAutoRun) {
  Bench bench({MakeProgram({})});
  bench.Automatic(true, false);
  bench.S().port.SelectedPort = "COM7";
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 2);
  EXPECT_TRUE(bench.S().terminateApp);
  EXPECT_FALSE(bench.Has("add Starting ISP mode")) << bench.Transcript();
  EXPECT_TRUE(bench.S().port.SelectedPort.empty());  // forgotten after a failure
  EXPECT_EQ(bench.ui.portPanel, " ");
}

TEST(CycleStart, ProgramWithoutHardwareKindEndsWithCode1) {
  for (const bool full : {false, true}) {
    Bench bench({MakeProgram({.kind = 0})});
    bench.Automatic(full, false);
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 1);
    EXPECT_EQ(bench.S().terminateApp, full);
    EXPECT_EQ(bench.backend.Count(FakePortBackend::EventKind::Open), 0u);
  }
}

TEST(CycleStart, CancelledPortDialogUnticksOptionsAndLeavesExitCode) {
  Bench bench({MakeProgram({})});
  bench.S().port.SelectedPort.clear();
  bench.S().options = {.slow = true, .restart = true, .manualSelect = true};
  bench.Press();
  ASSERT_EQ(bench.ui.portRequests.size(), 1u);
  EXPECT_EQ(bench.ui.portRequests[0].ports, (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_TRUE(bench.ui.portRequests[0].restart);
  EXPECT_FALSE(bench.S().options.slow || bench.S().options.restart ||
               bench.S().options.manualSelect);
  EXPECT_EQ(bench.ExitCode(), 0);
  EXPECT_TRUE(bench.backend.writes.empty());
}

TEST(CycleStart, SilentDeviceInFullAutoEndsWithCode3AndAQuestionMark) {
  Bench bench({MakeProgram({.kind = 1})});
  bench.Automatic(true, false);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3);
  EXPECT_TRUE(bench.S().terminateApp);
  const auto& lines = bench.ui.transcript;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "status ?/4/0") << bench.Transcript();
  EXPECT_EQ(lines.back(), "add Gave up: no answer from the device");
  EXPECT_LT(bench.clock.NowMs(), 10'000u);
}

// A device (or something else on the port) that floods the line and never shows the loader is
// a noisy line, not a silent device, whichever wait of the entry the bytes met: the ready
// text, a mark, a drain while the device settles, or the unattended restart entry.
TEST(CycleStart, AFloodedEntryIsCalledANoisyLineNotASilentDevice) {
  struct Case {
    std::uint8_t kind;
    bool restartEntry;
  };
  for (const Case c : {Case{1, false}, Case{7, false}, Case{24, false}, Case{1, true}}) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.restartEntry ? " restart entry" : ""));
    Bench bench({MakeProgram({.kind = c.kind})});
    bench.Automatic(true, false);
    bench.S().modes.rstArgument = c.restartEntry;
    const std::uint8_t noise[] = {0x31, 0xC4, 0x07, 0x5A, 0xE0, 0x12, 0x9F, 0x44};
    bench.clock.onAdvance = [&](std::uint64_t) { bench.backend.Feed(noise, 0); };
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 3);
    const CycleEnd& end = bench.S().lastEnd;
    EXPECT_TRUE(end.lineCause) << bench.Transcript();
    EXPECT_GE(end.line.entryStrayBytes, link::LineQuality::kFloodedEntryBytes);
    EXPECT_FALSE(bench.Has("add Gave up: no answer from the device")) << bench.Transcript();
    EXPECT_EQ(bench.ui.transcript.back().rfind("add Gave up: the line ", 0), 0u)
        << bench.Transcript();
  }
  // A few stray bytes, as a device's echo, leave a silent device silent.
  Bench quiet({MakeProgram({.kind = 7})});
  quiet.Automatic(true, false);
  const std::uint8_t echo[] = {0x00, 0x55};
  quiet.backend.Feed(echo, 10);
  quiet.Press();
  EXPECT_FALSE(quiet.S().lastEnd.lineCause) << quiet.Transcript();
  EXPECT_TRUE(quiet.Has("add Gave up: no answer from the device")) << quiet.Transcript();
}

// A port that goes away ends the wait at once, not when its time-out runs out, and the run
// says so.
TEST(CycleStart, AVanishedPortEndsTheRunAtOnce) {
  Bench bench({MakeProgram({.kind = 1})});
  bench.Automatic(true, false);
  bench.S().modes.rstArgument = true;  // the entry waits up to 60 s for the device
  bench.ui.onProcessMessages = [&] {
    if (bench.clock.NowMs() > 2000) bench.backend.Unplug();
  };
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3);
  EXPECT_LT(bench.clock.NowMs(), 3000u);
  EXPECT_EQ(bench.ui.transcript.back(),
            "add Gave up: the port disappeared (cable unplugged or device gone)")
      << bench.Transcript();
  EXPECT_TRUE(bench.S().terminateApp);
}

TEST(CycleStart, APortThatDoesNotOpenIsNamedWithItsReason) {
  Bench bench({MakeProgram({.kind = 1})});
  bench.Automatic(true, false);
  bench.backend.failingPorts = {"COM3"};
  bench.backend.failure = components::OpenFailure::InUse;
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 2);
  EXPECT_TRUE(bench.Has("add cannot open COM3: in use by another program")) << bench.Transcript();
  EXPECT_FALSE(bench.Has("add Starting ISP mode"));
}

// Unattended, a device that enters ISP mode only at its own restart and never does is given
// up after the entry bound instead of being waited for without end.
TEST(CycleStart, UnattendedRestartEntryWaitIsBounded) {
  Bench bench({MakeProgram({.kind = 1})});
  bench.Automatic(true, false);
  bench.S().modes.rstArgument = true;
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3);
  EXPECT_TRUE(bench.Has("add ISP mode not entered within 60 s")) << bench.Transcript();
  EXPECT_TRUE(bench.Has("status error/4/9"));
  EXPECT_LT(bench.clock.NowMs(), 70'000u);
  EXPECT_TRUE(bench.S().terminateApp);
}

TEST(CycleStart, StopDuringTheMarkWaitEndsTheActionWithoutQuestionMark) {
  Bench bench({MakeProgram({.kind = 9}), MakeProgram({.kind = 1})});
  bench.clock.onAdvance = [&](std::uint64_t now) {
    if (now > 1800) IstopClick(bench.S());
  };
  bench.Press();
  EXPECT_EQ(CountLines(bench, "add Starting ISP mode"), 1u) << bench.Transcript();
  EXPECT_TRUE(bench.ui.Lines("status ?").empty());
  EXPECT_EQ(bench.ExitCode(), 3);
  EXPECT_TRUE(bench.S().port.SelectedPort.empty());
  EXPECT_LT(bench.clock.NowMs(), 2'500u);
}

TEST(CycleStart, StopIsIgnoredWhileDisabled) {
  Bench bench({MakeProgram({.kind = 1})});
  IstopClick(bench.S());
  EXPECT_FALSE(bench.S().link.wait.stopRequested);
}

TEST(CycleStart, EveryCarriedProgramIsTriedWhileNoneAnswers) {
  Bench bench({MakeProgram({.kind = 5}), MakeProgram({.kind = 9}), MakeProgram({.kind = 1})});
  bench.Press();
  EXPECT_EQ(CountLines(bench, "add Starting ISP mode"), 3u) << bench.Transcript();
  EXPECT_EQ(bench.ExitCode(), 3);
  // Each kind's entry string went out at its own speed: 4800, 4800, then 19200 bit/s.
  std::vector<std::uint32_t> entrySpeeds;
  for (const auto& w : bench.backend.writes)
    if (w.bytes.size() >= 16 && w.bytes[0] != 0x00) entrySpeeds.push_back(w.bps);
  EXPECT_EQ(entrySpeeds, (std::vector<std::uint32_t>{4800, 4800, 19200}));
}

struct EntryCase {
  std::uint8_t kind;
  std::uint32_t bps;
  Bytes tail;  // what follows the entry text
};

TEST(CycleStart, SingleStringEntryGoesOutWithItsSpeedPair) {
  const EntryCase cases[] = {
      {1, 4800, {0xB2, 0xFF}},
      {47, 19200, {47, 0xEC, 0xFF}},
      {13, 19200, {0xD9, 0xFF}},
  };
  for (const auto& c : cases) {
    Bench bench({MakeProgram({.kind = c.kind})});
    bench.Press();
    const auto& writes = bench.backend.writes;
    const auto entry = std::find_if(writes.begin(), writes.end(), [](const auto& w) {
      return w.bytes.size() >= 15 && w.bytes[0] != 0x7E;
    });
    ASSERT_NE(entry, writes.end()) << int(c.kind);
    const auto text = device::EntryStringOf(c.kind);
    Bytes expected(text.begin(), text.end());
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // The wake pattern's pause splits the write before the entry string.
    EXPECT_EQ(entry->bytes, expected) << int(c.kind);
    EXPECT_EQ(entry->bps, c.bps) << int(c.kind);
    EXPECT_EQ(bench.S().state.linkSpeedWord, c.tail[c.tail.size() - 2] | c.tail.back() << 8);
  }
}

TEST(CycleStart, SpeedScanTriesSixTimesAtThreeSpeedsThenFailsTheReadyWait) {
  Bench bench({MakeProgram({.kind = 27})});
  bench.Press();
  const auto text = device::EntryStringOf(27);
  std::vector<std::uint32_t> speeds;
  for (const auto& w : bench.backend.writes)
    if (w.bytes.size() == 18 && std::equal(text.begin(), text.end(), w.bytes.begin()))
      speeds.push_back(w.bps);
  EXPECT_EQ(speeds, (std::vector<std::uint32_t>{19200, 9600, 4800, 19200, 9600, 4800}));
  EXPECT_EQ(bench.ExitCode(), 3);
  EXPECT_FALSE(bench.ui.Lines("status ?").empty());
}

TEST(CycleStart, RandomPairIsWrittenIntoTheImageForEachBoard) {
  Bench bench({MakeProgram({.kind = 57})});
  std::vector<Bytes> pairs;
  for (int press = 0; press < 2; ++press) {
    bench.clock.Advance(777);
    bench.S().port.SelectedPort = "COM3";  // a failed cycle forgets it
    bench.Press();
    const auto* at = bench.S().program.image.data() + 0x3FFC;
    EXPECT_GE(at[1], 28);
    EXPECT_EQ(at[2], static_cast<std::uint8_t>(~at[0]));
    EXPECT_EQ(at[3], static_cast<std::uint8_t>(~at[1]));
    pairs.emplace_back(at, at + 4);
  }
  EXPECT_NE(pairs[0], pairs[1]);
}

TEST(CycleStart, CardAddressDialogOffersAutoFirstAndCancelEndsBeforeEntry) {
  Bench bench({MakeProgram({.kind = 14})});
  bench.Press();
  ASSERT_EQ(bench.ui.chooseRequests.size(), 1u);
  const auto& request = bench.ui.chooseRequests[0];
  EXPECT_EQ(request.caption, "Choose card address");
  ASSERT_EQ(request.items.size(), 17u);
  EXPECT_EQ(request.items[0].text, "auto");
  EXPECT_EQ(request.items[0].number, 255);
  EXPECT_EQ(request.items[16].number, 15);
  EXPECT_EQ(request.preselected, 0u);
  EXPECT_EQ(bench.ExitCode(), 0);
  EXPECT_FALSE(bench.Has("add Starting ISP mode"));
}

// A cancelled choice ends the Program action even when an earlier press left exit code 3,
// which would otherwise send the action on to the next program and the same dialog again.
TEST(CycleStart, CancelledChoiceEndsTheActionAfterAnEarlierFailure) {
  struct Case {
    std::vector<std::uint8_t> kinds;
    bool manualSelect;
    const char* caption;
  };
  for (const Case& c :
       {Case{{1, 5}, true, "Choose program"}, Case{{14, 15}, false, "Choose card address"}}) {
    SCOPED_TRACE(c.caption);
    std::vector<Bytes> images;
    for (const auto kind : c.kinds) images.push_back(MakeProgram({.kind = kind}));
    Bench bench(images);
    bench.S().options.manualSelect = c.manualSelect;
    bench.S().exitCode = cycle::ExitCode::NoUpdateDecision;
    bench.Press();
    ASSERT_EQ(bench.ui.chooseRequests.size(), 1u) << bench.Transcript();
    EXPECT_EQ(bench.ui.chooseRequests[0].caption, c.caption);
    EXPECT_EQ(bench.ExitCode(), 3);
    EXPECT_FALSE(bench.Has("add Starting ISP mode"));
  }
}

}  // namespace
}  // namespace isp::cycle::test
