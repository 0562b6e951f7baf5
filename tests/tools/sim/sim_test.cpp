// The simulator against the tool's own link code: records, cipher and checks byte for byte,
// every layout's loader dialect, a whole update per layout, and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>

#include "components/serial_port.h"
#include "firmware/identity.h"
#include "device/layouts.h"
#include "firmware/sample_image.h"
#include "link/codec.h"
#include "device/device_constants.h"
#include "device/entry_table.h"
#include "link/link.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "cycle/loader.h"
#include "tests/support/recording_ui.h"
#include "tools/sim/device.h"
#include "tools/sim/faults.h"

namespace isp::tools::sim {
namespace {

using device::ImageLayout;
using device::Info;
using firmware::PageBytes;
using Bytes = std::vector<std::uint8_t>;

// What the tool sends to enter ISP mode by entry string: the wake-up pattern, the string of
// `kind` and the bytes after it. Sized at once: growing it step by step makes GCC 12 see a
// write past the end that is not there.
Bytes EntryBytes(std::uint8_t kind, std::initializer_list<std::uint8_t> after) {
  const std::string_view text = device::EntryStringOf(kind);
  Bytes entry(device::kWakePattern.size() + text.size() + after.size());
  auto at = std::copy(device::kWakePattern.begin(), device::kWakePattern.end(), entry.begin());
  at = std::copy(text.begin(), text.end(), at);
  std::copy(after.begin(), after.end(), at);
  return entry;
}

Bytes Cat(const std::vector<Reply>& replies) {
  Bytes all;
  for (const auto& r : replies) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

std::vector<ImageLayout> AllLayouts() {
  std::vector<ImageLayout> all;
  for (const auto& info : device::kLayouts) all.push_back(info.layout);
  return all;
}

// A device whose loader already runs (power-cycled), past the start string.
Device LoaderDevice(DeviceConfig config) {
  config.startInLoader = true;
  Device d(std::move(config));
  d.Receive(Text(device::kStartString), d.LineBitsPerSecond());
  d.TakeOutput();
  return d;
}

Bytes VersionReply(std::string_view v) {
  Bytes r = {'v', static_cast<std::uint8_t>(v[0]), '.', static_cast<std::uint8_t>(v[2]),
             static_cast<std::uint8_t>(v[3])};
  r.push_back(static_cast<std::uint8_t>(std::accumulate(r.begin(), r.end(), 0)));
  return r;
}

// --- Records, cipher, checks -----------------------------------------------------------------

TEST(SimRecords, PlainRecordsEscapesAndBrokenRecords) {
  Device d = LoaderDevice({});
  const std::uint32_t bps = d.LineBitsPerSecond();
  struct Case {
    const char* what;
    Bytes wire;
    Bytes reply;
  };
  const Case cases[] = {
      {"the tool's own version record",
       {0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x69},
       VersionReply("1.10")},
      {"bad check is ignored", {0x00, 0x00, 0x01, 0x59, 0x3A, 0xB1, 0x00, 0x69}, {}},
      {"record cut short by a new start",
       {0x00, 0x00, 0x01, 0x59, 0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x69},
       VersionReply("1.10")},
      {"missing end marker", {0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x70}, {}},
      {"resync frame", {0x00, 0x00, 0x01, 0x00, 0xBA}, {}},
  };
  for (const auto& c : cases) {
    d.Receive(c.wire, bps);
    EXPECT_EQ(Cat(d.TakeOutput()), c.reply) << c.what;
  }
}

TEST(SimRecords, KeyHandOverThenEncipheredRecordsWithEscapes) {
  Device d = LoaderDevice({});
  const std::uint32_t bps = d.LineBitsPerSecond();
  link::CipherState tool;
  // Resync: frames, then the key in clear.
  for (int i = 0; i < 3; ++i) d.Receive(link::kResyncFrame, bps);
  tool.key = 0x12345678u + device::kKeyAdvance;
  const Bytes keyCmd = {
      0xC4, static_cast<std::uint8_t>(tool.key), static_cast<std::uint8_t>(tool.key >> 8),
      static_cast<std::uint8_t>(tool.key >> 16), static_cast<std::uint8_t>(tool.key >> 24)};
  d.Receive(link::EncodeRecord(keyCmd, tool), bps);
  EXPECT_EQ(Cat(d.TakeOutput()), Bytes{'+'});
  tool.on = true;
  // Many enciphered records: the key moves with every byte, zeros get escaped on the way.
  int escaped = 0;
  for (int i = 0; i < 200; ++i) {
    const auto wire = link::EncodeRecord(Bytes{0x59}, tool);
    for (std::size_t k = 2; k + 1 < wire.size(); ++k)
      escaped += wire[k] == 0 && wire[k + 1] == 0x55;
    d.Receive(wire, bps);
    ASSERT_EQ(Cat(d.TakeOutput()), VersionReply("1.10")) << "record " << i;
  }
  EXPECT_GT(escaped, 0);
  // A stray resync turns the device's cipher off: an enciphered record is no longer read...
  d.Receive(link::kResyncFrame, bps);
  d.Receive(link::EncodeRecord(Bytes{0x59}, tool), bps);
  EXPECT_TRUE(Cat(d.TakeOutput()).empty());
}

TEST(SimRecords, DecipherUndoesEncipherAsTheKeyMoves) {
  link::CipherState tool{true, 0xCAFEBABEu}, dev{true, 0xCAFEBABEu};
  for (int i = 0; i < 1000; ++i) {
    const auto p = static_cast<std::uint8_t>(i * 37);
    ASSERT_EQ(link::Decipher(dev, link::Encipher(tool, p)), p);
  }
  EXPECT_EQ(tool.key, dev.key);
  EXPECT_NE(tool.key, 0xCAFEBABEu);
}

// --- The tool's link code against the device ----------------------------------------------------

struct Bench {
  explicit Bench(DeviceConfig config)
      : layout(config.layout), kind(config.kind), device(std::move(config)) {
    backend.portNames = {"SIM"};
    backend.device = [this](std::span<const std::uint8_t> written, std::uint32_t bps) {
      device.Receive(written, bps);
      Pump();
    };
    port.SelectedPort = "SIM";
    link.config.dialect = device::DialectOf(layout);
    link.config.hardwareKind = kind;
  }
  void Pump() {
    for (const auto& r : device.TakeOutput()) backend.Feed(Received(r, backend.Bps()), r.delayMs);
  }
  Bytes Read(std::size_t n) {
    Bytes out;
    link.wait.timeoutCounter = 1200;
    while (out.size() < n) {
      const auto b = link.NextByte();
      if (!b) break;
      out.push_back(*b);
    }
    return out;
  }
  Bytes Ask(const Bytes& command, std::size_t n) {
    link.SendRecord(command);
    return Read(n);
  }
  bool Command(const Bytes& command, bool longWait = false) {
    cycle::LoaderCommand(link, ui, command, longWait);
    return !link.wait.stopRequested;
  }
  // Power-cycled loader: "?", start string, ready text, key hand-over.
  void Enter() {
    device.PowerCycle();
    ASSERT_TRUE(port.RSinit(static_cast<std::uint16_t>(115200 / device.PowerUpLine().bps), 'N'));
    Pump();
    ASSERT_EQ(Read(1), Bytes{'?'});
    link.LinkSend(Text(device::kStartString));
    const auto text = Info(layout).readyText;
    ASSERT_EQ(Read(text.size()), Text(text));
    link.Resync();
    ASSERT_FALSE(link.wait.stopRequested);
  }
  Bytes PageRequest(std::uint8_t letter, std::uint32_t page) {
    std::array<std::uint8_t, 3> a{};
    const auto n = device::PageAddressBytes(layout, page, a);
    Bytes cmd = {letter};
    cmd.insert(cmd.end(), a.begin(), a.begin() + n);
    return cmd;
  }

  ImageLayout layout;
  std::uint8_t kind;
  testing::FakeClock clock;
  testing::FakePortBackend backend{clock};
  testing::RecordingUi ui;
  components::SerialPort port{backend, clock, ui};
  link::Link link{port, clock, ui};
  Device device;
};

// What the tool expects of page p, computed from the image alone.
Bytes ExpectedPageCheck(ImageLayout layout, const Bytes& image, std::uint32_t page) {
  const auto& info = Info(layout);
  if (info.check == device::PageCheck::Running) {
    const auto c = device::RunningCheck(PageBytes(image, page));
    return {c.a, c.b, static_cast<std::uint8_t>(~c.a), static_cast<std::uint8_t>(~c.b)};
  }
  const auto* e = image.data() + info.tableOffset + 4 * page;
  return {e[3], e[2], e[1], e[0]};
}

// Key block, flash keys and unlocks: what the layout's loader wants before erasing and writing.
void Unlock(Bench& b) {
  const auto layout = b.layout;
  const auto& info = Info(layout);
  if (info.classic) {
    Bytes block = {0x28, 1, 2, 3, 4, 5, 6, 7};
    const std::uint8_t sum =
        layout == ImageLayout::Image10000 ? device::kKeyBlockSum10000 : device::kKeyBlockSum8000;
    block.push_back(static_cast<std::uint8_t>(sum - 28));
    Bytes complement = {0x54};
    for (std::size_t i = 1; i < block.size(); ++i)
      complement.push_back(static_cast<std::uint8_t>(~block[i]));
    ASSERT_TRUE(b.Command(block));
    ASSERT_TRUE(b.Command(complement));
  }
  switch (info.eraseKeys) {
    case device::EraseKeys::FlashKeys2854:
      ASSERT_TRUE(b.Command({0x28, 0x45, 0x67, 0x01, 0x23}));
      ASSERT_TRUE(b.Command({0x54, 0xCD, 0xEF, 0x89, 0xAB}));
      break;
    case device::EraseKeys::FlashKeysCC:
      ASSERT_TRUE(b.Command({0xCC, 0x23, 0x01, 0x67, 0x45}));
      ASSERT_TRUE(b.Command({0xCC, 0xAB, 0x89, 0xEF, 0xCD}));
      break;
    case device::EraseKeys::Keys2860:
      ASSERT_TRUE(b.Command({0x28, 0x60}));
      ASSERT_TRUE(b.Command({0x54, 0xD0}));
      break;
    case device::EraseKeys::None:
      break;
  }
  if (info.optionStage == device::OptionStage::OptionBytes) {
    ASSERT_TRUE(b.Command({0x31, 0x50, 0x64, 0xAE, 0x50, 0x64, 0x56}));
    ASSERT_TRUE(b.Command({0x31, 0x50, 0x62, 0x56, 0x50, 0x62, 0xAE}));
  }
}

// Page records as the cycle sends them: every page not erased in the image, every page for the
// option-byte layouts.
void WriteImage(Bench& b, const Bytes& image) {
  const auto& info = Info(b.layout);
  for (std::uint32_t page = info.firstPage; page < info.pages; ++page) {
    const auto data = PageBytes(image, page);
    const bool erased = std::all_of(data.begin(), data.end(), [](auto x) { return x == 0xFF; });
    if (erased && info.optionStage != device::OptionStage::OptionBytes) continue;
    Bytes cmd = b.PageRequest(0x23, page);
    cmd.insert(cmd.end(), data.begin(), data.end());
    ASSERT_TRUE(b.Command(cmd)) << "page " << page;
  }
}

// The pages whose check, asked of the device, is not the image's.
std::vector<std::uint32_t> DifferingPages(Bench& b, const Bytes& image) {
  std::vector<std::uint32_t> pages;
  for (std::uint32_t page = Info(b.layout).firstPage; page < Info(b.layout).pages; ++page)
    if (b.Ask(b.PageRequest(0x4C, page), 4) != ExpectedPageCheck(b.layout, image, page))
      pages.push_back(page);
  return pages;
}

class SimDialect : public ::testing::TestWithParam<ImageLayout> {};

TEST_P(SimDialect, VersionHeaderIdentityAndPageChecks) {
  const auto layout = GetParam();
  const auto& info = Info(layout);
  firmware::SampleImageParams p;
  p.layout = layout;
  p.kind = 1;
  p.version = "1.07";
  const auto image = *firmware::MakeSampleImage(p);
  Bench b({.kind = 1, .layout = layout, .flash = image, .loaderVersion = "2.01"});
  b.Enter();

  EXPECT_EQ(b.Ask({0x59}, 6), VersionReply("2.01"));
  const Bytes header = b.Ask({0x57}, 65);
  ASSERT_EQ(header.size(), 65u);
  EXPECT_EQ(header[64],
            static_cast<std::uint8_t>(std::accumulate(header.begin(), header.end() - 1, 13)));
  firmware::ProgramIdentity id;
  std::uint8_t language = 0;
  firmware::ParseProgramHeader(std::span(header).first(64), id, language);
  EXPECT_EQ(id.kind, 1);
  EXPECT_EQ(id.text.substr(0, 4), "1.07");

  if (info.classic) {
    const Bytes d = b.Ask({0x4C, 0x80, 0xFF}, 4);
    const auto sum = firmware::IdentityChecksum(std::span(image).last(128));
    EXPECT_EQ(d, (Bytes{static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum),
                        static_cast<std::uint8_t>(~(sum >> 8)), static_cast<std::uint8_t>(~sum)}));
  }
  for (std::uint32_t page : {std::uint32_t{info.firstPage}, static_cast<std::uint32_t>(info.pages / 2),
                             std::uint32_t{info.pages - 1u}})
    EXPECT_EQ(b.Ask(b.PageRequest(0x4C, page), 4), ExpectedPageCheck(layout, image, page))
        << "page " << page;
}

// A blank device updated the way the cycle does it ends up equal to the image, byte for byte.
TEST_P(SimDialect, BlankDeviceUpdatedEqualsTheImage) {
  const auto layout = GetParam();
  const auto& info = Info(layout);
  firmware::SampleImageParams p;
  p.layout = layout;
  p.kind = 1;
  const auto image = *firmware::MakeSampleImage(p);
  Bench b({.kind = 1, .layout = layout});
  b.Enter();
  ASSERT_NO_FATAL_FAILURE(Unlock(b));
  ASSERT_TRUE(b.Command({0x6B}, true));

  // Blank check: dots whose steps reach the bar's 8192, then "+".
  b.link.SendRecord(Bytes{0x95});
  std::uint32_t progress = 0;
  for (;;) {
    const auto c = b.Read(1);
    ASSERT_EQ(c.size(), 1u);
    if (c[0] == '+') break;
    ASSERT_EQ(c[0], '.');
    progress += info.blankCheckStep;
  }
  EXPECT_GE(progress, 8192u);
  EXPECT_LT(progress, 8192u + info.blankCheckStep);

  ASSERT_NO_FATAL_FAILURE(WriteImage(b, image));
  EXPECT_TRUE(DifferingPages(b, image).empty());
  EXPECT_TRUE(b.Command({0xF4}));
  EXPECT_EQ(b.device.Mode(), DeviceMode::Application);
  EXPECT_EQ(b.device.Restarts(), 1u);
  EXPECT_TRUE(
      std::equal(image.begin(), image.end(), b.device.Flash().begin(), b.device.Flash().end()));
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, SimDialect, ::testing::ValuesIn(AllLayouts()),
                         [](const auto& info) { return std::string(Info(info.param).name); });

TEST(SimLoader, WritesNeedTheirKeysAndUnlocks) {
  struct Case {
    ImageLayout layout;
    Bytes refused;
  };
  const Case cases[] = {
      {ImageLayout::Image8000, {0x6B}},  // key block missing
      {ImageLayout::Image6300, {0x6B}},  // flash keys missing
      {ImageLayout::Image2100, {0x6B}},  // memory not unlocked
      {ImageLayout::ImageD680, {0xA1}},  // register write without keys
      {ImageLayout::Image7000, {0x35}},  // options read without 0x38 / 0x36
  };
  for (const auto& c : cases) {
    Device d = LoaderDevice({.kind = 1, .layout = c.layout, .loaderVersion = "2.00"});
    link::CipherState plain;
    d.Receive(link::EncodeRecord(c.refused, plain), d.LineBitsPerSecond());
    EXPECT_EQ(Cat(d.TakeOutput()), Bytes{'-'}) << Info(c.layout).name;
  }
}

TEST(SimLoader, OptionBytesProtectionAndDeferredWrite) {
  Bench b({.kind = 89, .layout = ImageLayout::Image2100, .protectedAtStart = true});
  b.Enter();
  auto readOptions = [&] {
    const Bytes r = b.Ask({0x35}, 17);
    EXPECT_EQ(r.size(), 17u);
    if (r.size() != 17) return Bytes(17, 0);
    const auto c = device::RunningCheck(std::span(r).first(15));
    EXPECT_EQ(r[15], c.a);
    EXPECT_EQ(r[16], c.b);
    return r;
  };
  EXPECT_NE(readOptions()[0], 0xAA);
  ASSERT_TRUE(b.Command({0x31, 0x50, 0x64, 0xAE, 0x50, 0x64, 0x56}));
  ASSERT_TRUE(b.Command({0x31, 0x50, 0x62, 0x56, 0x50, 0x62, 0xAE}));
  ASSERT_TRUE(b.Command({0x34, 0xAA}));
  Bytes r = readOptions();
  EXPECT_EQ(r[0], 0xAA);
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[2], 0xFF);
  // Raising the first option byte is read back at once ...
  Bytes write = {0x33};
  for (std::uint8_t v : {0x05, 1, 2, 3, 4, 5, 6}) {
    write.push_back(v);
    write.push_back(static_cast<std::uint8_t>(~v));
  }
  ASSERT_TRUE(b.Command(write));
  EXPECT_EQ(readOptions()[1], 0x05);
  // ... lowering it only after the device re-entered ISP mode.
  write[1] = 0x01;
  write[2] = 0xFE;
  ASSERT_TRUE(b.Command(write));
  EXPECT_EQ(readOptions()[1], 0x05);
  // The tool comes back with the start string, as after "Programming must restart ...".
  b.link.LinkSend(Text(device::kStartString));
  EXPECT_EQ(b.Read(9), Text("ISP READY"));
  b.link.Resync();
  EXPECT_EQ(readOptions()[1], 0x01);
}

TEST(SimLoader, SpeedCommandAcknowledgesThenSwitches) {
  Bench b({.kind = 12, .layout = ImageLayout::Image7000});
  b.Enter();
  EXPECT_EQ(b.device.LineBitsPerSecond(), 19200u);
  EXPECT_EQ(b.Ask({0x3A, 0x0F, 0xDD}, 1), Bytes{'+'});
  EXPECT_EQ(b.device.LineBitsPerSecond(), 57600u);
  // Still at 19200 the tool reads garbage; at 57600 the loader answers.
  EXPECT_NE(b.Ask({0x59}, 6), VersionReply("1.10"));
  ASSERT_TRUE(b.port.RSinit(2, 'N'));
  b.link.Resync();
  EXPECT_EQ(b.Ask({0x59}, 6), VersionReply("1.10"));
}

TEST(SimLoader, OldLoaderVersionReply) {
  Device d = LoaderDevice({.loaderVersion = "old"});
  link::CipherState plain;
  d.Receive(link::EncodeRecord(Bytes{0x59}, plain), d.LineBitsPerSecond());
  EXPECT_EQ(Cat(d.TakeOutput()), (Bytes{'1', '0', '3', 0x94}));
}

// --- Application: entry and default settings ----------------------------------------------------

TEST(SimApplication, SingleStringEntryOnlyAtItsSpeedThenDefaultsAfterRestart) {
  Device d({.kind = 1, .layout = ImageLayout::Image8000});
  const Bytes entry = EntryBytes(1, {0xB2, 0xFF});
  d.Receive(entry, 9600);
  EXPECT_TRUE(d.TakeOutput().empty());
  d.Receive(entry, 4800);
  const auto out = d.TakeOutput();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Bytes{'?'});
  EXPECT_EQ(out[0].bitsPerSecond, 4800u);
  EXPECT_GT(out[0].delayMs, 0u);  // after the tool's drain
  EXPECT_EQ(d.Mode(), DeviceMode::LoaderAwaitStart);
}

// Over a line that shows no parity (a pseudo-terminal) the speed alone decides; elsewhere a
// byte at the wrong parity is garbage like one at the wrong speed.
TEST(SimApplication, ParityCountsOnlyWhereTheLineShowsIt) {
  const LineSetting even{19200, 'E'}, none{19200, 'N'}, slower{9600, 'E'};
  for (const bool visible : {true, false}) {
    SetParityVisible(visible);
    EXPECT_EQ(ReadAs('?', even, even), '?');
    EXPECT_EQ(ReadAs('?', even, none) == '?', !visible) << visible;
    EXPECT_NE(ReadAs('?', slower, even), '?') << visible;
  }
  SetParityVisible(true);
}

TEST(SimApplication, SpeedScanPauseModeAndDollarLines) {
  // Kind 37 listens at 9600: the 19200 attempt goes unanswered, the 9600 one with pause byte 3
  // is answered at 19200, where the tool waits.
  Device d({.kind = 37, .layout = ImageLayout::Image7000, .applicationBitsPerSecond = 9600});
  Bytes entry = EntryBytes(37, {0});
  d.Receive(entry, 19200);
  EXPECT_TRUE(d.TakeOutput().empty());
  entry.back() = 3;
  d.Receive(entry, 9600);
  auto out = d.TakeOutput();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bitsPerSecond, 19200u);
  EXPECT_GE(out[0].delayMs, 60u);

  Device app({.kind = 27, .layout = ImageLayout::Image8000});
  app.Receive(Text("xx$02$029D\r\n"), 19200);
  EXPECT_EQ(Cat(app.TakeOutput()), Text("$8295\r\n"));
  app.Receive(Text("$0FFF009D\r\n"), 19200);
  const auto line = Cat(app.TakeOutput());
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 3), Text("$8F"));
  EXPECT_EQ(Bytes(line.end() - 2, line.end()), Text("\r\n"));
}

TEST(SimApplication, PowerCycleAnnouncesUntilTheStartString) {
  Device d({.kind = 1});
  d.PowerCycle();
  EXPECT_EQ(Cat(d.TakeOutput()), Bytes{'?'});
  d.Advance(300);
  EXPECT_EQ(Cat(d.TakeOutput()), Bytes{'?'});
  d.Receive(Text(device::kStartString), 9600);
  EXPECT_EQ(Cat(d.TakeOutput()), Text("ISP ready"));
  d.Advance(1000);
  EXPECT_TRUE(d.TakeOutput().empty());
}

// --- Faults ---------------------------------------------------------------------------------

TEST(SimFaults, ParseAndReject) {
  const auto f =
      ParseFaults("drop=0.01,flip=0.5,noise=0,nak=1,silent-after=program:40,unplug-at=erase");
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->drop, 0.01);
  EXPECT_EQ(f->silentAfter->stage, Stage::Program);
  EXPECT_EQ(f->silentAfter->count, 40u);
  EXPECT_EQ(f->unplugAt->count, 1u);
  EXPECT_TRUE(ParseFaults("silent-after=entry:0"));
  EXPECT_EQ(ParseFaults("corrupt-at=program:7")->corruptAt->count, 7u);
  EXPECT_DOUBLE_EQ(ParseFaults("burst=60")->burstEverySeconds, 60.0);
  for (const char* bad : {"drop=2", "drop", "silent-after=nowhere", "nak-at=blank:0", "jitter=1",
                          "corrupt-at=verify:1", "corrupt-at=program:0", "burst=0", "burst=x"}) {
    std::string error;
    EXPECT_FALSE(ParseFaults(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// The same seed gives the same damaged run; another seed another one.
TEST(SimFaults, LineFaultsAreReproducibleFromTheSeed) {
  auto run = [](std::uint64_t seed) {
    DeviceConfig c;
    c.faults = *ParseFaults("drop=0.05,flip=0.05,noise=0.05,nak=0.2");
    c.seed = seed;
    c.startInLoader = true;
    Device d(c);
    link::CipherState plain;
    Bytes all;
    for (int i = 0; i < 100; ++i) {
      // The start string may be damaged too, so it goes along until the loader runs.
      Bytes wire = Text(device::kStartString);
      const auto record = link::EncodeRecord(i % 2 ? Bytes{0x59} : Bytes{0x8A, 0xFB, 0xFF}, plain);
      wire.insert(wire.end(), record.begin(), record.end());
      d.Receive(wire, d.LineBitsPerSecond());
      const auto out = Cat(d.TakeOutput());
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  };
  const auto first = run(7);
  EXPECT_GT(first.size(), 20u);  // some records got through
  EXPECT_EQ(run(7), first);
  EXPECT_NE(run(8), first);
}

// A burst comes with time and damages a run of bytes at most 200 long; before it and after it
// the line is clean.
TEST(SimFaults, ABurstDamagesARunOfBytesThenTheLineIsCleanAgain) {
  auto make = [](const char* faults) {
    DeviceConfig c;
    c.faults = *ParseFaults(faults);
    c.startInLoader = true;
    return Device(c);
  };
  Device clean = make(""), bursty = make("burst=1");
  link::CipherState plain;
  Bytes wire = Text(device::kStartString);
  const auto record = link::EncodeRecord(Bytes{0x59}, plain);
  wire.insert(wire.end(), record.begin(), record.end());
  // 40 version requests of 8 bytes each, with their replies: more than any one burst.
  auto exchange = [&](Device& d) {
    Bytes all;
    for (int i = 0; i < 40; ++i) {
      d.Receive(wire, d.LineBitsPerSecond());
      const auto out = Cat(d.TakeOutput());
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  };
  EXPECT_EQ(exchange(bursty), exchange(clean));  // no time has passed: no burst yet
  bursty.Advance(1001);                          // the first burst comes within the first second
  clean.Advance(1001);
  EXPECT_NE(exchange(bursty), exchange(clean));
  EXPECT_EQ(exchange(bursty), exchange(clean));  // over, and the next one is not due yet
}

TEST(SimFaults, StageFaults) {
  link::CipherState plain;
  {  // nak-at: the first blank check is refused and not carried out
    Device d = LoaderDevice({.faults = *ParseFaults("nak-at=blank:1")});
    d.Receive(link::EncodeRecord(Bytes{0x95}, plain), d.LineBitsPerSecond());
    EXPECT_EQ(Cat(d.TakeOutput()), Bytes{'-'});
    d.Receive(link::EncodeRecord(Bytes{0x95}, plain), d.LineBitsPerSecond());
    EXPECT_EQ(Cat(d.TakeOutput()).back(), '+');
  }
  {  // silent-after: the second version request is the last answered
    Device d = LoaderDevice({.faults = *ParseFaults("silent-after=version:2")});
    for (int i = 0; i < 3; ++i)
      d.Receive(link::EncodeRecord(Bytes{0x59}, plain), d.LineBitsPerSecond());
    EXPECT_EQ(Cat(d.TakeOutput()).size(), 12u);
    EXPECT_EQ(d.Mode(), DeviceMode::Silent);
  }
  {  // unplug-at: the record is lost with the cable; the device answers again afterwards
    Device d = LoaderDevice({.faults = *ParseFaults("unplug-at=version")});
    d.Receive(link::EncodeRecord(Bytes{0x59}, plain), d.LineBitsPerSecond());
    auto out = d.TakeOutput();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].unplug);
    d.Receive(link::EncodeRecord(Bytes{0x59}, plain), d.LineBitsPerSecond());
    EXPECT_EQ(Cat(d.TakeOutput()), VersionReply("1.10"));
  }
  {  // silent from the start
    Device d({.faults = *ParseFaults("silent-after=entry:0")});
    d.PowerCycle();
    EXPECT_TRUE(d.TakeOutput().empty());
  }
}

// corrupt-at: the third page record comes out one bit wrong, so the verification finds that
// page; the records after it and the whole image written again after an erase are right. The
// seed picks the bit.
TEST(SimFaults, CorruptAtSpoilsOnePageRecordOnce) {
  for (const auto layout : {ImageLayout::Image8000, ImageLayout::Image6300}) {
    SCOPED_TRACE(Info(layout).name);
    const auto& info = Info(layout);
    firmware::SampleImageParams p;
    p.layout = layout;
    p.kind = 1;
    const auto image = *firmware::MakeSampleImage(p);
    std::vector<std::uint32_t> written;
    for (std::uint32_t page = info.firstPage; page < info.pages && written.size() < 3; ++page) {
      const auto data = PageBytes(image, page);
      if (!std::all_of(data.begin(), data.end(), [](auto x) { return x == 0xFF; }))
        written.push_back(page);
    }
    const DeviceConfig config{
        .kind = 1, .layout = layout, .faults = *ParseFaults("corrupt-at=program:3"), .seed = 5};
    auto firstPass = [&](Bench& b) {
      b.Enter();
      ASSERT_NO_FATAL_FAILURE(Unlock(b));
      ASSERT_NO_FATAL_FAILURE(WriteImage(b, image));
    };
    Bench b(config);
    ASSERT_NO_FATAL_FAILURE(firstPass(b));
    EXPECT_EQ(DifferingPages(b, image), std::vector<std::uint32_t>{written[2]});
    int bitsOff = 0;
    const auto want = PageBytes(image, written[2]);
    const auto got = PageBytes(b.device.Flash(), written[2]);
    for (std::size_t i = 0; i < want.size(); ++i)
      bitsOff += std::popcount<std::uint8_t>(want[i] ^ got[i]);
    EXPECT_EQ(bitsOff, 1);

    Bench again(config);
    ASSERT_NO_FATAL_FAILURE(firstPass(again));
    EXPECT_TRUE(std::ranges::equal(again.device.Flash(), b.device.Flash()));

    ASSERT_TRUE(b.Command({0x6B}, true));
    ASSERT_NO_FATAL_FAILURE(WriteImage(b, image));
    EXPECT_TRUE(DifferingPages(b, image).empty());
    EXPECT_TRUE(std::ranges::equal(b.device.Flash(), image));
  }
}

}  // namespace
}  // namespace isp::tools::sim
