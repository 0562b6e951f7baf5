// ISP entry on the wire, procedure by procedure: the exact bytes, speeds and parities each
// kind's entry sends to a silent device, written out by hand; then the answers that steer
// the procedures (card bus, handshake, triple attempt, hex frames) against the simulated device.
#include <algorithm>

#include "tests/cycle/sim_bench.h"

namespace isp::cycle::test {
namespace {

using testing::FakePortBackend;

Bytes Of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Bytes kWake(8, 0x7E);
const Bytes kStart = Of("ISP START V1.0\r\n");

// Writes with the line settings in force, consecutive writes on the same settings joined.
struct Sent {
  std::uint32_t bps;
  char parity;
  Bytes bytes;
  bool operator==(const Sent&) const = default;
};
std::vector<Sent> SentOf(const FakePortBackend& backend) {
  std::vector<Sent> out;
  for (const auto& w : backend.writes) {
    if (!out.empty() && out.back().bps == w.bps && out.back().parity == w.parity)
      out.back().bytes.insert(out.back().bytes.end(), w.bytes.begin(), w.bytes.end());
    else
      out.push_back({w.bps, w.parity, w.bytes});
  }
  return out;
}
std::string Show(const std::vector<Sent>& sent) {
  std::string out;
  char buf[8];
  for (const auto& s : sent) {
    out += std::to_string(s.bps) + s.parity + ":";
    for (auto b : s.bytes) {
      std::snprintf(buf, sizeof buf, " %02X", b);
      out += buf;
    }
    out += "\n";
  }
  return out;
}
std::vector<std::uint32_t> OpenSpeeds(const FakePortBackend& backend) {
  std::vector<std::uint32_t> out;
  for (const auto& e : backend.events)
    if (e.kind == FakePortBackend::EventKind::Open) out.push_back(e.bps);
  return out;
}

struct WireCase {
  std::uint8_t kind;
  bool restart;
  std::vector<Sent> sent;  // up to the start string, which only follows a mark
};

TEST(Entry, EachProcedureSendsItsBytesAtItsSpeedsToASilentDevice) {
  const Bytes pairB2 = {0xB2, 0xFF};
  const WireCase cases[] = {
      // Speed stepping: five speeds down to 1200 bit/s (2400 included), then the end.
      {3,
       false,
       {{19200, 'N', Cat({kWake, Of("TRUNK-CARD3-ISP!"), {0xF3, 0xFF}})},
        {9600, 'N', Cat({kWake, Of("TRUNK-CARD3-ISP!"), {0xF3, 0xFF}})},
        {4800, 'N', Cat({kWake, Of("TRUNK-CARD3-ISP!"), {0xF3, 0xFF}})},
        {2400, 'N', Cat({kWake, Of("TRUNK-CARD3-ISP!"), {0xF3, 0xFF}})},
        {1200, 'N', Cat({kWake, Of("TRUNK-CARD3-ISP!"), {0xF3, 0xFF}})}}},
      // The string in both modes, at the restart speed with RestartEntry.
      {57,
       true,
       {{9600, 'N', Cat({kWake, Of("S\xFFY\xFFN\xFFO\xFFP\xFFT\xFFI\xFFQ\xFF"), pairB2})}}},
      // Kind 10's order: four 0xFF bytes and three small values, no wake-up.
      {10, false, {{9600, 'N', {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x0A, 0x03}}}},
      // The modem prelude, then the entry string.
      {11, false, {{9600, 'N', Cat({Of("aate0\rate0\r"), kWake, Of("ISDN11-MODEM-ISP"), pairB2})}}},
      // Kind 56 tries once and goes on to the ready text without a mark.
      {56,
       false,
       {{4800, 'N',
         Cat({kWake,
              Of("L\xFF"
                 "C\xFF"
                 "D\xFF"
                 "K\xFF"
                 "K\xFF"
                 "P\xFF"
                 "5\xFF"
                 "6\xFF"),
              pairB2, kStart})}}},
      {17, false, {{57600, 'N', Cat({kWake, Of("TESTER17-ISP-GO!"), {0xF3, 0xFF}})}}},
      // Multi-speed sends the word high byte first; two speeds.
      {49,
       false,
       {{4800, 'N',
         Cat({kWake,
              Of("M\xFFS\xFF"
                 "4\xFF"
                 "9\xFFI\xFES\xFEP\xFE!\xFE"),
              {0xDB, 0x00}})},
        {19200, 'N',
         Cat({kWake,
              Of("M\xFFS\xFF"
                 "4\xFF"
                 "9\xFFI\xFES\xFEP\xFE!\xFE"),
              {0xC9, 0x00}})}}},
      // "EE": even parity for the string.
      {92,
       false,
       {{19200, 'E',
         Cat({kWake,
              Of("M\xFFS\xFF"
                 "9\xFF"
                 "2\xFFI\xFES\xFEP\xFE!\xFE"),
              {0xC9, 0x00}})},
        {4800, 'E',
         Cat({kWake,
              Of("M\xFFS\xFF"
                 "9\xFF"
                 "2\xFFI\xFES\xFEP\xFE!\xFE"),
              {0xDB, 0x00}})}}},
      // Hex frame of "I4": 00 "FLW" "002" "4934" check "1E" "X".
      {24,
       false,
       {{57600, 'N',
         Cat({{0x00},
              Of("FLW0024934"
                 "1E"
                 "X")})}}},
      // One byte at a time: the 18-byte text and the speed pair.
      {46, false, {{38400, 'N', Cat({Of("SIREN46-ISP-START!"), {0xF6, 0xFF}})}}},
      // The Ethernet order and 30 pulses; no mark is awaited, the start string follows.
      {50,
       false,
       {{115200, 'N',
         Cat({{0xFF, 0xFF, 0xFF, 0xFF}, Of("ETHM50ISP\x01\x10\x02"), Bytes(30, 0xFF), kStart})}}},
      // Service functions and RestartEntry kinds send nothing.
      {2, false, {}},
      {1, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.restart ? " restart" : ""));
    Bench bench({MakeProgram({.kind = c.kind})});
    bench.Automatic(true, false);
    bench.S().options.restart = c.restart;
    bench.S().bounds.entryWaitMs = 5000;
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 3);
    EXPECT_EQ(SentOf(bench.backend), c.sent) << Show(SentOf(bench.backend));
  }
}

TEST(Entry, SpeedSteppingAwaitsTheAnswerAt28800AfterEachSpeed) {
  Bench bench({MakeProgram({.kind = 8})});
  bench.Press();
  EXPECT_EQ(OpenSpeeds(bench.backend),
            (std::vector<std::uint32_t>{115200, 19200, 28800, 9600, 28800, 4800, 28800, 2400, 28800,
                                        1200, 28800}));
  EXPECT_EQ(bench.ExitCode(), 3);
}

TEST(Entry, WaitsOfTheServiceFunctionKinds) {
  struct Case {
    std::uint8_t kind;
    bool restart;
    std::uint64_t waitedMs;  // about
  };
  // Three minutes for the user in both modes; kind 4 with RestartEntry has no time-out (the
  // unattended bound of 60 s here).
  for (const Case c : {Case{2, false, 180000}, Case{45, true, 180000}, Case{4, true, 60000}}) {
    Bench bench({MakeProgram({.kind = c.kind})});
    bench.Automatic(true, false);
    bench.S().options.restart = c.restart;
    const auto from = bench.clock.NowMs();
    bench.Press();
    const auto waited = bench.clock.NowMs() - from;
    EXPECT_GT(waited, c.waitedMs - 1000) << int(c.kind);
    EXPECT_LT(waited, c.waitedMs + 3000) << int(c.kind);
    EXPECT_EQ(bench.ExitCode(), 3);
  }
}

// --- Against the simulated device -------------------------------------------------------------

sim::DeviceConfig Sim(std::uint8_t kind) {
  sim::DeviceConfig config;
  config.kind = kind;
  config.layout = ImageLayout::Image2100;
  return config;
}
Bytes Image(std::uint8_t kind) {
  firmware::SampleImageParams params;
  params.layout = ImageLayout::Image2100;
  params.kind = kind;
  return SimImage(params);
}

TEST(Entry, CardSearchFindsCardFiveAndTellsOffACardTalkingOutOfTurn) {
  auto config = Sim(14);
  config.cardAddress = 5;
  config.talkingCard = 3;
  SimBench bench({Image(14)}, config);
  bench.ui.chooseAnswers = {255};
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  for (int a = 0; a <= 5; ++a) EXPECT_TRUE(bench.Has("status #" + std::to_string(a) + "/4/0"));
  EXPECT_FALSE(bench.Has("status #6/4/0"));
  EXPECT_TRUE(bench.Has("status ok #5/4/0")) << bench.Transcript();
  const auto sent = SentOf(bench.backend);
  const auto bus =
      std::find_if(sent.begin(), sent.end(), [](const Sent& s) { return s.parity == 'E'; });
  ASSERT_NE(bus, sent.end());
  EXPECT_EQ(bus->bps, 4800u);
  const auto has = [&](const Bytes& part) {
    return std::search(bus->bytes.begin(), bus->bytes.end(), part.begin(), part.end()) !=
           bus->bytes.end();
  };
  EXPECT_TRUE(has({0x00, 'R', 'Q', 'P'}));
  EXPECT_TRUE(has({0x05, 'R', 'Q', 'P'}));
  EXPECT_TRUE(has({0x03, '!'}));
}

TEST(Entry, CardWithTheOlderProgramAnswersTheAlternativeRequestFirst) {
  auto config = Sim(15);
  config.entryVariant = 1;  // runs kind 14's program
  config.cardAddress = 1;
  SimBench bench({Image(15)}, config);
  bench.ui.chooseAnswers = {255};
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  EXPECT_TRUE(bench.Has("status ok #1/4/0"));
}

TEST(Entry, CardBusKeepsAStopPressedInItsFinalWait) {
  SimBench bench({Image(20)}, Sim(20));
  // The card answers its address, but its loader's mark never comes.
  bench.tamper = [](const std::vector<std::string>&, std::vector<sim::Reply>& replies) {
    std::erase_if(replies, [](const sim::Reply& r) { return r.bytes == Bytes{'?'}; });
  };
  bench.ui.chooseAnswers = {0};
  bench.backend.onOpen = [&](std::uint32_t bps, char parity) {
    bench.device.LineSet(bps, parity);
    if (bps == 57600)
      bench.onTime = [&, at = bench.clock.NowMs() + 300](std::uint64_t now) {
        if (now >= at && !bench.S().link.wait.stoppedByUser) IstopClick(bench.S());
      };
  };
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3);
  const auto written = bench.backend.Written();
  EXPECT_EQ(std::search(written.begin(), written.end(), kStart.begin(), kStart.end()),
            written.end())
      << "the ready-text wait ran after Stop";
}

TEST(Entry, CardThatNeverAnswersEndsAnUnattendedRunWithinTheBound) {
  auto config = Sim(16);
  config.cardAddress = 9;
  SimBench bench({Image(16)}, config);
  bench.ui.chooseAnswers = {4};  // a card that is not there
  bench.Automatic(true, false);
  const auto from = bench.clock.NowMs();
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3);
  EXPECT_LT(bench.clock.NowMs() - from, 65000u);
  EXPECT_TRUE(bench.Has("add ISP mode not entered within 60 s")) << bench.Transcript();
}

TEST(Entry, HandshakeFindsTheAnswerAfterAStrayByteAndSendsItsCheck) {
  SimBench bench({Image(7)}, Sim(7));
  // A stray byte ahead of the device's answer.
  bench.tamper = [](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
    for (const auto& line : trace)
      if (line.starts_with("handshake request") && !replies.empty())
        replies.front().bytes.insert(replies.front().bytes.begin(), 0x00);
  };
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  const auto sent = SentOf(bench.backend);
  // Request, then prefix, speed pair and the check byte worked out by hand.
  const Bytes expected = {0x1B, 'K', 'P', '7', 'I', 'S', 'P',  '?',  0x0D,
                          0x1B, 'G', 'O', 'I', 'S', 'P', 0xB2, 0xFF, 0xD1};
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].bps, 4800u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent[0].bytes.begin())) << Show(sent);
}

TEST(Entry, TripleAttemptTriesTheSecondStringAndKindNinesWhenNeeded) {
  auto config = Sim(19);
  config.entryVariant = 2;  // answers kind 9's string only
  SimBench bench({Image(19)}, config);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  const auto sent = SentOf(bench.backend);
  ASSERT_GE(sent.size(), 1u);
  const Bytes expected = Cat({kWake,
                              Of("L\xFF"
                                 "C\xFF"
                                 "D\xFF"
                                 "K\xFF"
                                 "K\xFF"
                                 "P\xFF"
                                 "1\xFF"
                                 "9\xFF"),
                              {0xB2, 0xFF},
                              kWake,
                              Of("LCDKP19-RETRY-GO"),
                              {0xB2, 0xFF},
                              kWake,
                              Of("K\xFF"
                                 "9\xFF"
                                 "L\xFF"
                                 "C\xFF"
                                 "D\xFF"
                                 "I\xFF"
                                 "S\xFF"
                                 "P\xFF"),
                              {0xB2, 0xFF}});
  EXPECT_EQ(sent[0].bps, 4800u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent[0].bytes.begin())) << Show(sent);
}

TEST(Entry, HexFrameKindShowsWhatWasSentAndReceived) {
  SimBench bench({Image(86)}, Sim(86));
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  EXPECT_TRUE(bench.Has("add sent"));
  EXPECT_TRUE(bench.Has("add recd = 63 =")) << bench.Transcript();
}

TEST(Entry, MultiSpeedWithEvenParityAwaitsTheMarkWithoutParity) {
  auto config = Sim(92);
  config.applicationBitsPerSecond = 4800;  // found at the second speed
  SimBench bench({Image(92)}, config);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  std::vector<std::pair<std::uint32_t, char>> opens;
  for (const auto& e : bench.backend.events)
    if (e.kind == FakePortBackend::EventKind::Open) opens.emplace_back(e.bps, e.parity);
  ASSERT_GE(opens.size(), 5u);
  EXPECT_EQ(opens[1], std::make_pair(19200u, 'E'));
  EXPECT_EQ(opens[2], std::make_pair(19200u, 'N'));
  EXPECT_EQ(opens[3], std::make_pair(4800u, 'E'));
  EXPECT_EQ(opens[4], std::make_pair(4800u, 'N'));
}

TEST(Entry, DeviceRefusesTheEntryAtAnotherParity) {
  // Kind 92's device listens with even parity; the same string without it is garbage.
  sim::Device device(Sim(92));
  const Bytes entry = Cat({kWake,
                           Of("M\xFFS\xFF"
                              "9\xFF"
                              "2\xFFI\xFES\xFEP\xFE!\xFE"),
                           {0xC9, 0x00}});
  device.Receive(entry, 19200, 'N');
  EXPECT_EQ(device.Mode(), sim::DeviceMode::Application);
  device.Receive(entry, 19200, 'E');
  EXPECT_EQ(device.Mode(), sim::DeviceMode::LoaderAwaitStart);
}

}  // namespace
}  // namespace isp::cycle::test
