// ISP entry of the wireless, relay, USB and key-exchange boards, against the simulated
// device on the fake clock: the bytes on the wire, the person the device stands in for, and
// the waits that must end when nobody is there.
#include <algorithm>
#include <string>
#include <vector>

#include "link/codec.h"
#include "link/wireless_codec.h"
#include "tests/cycle/sim_bench.h"

namespace isp::cycle::test {
namespace {

using Event = testing::FakePortBackend::EventKind;

sim::DeviceConfig Board(std::uint8_t kind, ImageLayout layout, bool person = true) {
  sim::DeviceConfig c;
  c.kind = kind;
  c.layout = layout;
  c.person = person;
  return c;
}

// A bench for one board of the group, with a hook on the board's replies.
class BoardBench : public SimBench {
 public:
  BoardBench(std::uint8_t kind, ImageLayout layout = ImageLayout::Image2100, bool person = true)
      : SimBench({MakeProgram({.layout = layout, .kind = kind, .version = "1.10"})},
                 Board(kind, layout, person)) {
    tamper = [this](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
      if (alter) alter(trace, replies);
    };
  }

  // Writes from the first one whose bytes begin with `start`.
  std::vector<testing::FakePortBackend::WriteRecord> WritesFrom(const Bytes& start) const {
    auto it = std::find_if(backend.writes.begin(), backend.writes.end(), [&](const auto& w) {
      return w.bytes.size() >= start.size() &&
             std::equal(start.begin(), start.end(), w.bytes.begin());
    });
    return {it, backend.writes.end()};
  }

  SimBench::Tamper alter;
};

Bytes Of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(WirelessEntry, Kind94SendsTheControlMessageUnwrappedAndAllElseInEnvelopes) {
  BoardBench bench(94);
  bench.Automatic(true, false);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  EXPECT_TRUE(bench.FlashHolds(
      MakeProgram({.layout = ImageLayout::Image2100, .kind = 94, .version = "1.10"})));

  const Bytes control = {'X', 'Q', 0x00, 0x04, 0x00, 0x50, 0xFF, 0x5F};
  const auto writes = bench.WritesFrom(control);
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(writes[0].bps, 115200u);
  // Two 0xFF bytes and the 5-byte string, each in an envelope on channel 1.
  EXPECT_EQ(writes[1].bytes, (Bytes{'X', 'Q', 0x00, 0x04, 0x01, 0xFF, 0xFD, 0xFD}));
  EXPECT_EQ(writes[2].bytes, writes[1].bytes);
  EXPECT_EQ(writes[3].bytes,
            (Bytes{'X', 'Q', 0x00, 0x08, 0x01, 0x1B, 'R', 'I', 'S', 'P', 0xF3, 0x0B}));
  // Everything after it, the key offer first, travels in envelopes on channel 1.
  for (std::size_t i = 1; i < writes.size(); ++i) {
    const auto& w = writes[i].bytes;
    ASSERT_GE(w.size(), 7u);
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 2), Of("XQ")) << i;
    EXPECT_EQ(w[4], 0x01) << i;
    EXPECT_EQ(w[2] << 8 | w[3], static_cast<int>(w.size()) - 4) << i;
  }
  link::CipherState exchange{true, device::kExchangeKey};
  const Bytes offerRecord(writes[4].bytes.begin() + 5, writes[4].bytes.end() - 2);
  const auto offer = link::DecodeRecord(offerRecord, exchange);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(Bytes(offer->begin() + 4, offer->end()), (Bytes{0x4B, 0x45, 0x59, 0x21}));
}

TEST(WirelessEntry, Kind76WakesItsBoardAt9600AndAgreesAKeyAt115200) {
  BoardBench bench(76);
  bench.Automatic(true, false);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();

  const auto writes = bench.WritesFrom(Bytes{0xFF});
  ASSERT_GE(writes.size(), 260u);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(writes[i].bytes, Bytes{0xFF}) << i;
    EXPECT_EQ(writes[i].bps, 9600u) << i;
  }
  // Pauses after sends 242 to 254 (50 ms) and 255 and 256 (200 ms), counting from 1.
  auto gap = [&](std::size_t i) { return writes[i].timeMs - writes[i - 1].timeMs; };
  EXPECT_LT(gap(240), 50u);
  for (std::size_t i = 242; i <= 254; ++i) EXPECT_GE(gap(i), 50u) << i;
  EXPECT_GE(gap(255), 200u);
  EXPECT_GE(gap(256), 200u);
  EXPECT_EQ(writes[256].bytes, (Bytes{0x1B, 'W', 'I', 'S', 'P'}));
  EXPECT_EQ(writes[257].bytes, Bytes{'\r'});
  EXPECT_GE(gap(257), 50u);
  EXPECT_EQ(writes[258].bps, 115200u);  // the key offer
}

TEST(WirelessEntry, Kind87ReplugsWithItsStatusLines) {
  BoardBench bench(87);
  bench.Automatic(true, false);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  const Bytes message = {'X', 'Q', 0x00, 0x09, 0x05, 'I', 'S', 'P', 'U', '8', '7', 0xD7, 0xE9};
  const auto writes = bench.WritesFrom(message);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].bps, 115200u);
  const auto& t = bench.ui.transcript;
  const auto unplug = std::find(t.begin(), t.end(), "add Unplug the USB cable");
  ASSERT_GE(t.end() - unplug, 4) << bench.Transcript();
  EXPECT_EQ(unplug[1], "status ok/4/0");
  EXPECT_EQ(unplug[2], "add Plug the USB cable");
  EXPECT_EQ(unplug[3], "status ok/4/0");
  // The loader took the records after the re-plug at 115200 bit/s.
  EXPECT_EQ(writes.back().bps, 115200u);
}

TEST(WirelessEntry, Kinds96And98ReplugWithoutStatusLines) {
  for (std::uint8_t kind : {96, 98}) {
    BoardBench bench(kind);
    bench.Automatic(true, false);
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 6) << int(kind) << bench.Transcript();
    EXPECT_EQ(bench.Transcript().find("USB cable"), std::string::npos);
  }
}

TEST(WirelessEntry, Kind53AnswersTheChallengeBehindAStrayByteAndABrokenOne) {
  BoardBench bench(53);
  Bytes challenge;
  bench.alter = [&](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
    if (std::none_of(trace.begin(), trace.end(), [](const std::string& l) {
          return l.find("service function 09") != std::string::npos;
        }))
      return;
    auto& r = replies.back();
    challenge = r.bytes;
    Bytes noisy = {0x07};  // a stray byte, then twelve without the carriage return
    const Bytes broken = Of("ISP87654321x");
    noisy.insert(noisy.end(), broken.begin(), broken.end());
    r.bytes.insert(r.bytes.begin(), noisy.begin(), noisy.end());
  };
  bench.Automatic(false, false);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  ASSERT_EQ(challenge.size(), 12u);
  const auto answer =
      link::ChallengeAnswer(std::span<const std::uint8_t, 12>(challenge.data(), 12));
  EXPECT_FALSE(bench.WritesFrom(Bytes(answer.begin(), answer.end())).empty());
  EXPECT_TRUE(bench.Has("add Enter service mode and run service function 09"));
}

TEST(KeyExchangeEntry, AShortAnswerFailsAfterAbout1200Ms) {
  BoardBench bench(63);
  bench.S().options.restart = true;
  bench.alter = [](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
    for (const auto& l : trace)
      if (l.find("key offer taken") != std::string::npos) replies.back().bytes.resize(5);
  };
  bench.Automatic(true, false);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3) << bench.Transcript();
  EXPECT_FALSE(bench.S().state.loaderReached);
  // From the key offer (the last write) to the port's closing.
  const auto& offer = bench.backend.writes.back();
  const auto closed = std::find_if(bench.backend.events.rbegin(), bench.backend.events.rend(),
                                   [](const auto& e) { return e.kind == Event::Close; });
  ASSERT_NE(closed, bench.backend.events.rend());
  const auto took = closed->timeMs - offer.timeMs;
  EXPECT_GE(took, 1100u);
  EXPECT_LE(took, 1400u);
}

// Unattended, nobody restarts the board or starts its service function: every wait that has
// no time-out interactively ends within the entry bound, with 3.
TEST(WirelessEntry, UnattendedWaitsForAPersonEndWith3) {
  struct Case {
    std::uint8_t kind;
    bool restart;
    const char* what;
  };
  const Case cases[] = {
      {53, false, "challenge"},
      {81, false, "announcement of a restarted board"},
      {51, false, "announcement of kind 51"},
      {51, true, "plain mark of kind 51"},
      {96, true, "ready text of a restarted USB board"},
  };
  for (const auto& c : cases) {
    BoardBench bench(c.kind, ImageLayout::Image2100, /*person=*/false);
    bench.S().options.restart = c.restart;
    bench.Automatic(false, false);
    const auto start = bench.clock.NowMs();
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 3) << c.what << bench.Transcript();
    EXPECT_FALSE(bench.S().state.loaderReached) << c.what;
    EXPECT_TRUE(bench.Has("add ISP mode not entered within 60 s")) << c.what << bench.Transcript();
    EXPECT_LT(bench.clock.NowMs() - start, 70000u) << c.what;
  }
}

TEST(WirelessEntry, ARestartedUsbBoardCountsAsReachedOnlyOnceItSpoke) {
  BoardBench bench(96);
  bench.S().options.restart = true;
  bench.Automatic(true, false);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  EXPECT_EQ(bench.Transcript().find("USB cable"), std::string::npos);
}

// The relay in front of kind 94 passes the board's traffic only once it has been told to.
TEST(WirelessBoard, RelayPassesNothingBeforeItsControlMessage) {
  sim::Device board(Board(94, ImageLayout::Image2100, /*person=*/false));
  auto wake = [&board] {
    for (const Bytes& data : {Bytes{0xFF}, Bytes{0xFF}, Of(device::kWakeString91)})
      board.Receive(link::EncodeRelayEnvelope(0x01, data), 115200);
    board.Advance(1500);
    Bytes said;
    for (const auto& r : board.TakeOutput())
      said.insert(said.end(), r.bytes.begin(), r.bytes.end());
    return said;
  };
  EXPECT_TRUE(wake().empty());
  board.Receive(Bytes{'X', 'Q', 0x00, 0x04, 0x00, 0x50, 0xFF, 0x5F}, 115200);
  EXPECT_EQ(wake(), Of("????????"));
}

// "Direct connection" on the tool and a module wired without its relay must go together:
// each side alone leaves the other unable to read what it gets, and the loader is not reached.
TEST(WirelessEntry, DirectConnectionWorksOnlyWithADirectlyWiredModule) {
  struct Case {
    std::uint8_t kind;
    bool toolDirect;
    bool moduleDirect;
    bool restart;
    int exit;
  };
  const Case cases[] = {
      {94, true, true, false, 6},  {94, true, true, true, 6},   {99, true, true, false, 6},
      {94, true, false, false, 3}, {94, false, true, false, 3}, {94, false, true, true, 3},
      {99, true, false, false, 3}, {99, false, true, false, 3},
  };
  for (const auto& c : cases) {
    const auto image =
        MakeProgram({.layout = ImageLayout::Image2100, .kind = c.kind, .version = "1.10"});
    auto config = Board(c.kind, ImageLayout::Image2100);
    config.direct = c.moduleDirect;
    SimBench bench({image}, config);
    // The box is offered only with the service marker present and in the port dialog.
    bench.MarkerPresent();
    bench.S().port.SelectedPort.clear();
    bench.S().options.direct = c.toolDirect;
    bench.S().options.restart = c.restart;
    bench.ui.portAnswers.push_back({.confirmed = true, .selectedPort = "COM3"});
    bench.Automatic(false, false);
    bench.Press();
    const std::string what =
        "kind " + std::to_string(c.kind) + (c.toolDirect ? " tool direct" : "") +
        (c.moduleDirect ? " module direct" : "") + (c.restart ? " restarted" : "");
    ASSERT_EQ(bench.ExitCode(), c.exit) << what << "\n" << bench.Transcript();
    if (c.exit != 6) {
      EXPECT_FALSE(bench.S().state.loaderReached) << what;
      continue;
    }
    EXPECT_TRUE(bench.FlashHolds(image)) << what;
    // The relay control message still leaves in its own envelope; nothing after it does.
    const auto& writes = bench.backend.writes;
    const auto envelope = [](const auto& w) {
      return w.bytes.size() >= 2 && w.bytes[0] == 'X' && w.bytes[1] == 'Q';
    };
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), envelope), 1) << what;
    EXPECT_TRUE(envelope(writes.front())) << what;
  }
}

// Kind 99 wired directly: the entry string with its speed word leaves plain, with the pause
// before its last byte, and the module answers with the ISP mark.
TEST(WirelessBoard, Kind99WiredDirectlyTakesThePlainEntryStringOnly) {
  auto config = Board(99, ImageLayout::Image2100, /*person=*/false);
  config.direct = true;
  const Bytes control = {'X', 'Q', 0x00, 0x04, 0x00, 0x51, 0xFF, 0x5D};
  Bytes entry(device::kWakePattern.begin(), device::kWakePattern.end());
  const Bytes text = Of("RELAY-MOD99-ISP!");
  entry.insert(entry.end(), text.begin(), text.end());
  entry.insert(entry.end(), {0x9A, 0x0E});
  auto said = [](sim::Device& board) {
    board.Advance(500);
    Bytes out;
    for (const auto& r : board.TakeOutput()) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
  };
  {
    // The same bytes in envelopes on channel 2, as the relay would want them, mean nothing.
    sim::Device board(config);
    board.Receive(control, 115200);
    board.Receive(link::EncodeRelayEnvelope(0x02, Bytes(entry.begin(), entry.end() - 18)), 115200);
    board.Receive(link::EncodeRelayEnvelope(0x02, Bytes(entry.end() - 18, entry.end())), 115200);
    EXPECT_EQ(std::ranges::count(said(board), '?'), 0);
  }
  sim::Device board(config);
  board.Receive(control, 115200);  // no relay to read it
  board.Receive(entry, 115200);
  EXPECT_GT(std::ranges::count(said(board), '?'), 0);
}

// Every board of the group, entered as the user would and restarted, updates to 6 with the
// simulated person standing by.
TEST(WirelessEntry, EveryBoardOfTheGroupIsUpdatedInBothModes) {
  for (const auto& row : device::kKinds) {
    if (!row.Uses<device::KeyExchangeParams>() && !row.Uses<device::WirelessParams>() &&
        !row.Uses<device::RelayParams>() && !row.Uses<device::UsbParams>())
      continue;
    for (bool restart : {false, true}) {
      BoardBench bench(row.kind);
      bench.S().options.restart = restart;
      bench.Automatic(false, false);
      bench.Press();
      EXPECT_EQ(bench.ExitCode(), 6)
          << "kind " << int(row.kind) << (restart ? " restarted" : "") << "\n"
          << bench.Transcript();
    }
  }
}

}  // namespace
}  // namespace isp::cycle::test
