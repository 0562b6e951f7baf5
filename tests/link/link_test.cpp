#include "link/link.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cycle/loader.h"
#include "device/device_constants.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/recording_ui.h"

namespace isp::link {
namespace {

using device::ImageLayout;
using testing::FakeClock;
using testing::FakePortBackend;
using testing::RecordingUi;
using Bytes = std::vector<std::uint8_t>;

Bytes Of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Rig {
  explicit Rig(std::uint8_t kind = 1, ImageLayout layout = ImageLayout::Image8000) {
    link.config.hardwareKind = kind;
    link.config.dialect = device::DialectOf(layout);
    port.SelectedPort = "COM1";
    port.RSinit(1, 'N');
  }
  FakeClock clock;
  FakePortBackend backend{clock};
  RecordingUi ui;
  components::SerialPort port{backend, clock, ui};
  Link link{port, clock, ui};
};

bool IsResyncFrame(std::span<const std::uint8_t> w) {
  return Bytes(w.begin(), w.end()) == Bytes(std::begin(kResyncFrame), std::end(kResyncFrame));
}
bool IsKeyRecord(std::span<const std::uint8_t> w) {
  return w.size() >= 4 && w[0] == 0 && w[1] == 0 && w[2] == 5 && w[3] == 0xC4;
}

// A loader that acknowledges key hand-overs (or not) and answers other records from a script.
struct ScriptedLoader {
  explicit ScriptedLoader(Rig& rig) : rig(rig) {
    rig.backend.device = [this](std::span<const std::uint8_t> w, std::uint32_t) {
      if (IsResyncFrame(w)) {
        ++resyncFrames;
      } else if (IsKeyRecord(w)) {
        ++keyRecords;
        if (ackKeys) this->rig.backend.Feed({'+'}, 20);
      } else {
        ++commands;
        if (replies.empty()) return;
        const Bytes reply = replies.front();
        replies.pop_front();
        this->rig.backend.Feed(reply, replyDelayMs);
      }
    };
  }
  Rig& rig;
  bool ackKeys = true;
  std::deque<Bytes> replies;  // empty reply: silence
  std::uint64_t replyDelayMs = 30;
  int resyncFrames = 0, keyRecords = 0, commands = 0;
};

// --- Receive path ---

TEST(LinkReceive, HexFrameKindDeliversDecodedBytesOnePerCall) {
  for (std::uint8_t kind : {24, 86}) {
    Rig r(kind);
    const Bytes frame = {0x00, 'f', 'l', '0', '0', '2', '1', 'F', 'A', '0', '8', '4', 'X'};
    r.backend.Feed(Bytes{'?', 0x3F, 0x55});  // bytes outside a frame never reach the ring
    r.backend.Feed(frame);
    std::vector<std::optional<std::uint8_t>> got;
    for (std::size_t i = 0; i < 3 + frame.size() + 2; ++i) {
      std::uint8_t b;
      got.push_back(r.link.LinkReceive(b) ? std::optional(b) : std::nullopt);
    }
    for (std::size_t i = 0; i + 1 < 3 + frame.size(); ++i) EXPECT_FALSE(got[i]) << i;
    EXPECT_EQ(got[3 + frame.size() - 1], 0x1F);  // the call that takes the X
    EXPECT_EQ(got[3 + frame.size()], 0xA0);
    EXPECT_FALSE(got.back());
  }
}

TEST(LinkReceive, OtherKindsPassEveryByteIncludingZero) {
  Rig r(1);
  std::uint8_t b;
  EXPECT_FALSE(r.link.LinkReceive(b));  // nothing waiting: false at once
  r.backend.Feed({0x00, 'f', 'l', 0xFF});
  Bytes got;
  while (r.link.LinkReceive(b)) got.push_back(b);
  EXPECT_EQ(got, (Bytes{0x00, 'f', 'l', 0xFF}));
}

// --- Transmit path ---

TEST(LinkSend, FramingByKind) {
  struct Case {
    std::uint8_t kind;
    bool direct;
    Bytes data;
    Bytes expected;
  };
  const Bytes ab = {0x12, 0xAB};
  const Case cases[] = {
      {24, false, ab, Bytes{0x00} + Of("FLW00212AB0AX")},
      {86, false, {}, Bytes{0x00} + Of("FLW000DAX")},
      {94, false, {0x41}, {'X', 'Q', 0x00, 0x04, 0x01, 0x41, 0xFF, 0x79}},
      {95, true, ab, ab},
      {94, true, ab, ab},
      {7, false, ab, ab},
  };
  for (const auto& c : cases) {
    Rig r(c.kind);
    r.link.config.directRS = c.direct;
    r.link.LinkSend(c.data, 200);  // the delay applies only to plain sending
    EXPECT_EQ(r.backend.Written(), c.expected) << int(c.kind);
  }
}

TEST(LinkSend, RelayChannelsAndLongEnvelope) {
  const std::pair<std::uint8_t, std::uint8_t> channels[] = {{94, 1}, {99, 2}, {95, 3}};
  for (auto [kind, channel] : channels) {
    Rig r(kind);
    r.link.LinkSend(Bytes{0x41});
    EXPECT_EQ(r.backend.Written()[4], channel);
  }
  Rig r(99);
  Bytes data(255, 0x33);
  r.link.LinkSend(data);
  const Bytes w = r.backend.Written();
  ASSERT_EQ(w.size(), 254u + 7u);
  EXPECT_EQ((w[2] << 8) | w[3], 257);
  EXPECT_EQ(r.backend.writes.size(), 1u);  // one flush
}

TEST(LinkSend, LastByteDelayPausesAndDiscardsInput) {
  Rig r(1);
  Bytes data(16);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x40 + i);
  r.backend.Feed({0x11, 0x22}, 50);  // arrives during the pause: thrown away
  const std::uint64_t t0 = r.clock.NowMs();
  r.link.LinkSend(data, 200);
  ASSERT_EQ(r.backend.writes.size(), 2u);
  EXPECT_EQ(r.backend.writes[0].bytes, Bytes(data.begin(), data.end() - 1));
  EXPECT_EQ(r.backend.writes[1].bytes, Bytes{data.back()});
  EXPECT_EQ(r.backend.writes[0].timeMs, t0);
  EXPECT_GE(r.backend.writes[1].timeMs, t0 + 200);
  EXPECT_LE(r.backend.writes[1].timeMs, t0 + 205);
  std::uint8_t b;
  EXPECT_FALSE(r.link.LinkReceive(b));
}

TEST(LinkSend, ClosedPortSendsNothing) {
  Rig r(24);
  r.port.RSdone();
  r.link.LinkSend(Bytes{1, 2, 3});
  r.link.config.hardwareKind = 1;
  r.link.LinkSend(Bytes{1, 2, 3}, 20);
  EXPECT_TRUE(r.backend.writes.empty());
}

TEST(LinkSend, WakePatternHasItsPauseBeforeTheLastByte) {
  Rig r(1);
  r.link.SendWakePattern();
  ASSERT_EQ(r.backend.writes.size(), 2u);
  EXPECT_EQ(r.backend.writes[0].bytes,
            Bytes(device::kWakePattern.begin(), device::kWakePattern.end() - 1));
  EXPECT_GE(r.backend.writes[1].timeMs - r.backend.writes[0].timeMs, 200u);
}

// --- Waiting ---

TEST(WaitLoop, SilentDeviceEndsAfterAboutOneSecondWithoutStop) {
  Rig r;
  r.link.wait.lastTick = r.clock.TickMs();
  const std::uint64_t t0 = r.clock.NowMs();
  EXPECT_FALSE(r.link.WaitByte(1200));
  const std::uint64_t took = r.clock.NowMs() - t0;
  EXPECT_GE(took, 1000u);
  EXPECT_LE(took, 1060u);
  EXPECT_FALSE(r.link.wait.stopRequested);
  // The loop slept on the port in short blocks instead of polling hot.
  EXPECT_LE(r.backend.waitCalls, took / 4);
  EXPECT_GE(r.ui.processMessagesCalls, 10u);
}

TEST(WaitLoop, WithNothingToPumpAWaitSleepsLongerStepsAndEndsAsBefore) {
  // A window is pumped every 50 ms; an interface a press wakes by itself lets the wait sleep
  // up to the longest step. The wait ends as it would in 50 ms steps: at about the same time,
  // the same way, its counter running out (and stopping) only where it would have anyway.
  struct Case {
    const char* name;
    WaitPlan plan;
    WaitEnd end;
    bool stop;
  };
  const Case cases[] = {
      {"usual", {.ms = 1200}, WaitEnd::TimedOut, false},
      {"scan mark", {.ms = 1100, .endBelowMs = kScanEndMs}, WaitEnd::TimedOut, false},
      {"pause", {.ms = 1000, .endBelowMs = 750}, WaitEnd::TimedOut, false},
      {"run out", {.ms = 1130, .endBelowMs = 0}, WaitEnd::TimedOut, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t took[2] = {};
    std::uint64_t wakes[2] = {};
    for (const bool pumping : {true, false}) {
      Rig r;
      r.ui.needsPumping = pumping;
      r.link.wait.lastTick = r.clock.TickMs();
      const std::uint64_t t0 = r.clock.NowMs();
      EXPECT_EQ(r.link.Await(c.plan, [](std::optional<std::uint8_t>) { return false; }), c.end);
      EXPECT_EQ(r.link.wait.stopRequested, c.stop);
      took[pumping] = r.clock.NowMs() - t0;
      wakes[pumping] = r.backend.waitCalls;
    }
    EXPECT_NEAR(static_cast<double>(took[false]), static_cast<double>(took[true]), 60.0);
    EXPECT_LT(wakes[false], wakes[true]);
  }
  // The long steps still take a byte the moment it comes.
  Rig r;
  r.ui.needsPumping = false;
  r.backend.Feed({0x3F}, 333);
  const std::uint64_t t0 = r.clock.NowMs();
  EXPECT_EQ(r.link.WaitByte(1200), 0x3F);
  EXPECT_LE(r.clock.NowMs() - t0, 334u);
  EXPECT_LE(r.backend.waitCalls, 3u);
}

TEST(WaitLoop, WithNothingToPumpAStepAlsoWaitsOutTheRecordOnTheWire) {
  // A long record at a low speed is still leaving for 290 ms: the answer 400 ms on costs one
  // wake, not one at the end of a 180 ms step that only finds the line silent. A silent
  // device's wait counts its steps as before and ends later by the record's wire time at most.
  {
    Rig r;
    r.ui.needsPumping = false;
    r.backend.outputDoneMs = r.clock.NowMs() + 290;
    r.backend.Feed({0x2B}, 400);
    const std::uint64_t t0 = r.clock.NowMs();
    EXPECT_EQ(r.link.WaitByte(1200), 0x2B);
    EXPECT_LE(r.clock.NowMs() - t0, 401u);
    EXPECT_EQ(r.backend.waitCalls, 1u);
  }
  std::uint64_t took[2] = {};
  for (const bool onWire : {false, true}) {
    Rig r;
    r.ui.needsPumping = false;
    r.link.wait.lastTick = r.clock.TickMs();
    if (onWire) r.backend.outputDoneMs = r.clock.NowMs() + 290;
    const std::uint64_t t0 = r.clock.NowMs();
    EXPECT_EQ(r.link.WaitByte(1200), std::nullopt);
    EXPECT_FALSE(r.link.wait.stopRequested);
    took[onWire] = r.clock.NowMs() - t0;
  }
  EXPECT_GT(took[true], took[false]);
  EXPECT_LE(took[true], took[false] + 290);
}

TEST(DiscardLateBytes, DropsWhatIsThereAndKeepsTheFrameDecoderInStep) {
  // Kind 1: more than the ring holds, all gone; the next byte is the next answer.
  {
    Rig r;
    r.backend.Feed(Bytes(3000, 0x55));
    r.link.DiscardLateBytes();
    std::uint8_t b;
    EXPECT_FALSE(r.link.LinkReceive(b));
    r.backend.Feed({0x2B});
    EXPECT_EQ(r.link.WaitByte(1200), 0x2B);
  }
  // Kind 24: a whole frame and the head of the next are dropped; the decoder has seen that
  // head, so the frame's tail completes it.
  {
    Rig r(24);
    const Bytes frame = Bytes{0x00} + Of("fl0021FA084X");
    r.backend.Feed(frame + Bytes(frame.begin(), frame.begin() + 5));
    r.link.DiscardLateBytes();
    std::uint8_t b;
    EXPECT_FALSE(r.link.LinkReceive(b));
    r.backend.Feed(Bytes(frame.begin() + 5, frame.end()));
    EXPECT_EQ(r.link.WaitByte(1200), 0x1F);
    EXPECT_EQ(r.link.WaitByte(1200), 0xA0);
  }
}

TEST(WaitLoop, ByteIsTakenAsSoonAsItArrives) {
  Rig r;
  r.backend.Feed({0x3F}, 333);
  const std::uint64_t t0 = r.clock.NowMs();
  EXPECT_EQ(r.link.WaitByte(1200), 0x3F);
  EXPECT_LE(r.clock.NowMs() - t0, 334u);
}

TEST(WaitLoop, CounterRunningOutSetsStopRequested) {
  Rig r;
  r.link.wait.timeoutCounter = 500;
  std::uint64_t steps = 0;
  while (!r.link.wait.stopRequested && steps < 100000) {
    r.link.WaitTick();
    ++steps;
  }
  EXPECT_TRUE(r.link.wait.stopRequested);
  EXPECT_FALSE(r.link.wait.stoppedByUser);
  EXPECT_EQ(r.link.wait.timeoutCounter, 1u);
}

TEST(WaitLoop, AwaitEndsWithEachOfItsFourValues) {
  struct Case {
    const char* name;
    WaitPlan plan;
    std::function<void(Rig&)> setUp;  // what happens on the line or at the interface
    WaitEnd end;
    bool stopAfter;  // StopRequested once the wait is over
  };
  const auto at300 = [](Rig& r, std::function<void(Rig&)> act) {
    const auto t0 = r.clock.NowMs();
    r.clock.onAdvance = [&r, t0, act](std::uint64_t now) {
      if (now - t0 >= 300 && !r.link.wait.stopRequested) act(r);
    };
  };
  const Case cases[] = {
      {"byte", {.ms = 1200}, [](Rig& r) { r.backend.Feed({0x3F}, 300); }, WaitEnd::Matched, false},
      {"end mark", {.ms = 1200}, [](Rig&) {}, WaitEnd::TimedOut, false},
      {"run out", {.ms = 500, .endBelowMs = 0}, [](Rig&) {}, WaitEnd::TimedOut, true},
      {"stop", {.ms = 0, .endBelowMs = 0}, [&](Rig& r) { at300(r, [](Rig& x) { x.link.Stop(); }); },
       WaitEnd::Stopped, true},
      {"stopped before", {.ms = 1200}, [](Rig& r) { r.link.wait.stopRequested = true; },
       WaitEnd::Stopped, true},
      {"unplugged", {.ms = 0, .endBelowMs = 0}, [&](Rig& r) { at300(r, [](Rig& x) { x.backend.Vanish(); }); },
       WaitEnd::PortLost, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.setUp(r);
    const auto t0 = r.clock.NowMs();
    const WaitEnd end = r.link.Await(c.plan, [](std::optional<std::uint8_t> b) { return b == 0x3F; });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(r.link.wait.stopRequested, c.stopAfter);
    EXPECT_LE(r.clock.NowMs() - t0, 1300u);  // an open-ended wait ended by its event, not late
  }
}

TEST(WaitLoop, ReadExactlySaysHowManyCameBeforeTheTimeRanOut) {
  Rig r;
  r.backend.Feed({1, 2}, 100);
  std::array<std::uint8_t, 4> out{};
  const ReadResult got = r.link.ReadExactly(out, kReplyMs);
  EXPECT_EQ(got.count, 2u);
  EXPECT_EQ(got.end, WaitEnd::TimedOut);
  r.backend.Feed({3, 4, 5, 6}, 100);
  EXPECT_TRUE(r.link.ReadExactly(out, kReplyMs).complete());
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{3, 4, 5, 6}));
}

TEST(WaitLoop, StepsAreCountedBetween50And180Ms) {
  Rig r;
  r.link.wait.lastTick = r.clock.TickMs();
  r.link.wait.timeoutCounter = 10000;
  r.clock.Advance(30);
  r.link.WaitTick();  // under 50 ms: not counted, messages processed
  EXPECT_EQ(r.link.wait.timeoutCounter, 10000u);
  r.clock.Advance(5000);  // away for long: counts at most 180
  const auto messages = r.ui.processMessagesCalls;
  r.link.WaitTick();
  EXPECT_EQ(r.link.wait.timeoutCounter, 10000u - 180u);
  EXPECT_EQ(r.ui.processMessagesCalls, messages);  // counted steps pump nothing
}

TEST(WaitLoop, StopButtonEndsTheWaitAtOnce) {
  Rig r;
  const std::uint64_t t0 = r.clock.NowMs();
  r.ui.onProcessMessages = [&] {
    if (r.clock.NowMs() - t0 >= 300) r.link.Stop();
  };
  EXPECT_FALSE(r.link.WaitByte(60000));
  EXPECT_TRUE(r.link.wait.stopRequested);
  EXPECT_TRUE(r.link.wait.stoppedByUser);
  EXPECT_EQ(r.link.wait.timeoutCounter, 0u);
  EXPECT_LE(r.clock.NowMs() - t0, 360u);
}

TEST(WaitLoop, ClosedPortWaitsWithoutSpinning) {
  Rig r;
  r.port.RSdone();
  r.link.wait.lastTick = r.clock.TickMs();
  const std::uint64_t t0 = r.clock.NowMs();
  EXPECT_FALSE(r.link.WaitByte(1200));
  EXPECT_GE(r.clock.NowMs() - t0, 1000u);
  EXPECT_LE(r.clock.sleeps, 400u);
}

TEST(WaitLoop, LineQuietWaitsForOneSilentSecond) {
  Rig r;
  for (int i = 0; i < 20; ++i) r.backend.Feed({0x55}, 100u * i);
  const std::uint64_t t0 = r.clock.NowMs();
  EXPECT_TRUE(r.link.WaitLineQuiet());
  const std::uint64_t took = r.clock.NowMs() - t0;
  EXPECT_GE(took, 1900u + 1000u);
  EXPECT_LE(took, 1900u + 1200u);
  EXPECT_FALSE(r.link.wait.stopRequested);
  std::uint8_t b;
  EXPECT_FALSE(r.link.LinkReceive(b));
}

TEST(WaitLoop, LineQuietGivesUpOnALineThatNeverFallsSilent) {
  Rig r;
  for (int i = 0; i < 100; ++i) r.backend.Feed({0x55}, 100u * i);
  const std::uint64_t t0 = r.clock.NowMs();
  EXPECT_FALSE(r.link.WaitLineQuiet(5000));
  const std::uint64_t took = r.clock.NowMs() - t0;
  EXPECT_GE(took, 5000u);
  EXPECT_LE(took, 5200u);
}

// --- Records and commands ---

TEST(Records, VersionCommandInClear) {
  Rig r;
  r.link.SendRecord(Bytes{0x59});
  EXPECT_EQ(r.backend.Written(), (Bytes{0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x69}));
}

TEST(Records, TravelInsideHexFramesForHexKinds) {
  Rig r(24);
  r.link.SendRecord(Bytes{0x59});
  EXPECT_EQ(r.backend.Written(),
            EncodeHexFrame(Bytes{0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x69}));
}

TEST(Resync, HandsOverTheAdvancedKeyInClear) {
  Rig r;
  ScriptedLoader loader(r);
  r.link.cipher = {false, 0x11223344};
  r.link.Resync();
  EXPECT_TRUE(r.link.cipher.on);
  const std::uint32_t key = 0x11223344u + device::kKeyAdvance;
  EXPECT_EQ(r.link.cipher.key, key);
  EXPECT_EQ(loader.resyncFrames, 3);
  EXPECT_EQ(loader.keyRecords, 1);
  const Bytes command = {0xC4, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                         static_cast<std::uint8_t>(key >> 16),
                         static_cast<std::uint8_t>(key >> 24)};
  CipherState clear;
  EXPECT_EQ(r.backend.writes.back().bytes, EncodeRecord(command, clear));
}

TEST(Resync, RelayedKindsPauseAfterEachFrame) {
  Rig r(94);
  r.backend.device = [&](std::span<const std::uint8_t> w, std::uint32_t) {
    if (w.size() > 8 && w[8] == 0xC4) r.backend.Feed({'+'}, 10);
  };
  r.link.Resync();
  EXPECT_EQ(r.clock.sleptMs, 3u * 125u);
  ASSERT_EQ(r.backend.writes.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.backend.writes[i].bytes, EncodeRelayEnvelope(1, kResyncFrame));
  }
}

TEST(Resync, SilentLoaderGetsFourHandOversAndCipherIsOnAnyway) {
  Rig r;
  ScriptedLoader loader(r);
  loader.ackKeys = false;
  const std::uint64_t t0 = r.clock.NowMs();
  r.link.Resync();
  EXPECT_EQ(loader.keyRecords, 4);
  EXPECT_EQ(loader.resyncFrames, 12);
  EXPECT_TRUE(r.link.cipher.on);
  EXPECT_FALSE(r.link.wait.stopRequested);
  EXPECT_GE(r.clock.NowMs() - t0, 4000u);
}

TEST(LoaderCommand, AcknowledgedAtOnce) {
  Rig r;
  ScriptedLoader loader(r);
  loader.replies = {{'+'}};
  cycle::LoaderCommand(r.link, r.ui, Bytes{0xF4});
  EXPECT_EQ(loader.commands, 1);
  EXPECT_EQ(loader.keyRecords, 0);
  EXPECT_TRUE(r.ui.boxes.empty());
  EXPECT_FALSE(r.link.wait.stopRequested);
}

TEST(LoaderCommand, RejectedFourTimesShowsTheBytesForOptionByteLayouts) {
  Rig r(1, ImageLayout::Image2100);
  ScriptedLoader loader(r);
  loader.replies = {{'-'}, {'-'}, {'-'}, {'-', '+', '+', '+'}};
  r.ui.boxAnswers = {false};
  cycle::LoaderCommand(r.link, r.ui, Bytes{0x32});
  EXPECT_EQ(loader.commands, 4);
  EXPECT_EQ(loader.keyRecords, 3);  // a resync before each retry
  ASSERT_EQ(r.ui.boxes.size(), 1u);
  EXPECT_EQ(r.ui.boxes[0].text, "Error - try again ?\n\nErrors: 0x2D 0x2D 0x2D 0x2D");
  EXPECT_EQ(r.ui.boxes[0].kind, components::BoxKind::Confirmation);
  EXPECT_TRUE(r.link.wait.stopRequested);
  EXPECT_TRUE(r.link.wait.stoppedByUser);
  EXPECT_EQ(r.link.wait.timeoutCounter, 0u);
  std::uint8_t b;
  EXPECT_FALSE(r.link.LinkReceive(b));  // late bytes were drained
}

TEST(LoaderCommand, SilentLoaderAsksAfterFourSendingsAndThreeResyncs) {
  Rig r(1, ImageLayout::Image8000);
  ScriptedLoader loader(r);
  loader.ackKeys = false;
  const std::uint64_t t0 = r.clock.NowMs();
  cycle::LoaderCommand(r.link, r.ui, Bytes{0xF4});
  EXPECT_EQ(loader.commands, 4);
  EXPECT_EQ(loader.keyRecords, 3 * 4);
  ASSERT_EQ(r.ui.boxes.size(), 1u);
  EXPECT_EQ(r.ui.boxes[0].text, "Error - try again ?");
  // 4 + 12 waits of about one second each.
  const std::uint64_t took = r.clock.NowMs() - t0;
  EXPECT_GE(took, 16u * 1000u);
  EXPECT_LE(took, 16u * 1100u);
}

TEST(LoaderCommand, YesStartsANewSeriesWithoutResync) {
  Rig r;
  ScriptedLoader loader(r);
  loader.replies = {{'-'}, {'-'}, {'-'}, {'-'}, {'+'}};
  r.ui.boxAnswers = {true};
  cycle::LoaderCommand(r.link, r.ui, Bytes{0xF4});
  EXPECT_EQ(loader.commands, 5);
  EXPECT_EQ(loader.keyRecords, 3);
  EXPECT_EQ(r.ui.boxes.size(), 1u);
  EXPECT_FALSE(r.link.wait.stopRequested);
  // The fifth sending follows the question directly, with no key hand-over in between.
  EXPECT_FALSE(IsKeyRecord(r.backend.writes[r.backend.writes.size() - 2].bytes));
}

TEST(LoaderCommand, StopDuringAWaitStillAsksThenEnds) {
  Rig r;
  ScriptedLoader loader(r);
  r.ui.onProcessMessages = [&] { r.link.Stop(); };
  r.ui.boxAnswers = {true};
  cycle::LoaderCommand(r.link, r.ui, Bytes{0xF4});
  EXPECT_EQ(loader.commands, 1);
  EXPECT_EQ(r.ui.boxes.size(), 1u);
  EXPECT_TRUE(r.link.wait.stoppedByUser);
}

TEST(LoaderCommand, NobodyToAnswerGetsItsYesesFromTheCycleThenNo) {
  struct Case {
    bool unattended;
    int limit;
    bool stopFirst;
    int autoAnswers;
  };
  const Case cases[] = {{true, 2, false, 2},   // two series more, then the question is No
                        {true, 0, false, 0},   // 0: the question at once
                        {false, 2, false, 0},  // someone is there: they answer
                        {true, 2, true, 0}};   // a stopped command is not retried
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.unattended << " " << c.limit << " " << c.stopFirst);
    Rig r;
    ScriptedLoader loader(r);
    loader.ackKeys = false;
    r.ui.unattended = c.unattended;
    if (c.stopFirst) r.ui.onProcessMessages = [&] { r.link.Stop(); };
    cycle::AutoRetries retries{.limit = c.limit};
    cycle::LoaderCommand(r.link, r.ui, Bytes{0xF4}, false, &retries);
    EXPECT_EQ(retries.used, c.autoAnswers);
    EXPECT_EQ(loader.commands, c.stopFirst ? 1 : 4 * (1 + c.autoAnswers));
    ASSERT_EQ(r.ui.boxes.size(), 1u);  // the last question is put, and answered No
    EXPECT_TRUE(r.link.wait.stopRequested);
    int shown = 0;
    for (const auto& line : r.ui.transcript)
      if (line.rfind("auto Error - try again ? yes ", 0) == 0) ++shown;
    EXPECT_EQ(shown, c.autoAnswers);
    if (c.autoAnswers == 2) {
      EXPECT_EQ(r.ui.transcript.back(), "box Error - try again ?");
    }
  }
}

TEST(LoaderCommand, AnAutomaticYesThatIsAcknowledgedEndsTheCommand) {
  Rig r;
  ScriptedLoader loader(r);
  loader.replies = {{'-'}, {'-'}, {'-'}, {'-'}, {'+'}};
  r.ui.unattended = true;
  cycle::AutoRetries retries{.limit = 3};
  cycle::LoaderCommand(r.link, r.ui, Bytes{0xF4}, false, &retries);
  EXPECT_EQ(loader.commands, 5);
  EXPECT_EQ(retries.used, 1);
  EXPECT_TRUE(r.ui.boxes.empty());
  EXPECT_FALSE(r.link.wait.stopRequested);
}

// The budget is per command: every command that keeps failing gets its own automatic answers,
// however many went before, while the action's time and the line allow.
TEST(LoaderCommand, AutomaticAnswersFollowTheCommandTheTimeAndTheLine) {
  struct Case {
    const char* name;
    std::uint32_t boundMs;     // the action's time bound (0: none)
    std::int64_t damagedOf20;  // records of 20 the line had damaged before
    int acknowledged;          // of the two commands
  };
  const Case cases[] = {
      {"each command its own three", 0, 0, 2},
      {"the action's time is up", 100, 0, 0},
      {"the line damaged most records", 0, 11, 0},
      {"the line damaged under half of them", 0, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ScriptedLoader loader(r);
    r.ui.unattended = true;
    r.link.line.recordsSent = 20;
    r.link.line.recordsDamaged = c.damagedOf20;
    // Each command fails three whole series, then is acknowledged.
    for (int command = 0; command < 2; ++command) {
      for (int i = 0; i < 12; ++i) loader.replies.push_back({'-'});
      loader.replies.push_back({'+'});
    }
    cycle::AutoRetries retries{.limit = 3, .startMs = r.clock.TickMs(), .boundMs = c.boundMs};
    int acknowledged = 0;
    for (int command = 0; command < 2 && !r.link.wait.stopRequested; ++command) {
      cycle::LoaderCommand(r.link, r.ui, Bytes{0xF4}, false, &retries);
      if (!r.link.wait.stopRequested) ++acknowledged;
    }
    EXPECT_EQ(acknowledged, c.acknowledged);
    EXPECT_EQ(retries.used, 3 * c.acknowledged);
    EXPECT_EQ(retries.refused, c.acknowledged == 0);
    EXPECT_EQ(retries.LineHopeless(), c.damagedOf20 > 10);
  }
}

// What the link counts of the line: a record sent again after a refusal and after silence is
// one record, damaged once, with two more sendings and two repair resyncs.
TEST(LineQuality, TheLinkCountsRecordsRepeatsAndWhatTheRepliesLost) {
  Rig r;
  ScriptedLoader loader(r);
  loader.replies = {{'-'}, {}, {'+'}, {'+'}, {'4', '2'}};
  EXPECT_TRUE(r.link.LoaderCommand(Bytes{0xF4}, false, 4).acknowledged());
  EXPECT_TRUE(r.link.LoaderCommand(Bytes{0xF4}, false, 4).acknowledged());  // a new record
  r.link.SendRecord(Bytes{0x4C});
  std::array<std::uint8_t, 4> reply{};
  EXPECT_EQ(r.link.ReadExactly(reply, 1200).count, 2u);
  const link::LineQuality& q = r.link.line;
  EXPECT_EQ(q.recordsSent, 3);
  EXPECT_EQ(q.recordsDamaged, 1);
  EXPECT_EQ(q.sendingsRepeated, 2);
  EXPECT_EQ(q.resyncs, 2);
  EXPECT_EQ(q.repliesDamaged, 3);  // "-", silence, and the short reply
  EXPECT_EQ(q.bytesGarbled, 1);
  EXPECT_EQ(q.bytesLost, 1 + 2);
  EXPECT_FALSE(q.MostlyDamaged());  // too few records to judge the line
}

// A stray byte right behind a "+" arrives before the next record leaves: it cannot answer that
// record, and taken for its answer it would have the loader's true "+" thrown away.
TEST(LoaderCommand, ABytePendingBeforeTheRecordLeftIsNotItsAnswer) {
  Rig r;
  ScriptedLoader loader(r);
  loader.replies = {{'+', 0xCF}, {'+'}};
  EXPECT_TRUE(r.link.LoaderCommand(Bytes{0x28}, false, 4).acknowledged());
  r.clock.Advance(50);  // the stray byte is in before the next record leaves
  EXPECT_TRUE(r.link.LoaderCommand(Bytes{0x54}, false, 4).acknowledged());
  EXPECT_EQ(loader.commands, 2);
  EXPECT_EQ(loader.keyRecords, 0);
  EXPECT_EQ(r.link.line.bytesGarbled, 1);
}

// A series whose key hand-overs were answered found a loader that the record reached
// damaged every time: each repeat after an unanswered sending counts an ignored record. A
// loader that answers nothing at all, or answers wrongly, is no such evidence.
TEST(LoaderCommand, CountsRecordsTheLoaderIgnoredWhileTakingItsKeys) {
  struct Case {
    const char* name;
    bool ackKeys;
    std::deque<Bytes> replies;
    std::int64_t ignored;
  };
  const Case cases[] = {
      {"nothing at all", false, {}, 0},
      {"only the first sending answered, wrongly", false, {{0x6B}}, 0},
      {"key hand-overs answered", true, {}, 3},
      {"a refusal later", false, {{}, {'-'}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ScriptedLoader loader(r);
    loader.ackKeys = c.ackKeys;
    loader.replies = c.replies;
    const auto reply = r.link.LoaderCommand(Bytes{0xF4}, false, 4);
    EXPECT_FALSE(reply.acknowledged());
    EXPECT_EQ(r.link.line.recordsIgnored, c.ignored);
  }
}

TEST(LoaderCommand, LongWaitTimesOutAndShowsProgress) {
  struct Case {
    ImageLayout layout;
    std::uint32_t replyAfterMs;
    bool progress;
  };
  const Case cases[] = {{ImageLayout::Image80000, 50000, true},
                        {ImageLayout::Image7000, 50000, true},
                        {ImageLayout::Image1E000, 9000, true},
                        {ImageLayout::Image8000, 700, false}};
  for (const auto& c : cases) {
    Rig r(1, c.layout);
    ScriptedLoader loader(r);
    loader.replies = {{'+'}};
    loader.replyDelayMs = c.replyAfterMs;
    cycle::LoaderCommand(r.link, r.ui, Bytes{0x6B}, true);
    EXPECT_EQ(loader.commands, 1) << device::Info(c.layout).name;
    EXPECT_TRUE(r.ui.boxes.empty());
    EXPECT_EQ(!r.ui.progress.empty(), c.progress);
    if (c.progress) {
      EXPECT_EQ(r.ui.progress.back().total,
                static_cast<std::int32_t>(device::Info(c.layout).longTimeoutMs));
      EXPECT_GE(r.ui.progress.back().position, static_cast<std::int32_t>(c.replyAfterMs) - 200);
    }
  }
  // Without an answer the long wait of Image80000 ends after about 59.8 s per sending.
  Rig r(1, ImageLayout::Image80000);
  ScriptedLoader loader(r);
  loader.replies = {{}};
  const std::uint64_t t0 = r.clock.NowMs();
  r.ui.onMessageBox = [&](const RecordingUi::Box&) {};
  cycle::LoaderCommand(r.link, r.ui, Bytes{0x6B}, true);
  EXPECT_GE(r.clock.NowMs() - t0, 4u * 59800u);
}

Bytes PlainRecordCommand(const Bytes& record) {
  return Bytes(record.begin() + 3, record.end() - 4);
}

TEST(LoaderTiming, CountsAndForms) {
  struct Case {
    ImageLayout layout;
    bool doubled;
    std::uint16_t n;
    Bytes expected;  // empty: nothing sent
  };
  const Case cases[] = {
      {ImageLayout::Image8000, false, 5, {0x8A, 0xFB, 0xFF}},
      {ImageLayout::Image10000, true, 5, {0x8A, 0xF6, 0xFF}},
      {ImageLayout::Image8000, false, 15000, {0x8A, 0x68, 0xC5}},
      {ImageLayout::Image7000, false, 56, {0x5A, 0x08}},
      {ImageLayout::ImageE000, true, 56, {0x5A, 0x08}},
      {ImageLayout::Image6300, false, 5, {}},
      {ImageLayout::Image80000, false, 5, {}},
      {ImageLayout::Image2100, false, 5, {}},
  };
  for (const auto& c : cases) {
    Rig r(1, c.layout);
    r.link.config.doubleTiming = c.doubled;
    ScriptedLoader loader(r);
    loader.replies = {{'+'}};
    cycle::SetLoaderTiming(r.link, r.ui, c.n);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.backend.writes.empty()) << device::Info(c.layout).name;
    } else {
      ASSERT_EQ(r.backend.writes.size(), 1u);
      EXPECT_EQ(PlainRecordCommand(r.backend.writes[0].bytes), c.expected);
    }
  }
}

}  // namespace
}  // namespace isp::link
