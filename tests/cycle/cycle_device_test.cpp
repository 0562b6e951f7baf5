// Whole programming cycles against the simulated device: updates for several layouts, the
// version rules, the loader dialects, the repeat paths and what gets reported as updated.
#include <algorithm>
#include <optional>

#include "link/codec.h"
#include "cycle/steps.h"
#include "tests/cycle/sim_bench.h"

namespace isp::cycle::test {
namespace {

using device::ImageLayout;

sim::DeviceConfig Device(std::uint8_t kind, ImageLayout layout, Bytes flash = {},
                         std::string loader = "1.05") {
  sim::DeviceConfig config;
  config.kind = kind;
  config.layout = layout;
  config.flash = std::move(flash);
  config.loaderVersion = std::move(loader);
  return config;
}

firmware::SampleImageParams Params(ImageLayout layout, std::uint8_t kind,
                                   std::string version = "1.00", std::uint64_t seed = 1) {
  firmware::SampleImageParams params;
  params.layout = layout;
  params.kind = kind;
  params.version = std::move(version);
  params.seed = seed;
  return params;
}

std::size_t Count(const Bench& bench, const std::string& line) {
  return static_cast<std::size_t>(
      std::count(bench.ui.transcript.begin(), bench.ui.transcript.end(), line));
}

constexpr auto kSuccess = "status program successfully updated/0/10";

struct LayoutCase {
  ImageLayout layout;
  std::uint8_t kind;
  std::string loader;
};

TEST(CycleDevice, BlankDeviceIsUpdatedAndVerifiedForEachLoaderDialect) {
  const LayoutCase cases[] = {
      {ImageLayout::Image8000, 1, "1.05"},    // classic: key block, 0x4C identification
      {ImageLayout::Image10000, 9, "1.06"},   // classic with the 0x57 header read
      {ImageLayout::Image7000, 18, "1.05"},   // option check after the version, "Z" timing
      {ImageLayout::Image1E000, 27, "1.06"},  // speed scan entry, speed increase
      {ImageLayout::Image6300, 47, "1.05"},   // table checks, kind byte after the entry text
      {ImageLayout::ImageD680, 13, "2.00"},   // option registers
      {ImageLayout::Image2100, 5, "1.05"},    // option bytes, every page sent
      {ImageLayout::Image21840, 58, "1.05"},  // data-memory pages
      {ImageLayout::Image80000, 37, "1.05"},  // pause-mode scan, every page, "C" to verify
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(device::Info(c.layout).name);
    const Bytes image = SimImage(Params(c.layout, c.kind, "1.00", c.kind));
    SimBench bench({image}, Device(c.kind, c.layout, {}, c.loader));
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
    EXPECT_TRUE(bench.Has(kSuccess));
    EXPECT_TRUE(bench.FlashHolds(image));
    EXPECT_EQ(bench.device.Restarts(), 1u);
    EXPECT_EQ(bench.Records("43") > 0, c.kind == 37);  // this kind verifies with "C"
    EXPECT_EQ(bench.S().port.SelectedPort, "COM3");    // kept for the next press
    EXPECT_TRUE(bench.ui.boxes.size() == 1 && bench.ui.boxes[0].text == "Continue ?");
  }
}

TEST(CycleDevice, SecondRunFindsTheSameProgramAndWritesNothing) {
  const Bytes image = SimImage(Params(ImageLayout::Image2100, 5));
  SimBench bench({image}, Device(5, ImageLayout::Image2100));
  bench.Press();
  ASSERT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  bench.ui.transcript.clear();
  const auto writes = bench.Records("23");
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 5) << bench.Transcript();
  EXPECT_TRUE(bench.Has("add Comparing"));
  EXPECT_TRUE(bench.Has("status the same/4/0"));
  EXPECT_FALSE(bench.Has("add Erasing"));
  EXPECT_EQ(bench.Records("23"), writes);
  EXPECT_EQ(bench.device.Restarts(), 2u);  // left ISP mode again
}

TEST(CycleDevice, ComparisonStopsAskingThreePagesAfterTheFirstDifference) {
  const auto params = Params(ImageLayout::Image2100, 5, "1.00");
  const Bytes image = SimImage(params);
  Bytes inDevice = image;
  inDevice[30 * device::kPageSize + 5] ^= 0x10;
  firmware::WriteCheckTable(ImageLayout::Image2100, inDevice);
  SimBench bench({image}, Device(5, ImageLayout::Image2100, inDevice));
  bench.Press();
  ASSERT_TRUE(bench.Has("status new/4/0")) << bench.Transcript();
  const auto erased = std::find(bench.traceLog.begin(), bench.traceLog.end(), "flash erased");
  const auto requests = std::count_if(bench.traceLog.begin(), erased, [](const auto& line) {
    return line.starts_with("record 4C");
  });
  EXPECT_EQ(requests, 15);  // pages 20 to 33, and page 30 twice to confirm its difference
  EXPECT_EQ(bench.ExitCode(), 6);
}

TEST(CycleDevice, DeclinedOlderFileLeavesTheDeviceAlone) {
  auto older = Params(ImageLayout::Image2100, 5, "1.05");
  auto newer = Params(ImageLayout::Image2100, 5, "1.10", 2);
  SimBench bench({SimImage(older)}, Device(5, ImageLayout::Image2100, SimImage(newer)));
  bench.ui.boxAnswers = {false};
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3) << bench.Transcript();
  ASSERT_FALSE(bench.ui.boxes.empty());
  EXPECT_EQ(bench.ui.boxes[0].text, "File version is older than device version.\n\nContinue ?");
  EXPECT_EQ(bench.ui.boxes[0].kind, components::BoxKind::Warning);
  EXPECT_FALSE(bench.Has("add Erasing"));
  EXPECT_TRUE(bench.Has("add Restarting"));
}

TEST(CycleDevice, AcceptedOlderFileIsWrittenWithoutAFurtherQuestion) {
  auto older = Params(ImageLayout::Image2100, 5, "1.05");
  auto newer = Params(ImageLayout::Image2100, 5, "1.10", 2);
  const Bytes image = SimImage(older);
  SimBench bench({image}, Device(5, ImageLayout::Image2100, SimImage(newer)));
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  EXPECT_EQ(bench.ui.boxes.size(), 1u);  // the warning only, no "Continue ?"
  EXPECT_TRUE(bench.FlashHolds(image));
}

// FULLAUTODEFAULT writes an older program without asking, as lines rely on, but says so.
TEST(CycleDevice, AnOlderProgramWrittenWithoutAskingIsSaidAndMarked) {
  const Bytes image = SimImage(Params(ImageLayout::Image2100, 5, "1.05"));
  SimBench bench({image}, Device(5, ImageLayout::Image2100,
                                 SimImage(Params(ImageLayout::Image2100, 5, "1.10", 2))));
  bench.Automatic(true, true);
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  EXPECT_TRUE(bench.ui.boxes.empty());
  ASSERT_EQ(bench.ui.notices.size(), 1u);
  EXPECT_EQ(bench.ui.notices[0].kind, components::ProgramNotice::Kind::OlderWritten);
  EXPECT_NE(bench.ui.notices[0].text.find("is older than the program in the device (1.10"),
            std::string::npos)
      << bench.ui.notices[0].text;
  EXPECT_TRUE(bench.S().state.olderWritten);
  EXPECT_TRUE(bench.FlashHolds(image));
}

// A tool trusting a key: program 1 (unsigned) is refused and passed over; program 2, signed
// and for this device, is written. Alone, the refused program ends the action with 1 and
// nothing reaches the device.
TEST(CycleDevice, ARefusedProgramIsNeverWrittenAndTheNextOneIsTried) {
  const auto [pub, secret] = firmware::NewKeyPair();
  const Bytes signedImage = SimImage(Params(ImageLayout::Image2100, 5, "1.05"));
  const Bytes unsignedImage = SimImage(Params(ImageLayout::Image2100, 5, "1.06", 3));
  const Bytes inDevice = SimImage(Params(ImageLayout::Image2100, 5, "1.00", 2));
  for (const bool alone : {false, true}) {
    std::vector<Bytes> chain = {signedImage, unsignedImage};
    if (alone) chain = {unsignedImage};
    SimBench bench(chain, Device(5, ImageLayout::Image2100, inDevice));
    // The signed table goes between the tool proper (64 bytes) and the start marker.
    firmware::LoadedProgram identified;
    std::copy(signedImage.begin(), signedImage.end(), identified.image.begin());
    identified.layout = ImageLayout::Image2100;
    firmware::IdentifyLoadedProgram(identified);
    const Bytes statement = firmware::EncodeStatement(firmware::StatementFor(
        signedImage, ImageLayout::Image2100, identified.identity, firmware::KeyIdOf(pub)));
    const firmware::Signature signature = firmware::Sign(statement, secret);
    const std::vector<firmware::SignedEntry> entries = {
        {1, statement, Bytes(signature.begin(), signature.end())}};
    Bytes file = test::ReadFile(bench.dir.File("tool"));
    const Bytes table =
        firmware::EncodeSignatureTable(alone ? std::vector<firmware::SignedEntry>{} : entries,
                                       static_cast<std::uint16_t>(chain.size()));
    file.insert(file.begin() + 64, table.begin(), table.end());
    test::WriteFile(bench.dir.File("tool"), file);
    bench.S().settings.trustedKeys = {{pub, "maker"}};
    bench.Automatic(true, false);
    bench.Press();
    ASSERT_FALSE(bench.ui.notices.empty()) << bench.Transcript();
    EXPECT_EQ(bench.ui.notices[0].program, 1);
    EXPECT_EQ(bench.ui.notices[0].keyword, "not-signed");
    if (alone) {
      EXPECT_EQ(bench.ExitCode(), 1) << bench.Transcript();
      EXPECT_EQ(bench.S().lastEnd.reason, EndReason::NothingToProgram);
      EXPECT_EQ(bench.S().lastEnd.text, bench.ui.notices[0].text);
      EXPECT_FALSE(bench.Has("add Starting ISP mode")) << bench.Transcript();
      // Not a record reached the device, let alone an erase.
      EXPECT_TRUE(std::none_of(bench.traceLog.begin(), bench.traceLog.end(),
                               [](const std::string& l) { return l.starts_with("record"); }));
    } else {
      EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
      EXPECT_TRUE(bench.FlashHolds(signedImage));
      EXPECT_EQ(bench.S().program.trust.trust, firmware::Trust::Signed);
    }
  }
}

TEST(CycleDevice, ProgramOfAnotherKindIsAVersionsConflict) {
  const auto other = Params(ImageLayout::Image2100, 9, "1.00", 3);
  SimBench bench({SimImage(Params(ImageLayout::Image2100, 5, "1.01"))},
                 Device(5, ImageLayout::Image2100, SimImage(other)));
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3) << bench.Transcript();
  EXPECT_TRUE(bench.Has("add Hardware"));
  EXPECT_TRUE(bench.Has("status Versions conflict !!!/4/9"));
  EXPECT_FALSE(bench.Has("add Erasing"));
  EXPECT_TRUE(bench.ui.boxes.empty());
}

TEST(CycleDevice, OtherLanguageIsRefusedWithoutTheServiceMarker) {
  for (const bool marker : {false, true}) {
    auto file = Params(ImageLayout::Image2100, 5, "1.01");
    file.language = 2;
    auto inDevice = Params(ImageLayout::Image2100, 5, "1.00", 2);
    inDevice.language = 3;
    SimBench bench({SimImage(file)}, Device(5, ImageLayout::Image2100, SimImage(inDevice)));
    if (marker) bench.MarkerPresent();
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), marker ? 6 : 4) << bench.Transcript();
    EXPECT_EQ(bench.Has("status Language versions conflict !!!/4/9"), !marker);
  }
}

TEST(CycleDevice, OldLoaderIsUnknownAndGetsNoKeyBlock) {
  const Bytes image = SimImage(Params(ImageLayout::Image8000, 1));
  SimBench bench({image}, Device(1, ImageLayout::Image8000, {}, "old"));
  bench.Press();
  EXPECT_TRUE(bench.Has("status unknown/4/9")) << bench.Transcript();
  EXPECT_EQ(bench.S().state.loaderVersion, "000");
  EXPECT_EQ(bench.Records("28"), 0u);
  EXPECT_EQ(bench.Records("57"), 0u);
  EXPECT_EQ(bench.ExitCode(), 6);
}

// A loader whose version bytes hold a control sequence (ESC c resets a terminal): it is shown
// escaped, and nothing the device sent reaches the user raw.
TEST(CycleDevice, LoaderVersionBytesAreShownPrintable) {
  const Bytes image = SimImage(Params(ImageLayout::Image8000, 1));
  SimBench bench({image}, Device(1, ImageLayout::Image8000, {}, "\x1B.c1"));
  bench.Press();
  EXPECT_TRUE(bench.Has("status \\x1B.c1/4/0")) << bench.Transcript();
  EXPECT_EQ(bench.Transcript().find('\x1B'), std::string::npos) << bench.Transcript();
}

TEST(CycleDevice, SpeedIncreaseMovesThePortToTheNewSpeed) {
  SimBench bench({SimImage(Params(ImageLayout::Image1E000, 27))},
                 Device(27, ImageLayout::Image1E000, {}, "1.06"));
  bench.Press();
  EXPECT_TRUE(bench.Has("add Increase RS speed"));
  ASSERT_EQ(bench.ExitCode(), 6) << bench.Transcript();
  const auto& last = bench.backend.writes.back();
  EXPECT_EQ(last.bps, 57600u);
}

TEST(CycleDevice, ProtectedOptionBytesAreUnprotectedWrittenAndTheCycleRestarts) {
  auto file = Params(ImageLayout::Image2100, 5);
  file.optionBytes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const Bytes image = SimImage(file);
  auto old = Params(ImageLayout::Image2100, 5, "1.00", 9);
  old.optionBytes = {0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  auto config = Device(5, ImageLayout::Image2100, SimImage(old));
  config.protectedAtStart = true;
  config.startInLoader = true;
  SimBench bench({image}, config);
  bench.S().options.restart = true;
  bench.ui.onMessageBox = [&](const testing::RecordingUi::Box& box) {
    if (box.text.starts_with("Programming must restart")) bench.device.PowerCycle();
  };
  bench.Press();
  EXPECT_TRUE(bench.Has("status protected/4/0")) << bench.Transcript();
  EXPECT_TRUE(bench.Has("status written/4/0"));
  EXPECT_TRUE(bench.Has("box Programming must restart in order to unprotect device."));
  EXPECT_EQ(Count(bench, "add Waiting for ISP mode"), 2u);
  EXPECT_EQ(bench.ExitCode(), 6);
  EXPECT_TRUE(std::equal(file.optionBytes.begin(), file.optionBytes.end(),
                         bench.device.OptionBytes().begin()));
}

// The first reply of a command the device traced as `prefix`, replaced by `bytes`.
SimBench::Tamper ReplaceFirst(std::string prefix, Bytes bytes, int times = 1) {
  auto left = std::make_shared<int>(times);
  return [=](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
    if (*left == 0 || !Saw(trace, prefix) || replies.empty()) return;
    if (*left > 0) --*left;
    const auto bps = replies.front().bitsPerSecond;
    replies = {sim::Reply{bytes, bps, 0}};
  };
}

TEST(CycleDevice, WrongOptionRegistersAreSetWithTheFlashKeys) {
  for (const std::string loader : {"1.05", "2.00"}) {
    SCOPED_TRACE(loader);
    const Bytes image = SimImage(Params(ImageLayout::ImageD680, 13));
    auto config = Device(13, ImageLayout::ImageD680, {}, loader);
    config.optionRegisters = {{0x00, 0xF8, 0x00}};
    SimBench bench({image}, config);
    bench.Press();
    EXPECT_TRUE(bench.Has("status protected/4/0")) << bench.Transcript();
    EXPECT_EQ(bench.Records("CC"), 4u);  // before fixing the registers, and again to erase
    EXPECT_EQ(bench.Records(loader == "2.00" ? "A1" : "B2"), 1u);
    EXPECT_EQ(bench.Records("A2"), 0u);
    EXPECT_EQ(bench.ExitCode(), 6);
    EXPECT_TRUE(bench.FlashHolds(image));
  }
}

TEST(CycleDevice, FailedBlankCheckErasesAgainWithoutAsking) {
  const Bytes image = SimImage(Params(ImageLayout::Image8000, 1));
  SimBench bench({image}, Device(1, ImageLayout::Image8000));
  bench.tamper = ReplaceFirst("95", {'-'});
  bench.Press();
  EXPECT_EQ(Count(bench, "add Erasing"), 2u) << bench.Transcript();
  EXPECT_EQ(Count(bench, "add Blank checking"), 2u);
  EXPECT_EQ(bench.ui.boxes.size(), 1u);  // "Continue ?" only
  EXPECT_EQ(bench.ExitCode(), 6);
}

// After the pages are written, the first page the verification asks for reads wrong however
// often it is asked, in `times` programming rounds (-1: every round): a page written wrong.
SimBench::Tamper SpoilVerify(int times) {
  auto written = std::make_shared<bool>(false);
  auto page = std::make_shared<std::string>();
  auto left = std::make_shared<int>(times);
  return [=](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
    if (Saw(trace, "23")) {
      *written = true;
      page->clear();
    }
    if (Saw(trace, "6B")) *written = false;
    if (!*written || replies.empty()) return;
    const auto read = std::find_if(trace.begin(), trace.end(),
                                   [](const auto& line) { return line.starts_with("record 4C"); });
    if (read == trace.end()) return;
    if (page->empty()) {
      if (*left == 0) return;
      if (*left > 0) --*left;
      *page = *read;
    }
    if (*read != *page) return;
    auto& r = replies.front().bytes;
    if (r.size() == 4) {
      r[0] ^= 1;  // still a well-formed answer, just not this page's
      r[2] ^= 1;
    }
  };
}

TEST(CycleDevice, FailedVerifyProgramsAgain) {
  const Bytes image = SimImage(Params(ImageLayout::Image8000, 1));
  SimBench bench({image}, Device(1, ImageLayout::Image8000));
  bench.tamper = SpoilVerify(1);
  bench.Press();
  EXPECT_EQ(Count(bench, "add Programming"), 2u) << bench.Transcript();
  EXPECT_EQ(Count(bench, "add Verifying"), 2u);
  EXPECT_EQ(bench.ExitCode(), 6);
  EXPECT_TRUE(bench.FlashHolds(image));
}

// One reply damaged on the line is not the device's verdict: it costs no erase round.
TEST(CycleDevice, OneDamagedReplyCostsNoRound) {
  struct Damage {
    const char* name;
    ImageLayout layout;
    std::uint8_t kind;
    SimBench::Tamper tamper;
  };
  const auto damageOnce = [](std::string command, std::size_t reply, bool afterWriting) {
    return [=, written = std::make_shared<bool>(false), done = std::make_shared<bool>(false)](
               const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
      if (Saw(trace, "23")) *written = true;
      if (*done || (afterWriting && !*written) || !Saw(trace, command) ||
          replies.size() <= reply || replies[reply].bytes.empty())
        return;
      *done = true;
      replies[reply].bytes[0] ^= 0x40;
    };
  };
  const Damage cases[] = {
      // Table check values carry no complement: only reading the page again tells.
      {"page check value", ImageLayout::Image6300, 47, damageOnce("4C", 0, true)},
      {"blank-check dot", ImageLayout::Image6300, 47, damageOnce("95", 5, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = SimImage(Params(c.layout, c.kind));
    SimBench bench({image}, Device(c.kind, c.layout));
    bench.tamper = c.tamper;
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
    EXPECT_EQ(Count(bench, "add Erasing"), 1u);
    EXPECT_EQ(Count(bench, "add Verifying"), 1u);
    EXPECT_TRUE(bench.FlashHolds(image));
  }
}

// A stray byte right behind the loader's "+" is read as the next record's answer while that
// record's own "+" is still on its way. Taken for a later answer, that "+" would leave every
// answer one behind, and a page the line then loses would count as written.
TEST(CycleDevice, AStrayByteBehindAnAnswerLeavesNoAnswerBehind) {
  // The stray byte follows the answer to page record 10, so page 11 goes twice: sending 13
  // is page 12's first, sending 14 page 13's.
  for (const int lostSending : {13, 14}) {
    SCOPED_TRACE(lostSending);
    const Bytes image = SimImage(Params(ImageLayout::Image7000, 18));
    SimBench bench({image}, Device(18, ImageLayout::Image7000));
    bench.tamper = [pages = 0](const std::vector<std::string>& trace,
                               std::vector<sim::Reply>& replies) mutable {
      if (Saw(trace, "23") && ++pages == 10 && !replies.empty())
        replies.front().bytes.push_back(0xE0);
    };
    bench.onWrite = [sent = 0, lostSending](Bytes& written) mutable {
      // Page records are the only records longer than a hundred bytes.
      if (written.size() > 100 && ++sent == lostSending) written.clear();
    };
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
    EXPECT_EQ(Count(bench, "add Verifying"), 1u);
    EXPECT_TRUE(bench.FlashHolds(image));
  }
}

// The loader takes the second of two keys only right behind the first. When the answer to the
// second is lost it has taken the pair, and the second alone is refused from then on: nobody's
// Yes sends the pair again.
TEST(CycleDevice, AKeyPairWhoseSecondAnswerIsLostIsSentWholeForNobody) {
  struct Pair {
    const char* name;
    ImageLayout layout;
    std::uint8_t kind;
    const char* loader;
    const char* second;
  };
  const Pair cases[] = {
      {"erase keys", ImageLayout::Image6300, 47, "1.05", "54"},
      {"flash keys", ImageLayout::ImageD680, 13, "2.00", "CC AB"},
      {"key block", ImageLayout::Image8000, 1, "1.05", "54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = SimImage(Params(c.layout, c.kind));
    SimBench bench({image}, Device(c.kind, c.layout, {}, c.loader));
    bench.Automatic(true, false);
    bench.ui.unattended = true;
    bench.ui.defaultBoxAnswer = false;  // what the automatic answers leave is No
    bench.tamper = ReplaceFirst(c.second, {});
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
    EXPECT_TRUE(bench.FlashHolds(image));
  }
}

// The loader answers the restart and leaves. When that "+" is lost, nothing tells a loader
// that left from a command that never arrived: even after a good verify the run ends with 4,
// unattended or not, and never says the update succeeded.
TEST(CycleDevice, ARestartNeverAcknowledgedEndsWith4AfterAGoodVerify) {
  for (const bool nobody : {true, false}) {
    SCOPED_TRACE(nobody ? "nobody to ask" : "a person says No");
    const Bytes image = SimImage(Params(ImageLayout::Image8000, 1));
    SimBench bench({image}, Device(1, ImageLayout::Image8000));
    bench.Automatic(true, false);
    bench.ui.unattended = nobody;
    bench.ui.defaultBoxAnswer = false;
    bench.tamper = ReplaceFirst("F4", {});
    bench.Press();
    EXPECT_TRUE(bench.FlashHolds(image));
    EXPECT_EQ(bench.ExitCode(), 4) << bench.Transcript();
    EXPECT_FALSE(bench.Has(kSuccess));
  }
}

// The option registers' reply has no check value: one reading the line damaged is read
// again, while registers that read wrong twice alike end the cycle as before.
TEST(CycleDevice, OptionRegistersReadWrongCountOnlyWhenTwoReadingsAgree) {
  struct Reading {
    const char* name;
    int times;  // readings damaged; -1: every one
    int exitCode;
  };
  const Reading cases[] = {{"damaged once", 1, 6}, {"wrong every time", -1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = SimImage(Params(ImageLayout::Image7000, 18));
    SimBench bench({image}, Device(18, ImageLayout::Image7000));
    bench.tamper = ReplaceFirst("35", {0x05, 0x2E, 0x82}, c.times);
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), c.exitCode) << bench.Transcript();
    EXPECT_EQ(bench.Has("status (0x05, 0x2E, 0x82)  ?/4/9"), c.exitCode == 3);
  }
}

TEST(CycleDevice, DefaultSettingsAreRestoredAfterTheUpdate) {
  const Bytes image = SimImage(Params(ImageLayout::Image1E000, 27, "1.09"));
  SimBench bench({image}, Device(27, ImageLayout::Image1E000));
  bench.Automatic(false, true);  // AUTODEFAULT
  bench.Press();
  EXPECT_TRUE(bench.Has("add Restoring default settings")) << bench.Transcript();
  EXPECT_EQ(bench.ui.transcript.back(), "status ok/0/0");
  EXPECT_EQ(bench.ExitCode(), 6);
  EXPECT_TRUE(bench.S().terminateApp);
  EXPECT_TRUE(bench.ui.boxes.empty());
}

TEST(CycleDevice, DefaultSettingsQuestionOnlyFromMinorVersion09) {
  for (const auto& [version, asked] : {std::pair{"1.08", false}, {"1.10", true}}) {
    SimBench bench({SimImage(Params(ImageLayout::Image1E000, 27, version))},
                   Device(27, ImageLayout::Image1E000));
    bench.ui.boxAnswers = {true, false};
    bench.Press();
    EXPECT_EQ(bench.Has("box Restore default settings ?"), asked) << version;
    EXPECT_FALSE(bench.Has("add Restoring default settings"));
    EXPECT_EQ(bench.ExitCode(), 6);
  }
}

TEST(CycleDevice, OldIspModuleGetsNewModuleFirmwareFirst) {
  // Also for a program of the module image's own layout, where module and program pages
  // carry addresses of the same form.
  for (const auto layout : {ImageLayout::Image1E000, ImageLayout::Image8000}) {
    SCOPED_TRACE(device::Info(layout).name);
    for (const std::uint8_t kind : {40, 42}) {
      const Bytes image = SimImage(Params(layout, kind));
      SimBench bench({image}, Device(kind, layout, {}, "1.08"));
      bench.Press();
      EXPECT_TRUE(bench.Has("box ISP module should be updated.  Continue ?")) << bench.Transcript();
      EXPECT_EQ(Count(bench, "add Program version in file"), 3u);
      EXPECT_EQ(Count(bench, "add Restarting"), 2u);
      EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
      EXPECT_TRUE(bench.FlashHolds(image));
      EXPECT_EQ(bench.Has(kSuccess), true);
    }
  }
}

// A module whose loader still reports the old version after its update must not pass for a
// device that holds the program: the real program was never written.
TEST(CycleDevice, ModuleUpdateThatDoesNotTakeIsNoSuccess) {
  const Bytes image = SimImage(Params(ImageLayout::Image1E000, 40));
  SimBench bench({image}, Device(40, ImageLayout::Image1E000, {}, "1.08"));
  bench.tamper = ReplaceFirst("59", {'v', '1', '.', '0', '8', 0x3D}, -1);
  bench.Press();
  EXPECT_TRUE(bench.Has("add ISP module update did not take")) << bench.Transcript();
  EXPECT_FALSE(bench.Has("status the same/4/0"));
  EXPECT_EQ(bench.ExitCode(), 3);
}

TEST(CycleDevice, OnlyTheThirdCarriedProgramReachesTheDevice) {
  const Bytes third = SimImage(Params(ImageLayout::Image10000, 9));
  SimBench bench({third, SimImage(Params(ImageLayout::Image8000, 13)),
                  SimImage(Params(ImageLayout::Image8000, 1))},
                 Device(9, ImageLayout::Image10000));
  bench.Automatic(false, false);
  bench.Press();
  EXPECT_EQ(Count(bench, "add Starting ISP mode"), 3u) << bench.Transcript();
  EXPECT_EQ(bench.S().program.programIndex, 3);
  EXPECT_EQ(bench.ExitCode(), 6);
  EXPECT_TRUE(bench.FlashHolds(third));
}

TEST(CycleDevice, IdentificationThatNeverSucceedsIsBoundedUnattended) {
  SimBench bench({SimImage(Params(ImageLayout::Image2100, 5))}, Device(5, ImageLayout::Image2100));
  bench.Automatic(true, false);
  bench.tamper = ReplaceFirst("57", Bytes(65, 0x00), -1);
  bench.Press();
  EXPECT_TRUE(bench.Has("add Device identification gave up after 20 reads")) << bench.Transcript();
  EXPECT_EQ(bench.ExitCode(), 3);
  EXPECT_TRUE(bench.S().terminateApp);
}

// An option-byte read reply, check bytes included, whose first byte says protected.
Bytes ProtectedOptionReply() {
  Bytes reply(15, 0x00);
  const auto check = device::RunningCheck(reply);
  reply.push_back(check.a);
  reply.push_back(check.b);
  return reply;
}

TEST(CycleDevice, EndlessRepeatsGiveUpUnattended) {
  struct Endless {
    const char* name;
    std::function<void(SimBench&)> arrange;
    const char* gaveUp;
    int exitCode;
  };
  const Endless cases[] = {
      {"page checks never answered", [](SimBench& b) { b.tamper = ReplaceFirst("4C", {}, -1); },
       "add Comparing gave up after 3 passes", 3},
      {"option bytes stay protected",
       [](SimBench& b) { b.tamper = ReplaceFirst("35", ProtectedOptionReply(), -1); },
       "add Option bytes gave up after 3 writes", 4},
      {"chatters for ever after a failed blank check",
       [](SimBench& b) {
         b.tamper = ReplaceFirst("95", {'-'});
         b.onTime = [&b](std::uint64_t) {
           if (b.Records("95") > 0) b.backend.Feed({0x55});
         };
       },
       "add The device did not fall silent within 30 s", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench({SimImage(Params(ImageLayout::Image2100, 5))},
                   Device(5, ImageLayout::Image2100));
    bench.Automatic(true, false);
    c.arrange(bench);
    bench.Press();
    EXPECT_TRUE(bench.Has(c.gaveUp)) << bench.Transcript();
    EXPECT_EQ(bench.ExitCode(), c.exitCode);
    EXPECT_TRUE(bench.S().terminateApp);
  }
}

// The n-th one-byte loader record the tool writes (version, header, option read, ...) gets a
// flipped bit on the line. The loader's cipher moves with the damaged byte, so only a fresh
// key brings the two sides together again.
std::function<void(Bytes&)> DamageOneByteRecord(int n) {
  return [n, seen = std::make_shared<int>(0)](Bytes& written) {
    // A resync frame is 00 00 01 00 BA; a record of length 1 is at least eight bytes.
    if (written.size() < 8 || written[0] != 0x00 || written[1] != 0x00 || written[2] != 0x01)
      return;
    if (++*seen == n) written[3] ^= 0x10;
  };
}

TEST(CycleDevice, ARepeatedReadHandsOverAFreshKeyFirst) {
  struct Damaged {
    const char* name;
    ImageLayout layout;
    std::uint8_t kind;
    int record;
  };
  const Damaged cases[] = {
      {"version read", ImageLayout::Image8000, 1, 1},
      {"header read", ImageLayout::Image2100, 5, 2},
      {"option register read", ImageLayout::Image7000, 18, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = SimImage(Params(c.layout, c.kind));
    SimBench bench({image}, Device(c.kind, c.layout));
    bench.Automatic(true, false);
    bench.onWrite = DamageOneByteRecord(c.record);
    bench.Press();
    EXPECT_EQ(std::count(bench.traceLog.begin(), bench.traceLog.end(),
                         "record with a bad check ignored"),
              1)
        << bench.Transcript();
    EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript();
    EXPECT_TRUE(bench.FlashHolds(image));
  }
}

// Unattended, an ISP entry whose bytes the line lost is tried again, as a loader command is.
TEST(CycleDevice, LostEntryIsTriedAgainOnlyForNobody) {
  struct Entry {
    const char* name;
    bool unattended;
    int retries;
    int exitCode;
  };
  const Entry cases[] = {
      {"nobody to ask", true, 3, 6},
      {"automatic answers switched off", true, 0, 3},
      {"somebody at the terminal", false, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = SimImage(Params(ImageLayout::Image8000, 1));
    SimBench bench({image}, Device(1, ImageLayout::Image8000));
    bench.Automatic(true, false);
    bench.ui.unattended = c.unattended;
    bench.ui.ending = [&bench] { return bench.S().terminateApp; };
    bench.S().bounds.unattendedRetries = c.retries;
    // The wake-up pattern and the entry string never arrive.
    bench.onWrite = [left = std::make_shared<int>(2)](Bytes& written) {
      if (*left > 0) {
        --*left;
        written.clear();
      }
    };
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), c.exitCode) << bench.Transcript();
    EXPECT_EQ(Count(bench, "add Starting ISP mode"), c.exitCode == 6 ? 2u : 1u);
    EXPECT_EQ(Count(bench, "auto Error - try again ? yes 1/3"), c.exitCode == 6 ? 1u : 0u);
    for (const auto& box : bench.ui.boxes) EXPECT_NE(box.text, "Error - try again ?");
    if (c.exitCode == 6) {
      EXPECT_TRUE(bench.FlashHolds(image));
    } else {
      EXPECT_TRUE(bench.Has("add Gave up: no answer from the device"));
    }
  }
}

// A wait for a person (here three minutes for the service functions) is not repeated: the
// person had the whole wait, and four of them would keep a line waiting for twelve minutes.
TEST(CycleDevice, AWaitForAPersonIsNotRepeated) {
  auto config = Device(2, ImageLayout::Image2100);
  config.faults.silentAfter = sim::StageTrigger{sim::Stage::Entry, 0};
  SimBench bench({SimImage(Params(ImageLayout::Image2100, 2))}, config);
  bench.Automatic(true, false);
  bench.ui.unattended = true;
  bench.ui.ending = [&bench] { return bench.S().terminateApp; };
  const auto start = bench.clock.NowMs();
  bench.Press();
  EXPECT_EQ(bench.ExitCode(), 3) << bench.Transcript();
  EXPECT_EQ(Count(bench, "add Starting ISP mode"), 1u);
  EXPECT_LT(bench.clock.NowMs() - start, 200'000u);
}

// Whatever goes wrong after the update decision, only a passed verification reports 6.
TEST(CycleDevice, OnlyAPassedVerificationReportsUpdated) {
  struct Misbehaviour {
    const char* name;
    std::function<void(SimBench&)> arrange;
    const char* gaveUp;  // the line an unattended bound writes, or nullptr
  };
  const Misbehaviour cases[] = {
      {"verify differs for ever", [](SimBench& b) { b.tamper = SpoilVerify(-1); },
       "add Programming gave up after 3 rounds"},
      {"blank check fails for ever", [](SimBench& b) { b.tamper = ReplaceFirst("95", {'-'}, -1); },
       "add Blank check gave up after 3 rounds"},
      {"restart refused", [](SimBench& b) { b.tamper = ReplaceFirst("F4", {'-'}, -1); }, nullptr},
      {"page writes refused", [](SimBench& b) { b.tamper = ReplaceFirst("23", {'-'}, -1); },
       nullptr},
      {"silent after ten pages",
       [](SimBench& b) {
         b.tamper = [n = std::make_shared<int>(0)](const auto& trace, auto& replies) {
           if (Saw(trace, "23")) ++*n;
           if (*n > 10) replies.clear();
         };
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench({SimImage(Params(ImageLayout::Image8000, 1))},
                   Device(1, ImageLayout::Image8000));
    bench.Automatic(true, false);
    bench.ui.defaultBoxAnswer = false;  // "Error - try again ?" declined
    c.arrange(bench);
    bench.Press();
    EXPECT_EQ(bench.ExitCode(), 4) << bench.Transcript();
    EXPECT_FALSE(bench.Has(kSuccess));
    if (c.gaveUp) {
      EXPECT_TRUE(bench.Has(c.gaveUp));
    }
    EXPECT_TRUE(bench.S().terminateApp);  // FULLAUTO after the loader answered
  }
}

// How an unattended action ended comes back as one value: what the station's summary and the
// JSON exit event show, with no status line read back.
TEST(CycleDevice, TheActionReturnsHowItEnded) {
  struct Case {
    const char* name;
    std::optional<sim::StageTrigger> silentAfter, unplugAt;
    bool refuseBlankCheck;
    ExitCode code;
    CycleStage stage;
    EndReason reason;
    std::string summary;
  };
  const Case cases[] = {
      {"updated", {}, {}, false, ExitCode::UpdatedAndVerified, CycleStage::Restart,
       EndReason::Completed, "Restarting: updated and verified"},
      {"silent port", sim::StageTrigger{sim::Stage::Entry, 0}, {}, false,
       ExitCode::NoUpdateDecision, CycleStage::Entry, EndReason::NoAnswer,
       "Starting ISP mode: no answer from the device"},
      {"unplugged while erasing", {}, sim::StageTrigger{sim::Stage::Erase, 1}, false,
       ExitCode::UpdateNotVerified, CycleStage::Erase, EndReason::PortLost,
       "Erasing: the port disappeared (cable unplugged or device gone)"},
      {"blank check bound", {}, {}, true, ExitCode::UpdateNotVerified, CycleStage::BlankCheck,
       EndReason::GaveUp, "Blank checking: Blank check gave up after 3 rounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Device(5, ImageLayout::Image2100);
    config.faults.silentAfter = c.silentAfter;
    config.faults.unplugAt = c.unplugAt;
    SimBench bench({SimImage(Params(ImageLayout::Image2100, 5))}, config);
    if (c.refuseBlankCheck) bench.tamper = ReplaceFirst("95", {'-'}, -1);
    bench.Automatic(true, false);
    const CycleEnd end = IprogramClick(bench.S());
    EXPECT_EQ(end.exitCode, c.code) << bench.Transcript();
    EXPECT_EQ(end.stage, c.stage);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(end.Summary(), c.summary);
    EXPECT_EQ(end.loaderReached, c.stage != CycleStage::Entry);
    EXPECT_EQ(bench.S().lastEnd.Summary(), c.summary);
  }
}

// With somebody at the device (no automatic mode), the last line still says why the action
// ended, and a port that went away is not followed by a pointless "Error - try again ?".
TEST(CycleDevice, AnInteractiveActionSaysWhyItEnded) {
  struct Case {
    const char* name;
    std::optional<sim::StageTrigger> silentAfter, unplugAt;
    ExitCode code;
    EndReason reason;
    const char* lastLine;
  };
  const Case cases[] = {
      {"silent device",
       sim::StageTrigger{sim::Stage::Entry, 0},
       {},
       ExitCode::NoUpdateDecision,
       EndReason::NoAnswer,
       "add Gave up: no answer from the device"},
      {"unplugged while programming",
       {},
       sim::StageTrigger{sim::Stage::Program, 2},
       ExitCode::UpdateNotVerified,
       EndReason::PortLost,
       "add Gave up: the port disappeared (cable unplugged or device gone)"},
      {"unplugged while erasing",
       {},
       sim::StageTrigger{sim::Stage::Erase, 1},
       ExitCode::UpdateNotVerified,
       EndReason::PortLost,
       "add Gave up: the port disappeared (cable unplugged or device gone)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Device(5, ImageLayout::Image2100);
    config.faults.silentAfter = c.silentAfter;
    config.faults.unplugAt = c.unplugAt;
    SimBench bench({SimImage(Params(ImageLayout::Image2100, 5))}, config);
    const CycleEnd end = IprogramClick(bench.S());
    EXPECT_EQ(end.exitCode, c.code) << bench.Transcript();
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(bench.ui.transcript.back(), c.lastLine) << bench.Transcript();
    for (const auto& box : bench.ui.boxes)
      EXPECT_EQ(box.text.find("Error - try again ?"), std::string::npos) << bench.Transcript();
  }
}

// Unattended, the automatic answers follow the command that keeps failing, not the image:
// six pages that each fail a whole series cost six answers, and the update still finishes.
TEST(CycleDevice, EveryFailingCommandGetsItsOwnAutomaticAnswers) {
  const Bytes image = SimImage(Params(ImageLayout::Image2100, 5));
  SimBench bench({image}, Device(5, ImageLayout::Image2100));
  bench.Automatic(true, false);
  bench.ui.unattended = true;
  // Every third page record is refused four times in a row, six pages in all.
  bench.tamper = [pages = 0, failing = 0, damaged = 0](const std::vector<std::string>& trace,
                                                       std::vector<sim::Reply>& replies) mutable {
    if (!Saw(trace, "23") || replies.empty()) return;
    if (failing == 0 && ++pages % 3 == 0 && damaged < 6) {
      ++damaged;
      failing = 4;
    }
    if (failing == 0) return;
    --failing;
    replies = {sim::Reply{{'-'}, replies.front().bitsPerSecond, 0}};
  };
  const CycleEnd end = IprogramClick(bench.S());
  EXPECT_EQ(end.exitCode, ExitCode::UpdatedAndVerified) << bench.Transcript();
  EXPECT_TRUE(bench.FlashHolds(image));
  std::size_t answers = 0;
  for (const auto& line : bench.ui.transcript)
    if (line.starts_with("auto Error - try again ?") && line.ends_with(" yes 1/3")) ++answers;
  EXPECT_EQ(answers, 6u);
  EXPECT_EQ(end.line.recordsDamaged, 6);
  EXPECT_EQ(end.line.sendingsRepeated, 6 * 4);  // three in the series, one after the answer
  EXPECT_EQ(end.line.resyncs, 6 * 3);
  EXPECT_FALSE(end.lineCause);
}

// The line damaged every ready text: its bytes came, never the text.
SimBench::Tamper DamageReadyText() {
  return [](const std::vector<std::string>&, std::vector<sim::Reply>& replies) {
    for (auto& reply : replies) {
      const std::string text(reply.bytes.begin(), reply.bytes.end());
      if (const auto at = text.find("READY"); at != std::string::npos) reply.bytes[at] ^= 0x04;
    }
  };
}

// In every blank check the line turns the third dot into "-"; the loader's dots go on.
SimBench::Tamper NakAmongDots() {
  return [](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
    if (Saw(trace, "95") && replies.size() > 3) replies[2].bytes = {'-'};
  };
}

// A line that damages most records, ready texts or blank-check answers ends the action soon
// and says the line is the cause; a device that falls silent, or refuses, is not blamed on it.
TEST(CycleDevice, AFailedActionNamesTheLineOnlyWhenTheLineDamagedItsRecords) {
  struct Case {
    const char* name;
    const char* faults;
    SimBench::Tamper tamper;
    int exitCode;
    const char* verdict;  // nullptr: the line is not the cause
    std::function<void(Bytes&)> onWrite = {};
  };
  const Case cases[] = {
      {"bytes flipped at 2e-2", "flip=0.02", {}, 0, ""},
      {"silent after page 20", "silent-after=program:20", {}, 4, nullptr},
      {"ready text damaged every time", "", DamageReadyText(), 3,
       "add Gave up: the line damaged 4 of 4 ready texts of the loader: check the cable"},
      {"silent from the start", "silent-after=entry:0", {}, 3, nullptr},
      // The loader shows its mark every time, and the start string never reaches it whole.
      {"start string damaged every time", "", {}, 3,
       "add Gave up: the line damaged 4 of 4 ready texts of the loader: check the cable",
       [](Bytes& written) {
         if (std::string(written.begin(), written.end()) == device::kStartString)
           written[3] ^= 0x01;
       }},
      {"a dot read as a refusal in every blank check", "", NakAmongDots(), 4, ""},
      {"every blank check refused", "", ReplaceFirst("95", {'-'}, -1), 4, nullptr},
      {"silent after erasing", "silent-after=erase", {}, 4, nullptr},
      // The loader takes every key hand-over, but the first page never reaches it whole.
      {"one page record damaged at every sending", "", ReplaceFirst("23 00 8A 00", {}, -1), 4,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Device(5, ImageLayout::Image2100);
    config.faults = *sim::ParseFaults(c.faults);
    config.seed = 3;
    SimBench bench({SimImage(Params(ImageLayout::Image2100, 5))}, config);
    bench.Automatic(true, false);
    bench.ui.unattended = true;
    bench.ui.defaultBoxAnswer = false;  // as nobody's
    bench.tamper = c.tamper;
    bench.onWrite = c.onWrite;
    const auto start = bench.clock.NowMs();
    const CycleEnd end = IprogramClick(bench.S());
    if (c.exitCode != 0) {
      EXPECT_EQ(static_cast<int>(end.exitCode), c.exitCode) << bench.Transcript();
    } else {
      EXPECT_TRUE(end.exitCode == ExitCode::NoUpdateDecision ||
                  end.exitCode == ExitCode::UpdateNotVerified)
          << bench.Transcript();
    }
    const bool blamed = c.verdict != nullptr;
    EXPECT_EQ(end.lineCause, blamed) << bench.Transcript();
    const std::string verdict = blamed && *c.verdict != 0 ? std::string(c.verdict)
                                                          : "add Gave up: " + LineVerdict(end.line);
    EXPECT_EQ(bench.Has(verdict), blamed) << bench.Transcript();
    // The summary gives the same cause as the last line.
    if (blamed && end.reason == EndReason::GaveUp) {
      EXPECT_EQ(end.Summary().find("one command"), std::string::npos) << end.Summary();
    }
    EXPECT_LT(bench.clock.NowMs() - start, 10u * 60 * 1000);
  }
}

// A device that falls silent in the middle of a key pair costs the pair one record, however
// often nobody's Yes hands over its first key again: it is not taken for a bad line.
TEST(CycleDevice, ADeviceSilentDuringAKeyPairIsNotTakenForTheLine) {
  auto config = Device(13, ImageLayout::ImageD680, {}, "2.00");
  config.faults = *sim::ParseFaults("silent-after=erase");
  SimBench bench({SimImage(Params(ImageLayout::ImageD680, 13))}, config);
  bench.Automatic(true, false);
  bench.ui.unattended = true;
  bench.ui.defaultBoxAnswer = false;  // as nobody's
  const CycleEnd end = IprogramClick(bench.S());
  EXPECT_EQ(end.exitCode, ExitCode::UpdateNotVerified) << bench.Transcript();
  EXPECT_FALSE(end.lineCause) << bench.Transcript();
  EXPECT_LE(end.line.recordsDamaged, 2) << bench.Transcript();
}

// A run whose automatic answers ran out says so, not that somebody stopped it.
TEST(CycleDevice, ARunEndedByTheAutomaticAnswersSaysWhichRanOut) {
  auto config = Device(5, ImageLayout::Image2100);
  config.faults = *sim::ParseFaults("silent-after=program:20");
  SimBench bench({SimImage(Params(ImageLayout::Image2100, 5))}, config);
  bench.Automatic(true, false);
  bench.ui.unattended = true;
  bench.ui.defaultBoxAnswer = false;  // as nobody's
  const CycleEnd end = IprogramClick(bench.S());
  EXPECT_EQ(end.exitCode, ExitCode::UpdateNotVerified) << bench.Transcript();
  EXPECT_EQ(end.reason, EndReason::GaveUp);
  EXPECT_EQ(end.text, "one command failed 4 series in a row: no more automatic repeats");
  EXPECT_TRUE(bench.Has("add Gave up: " + end.text)) << bench.Transcript();
  EXPECT_FALSE(end.lineCause);
}

// Unattended, the action's time bound grows with the image: on a line that damages one page
// record in three, the largest images need most of an hour in time-outs alone.
TEST(CycleDevice, TheActionsTimeBoundFollowsTheImageSize) {
  struct Size {
    ImageLayout layout;
    std::uint8_t kind;
    std::uint32_t boundMs;
  };
  const Size cases[] = {{ImageLayout::Image2100, 5, 30u * 60 * 1000},
                        {ImageLayout::Image80000, 37, 4096u * 1000}};
  for (const auto& c : cases) {
    SimBench bench({SimImage(Params(c.layout, c.kind))}, Device(c.kind, c.layout));
    EXPECT_EQ(ActionBoundMs(bench.S()), c.boundMs) << device::Info(c.layout).name;
  }
}

// Records damaged after the speed increase: unattended, the action is made once more at the
// entry speed, as "&Slow mode" would; somebody at the terminal is asked as always instead.
TEST(CycleDevice, ALineThatFailsAtTheHigherSpeedIsTriedAgainInSlowMode) {
  for (const bool unattended : {true, false}) {
    SCOPED_TRACE(unattended ? "nobody" : "somebody");
    const Bytes image = SimImage(Params(ImageLayout::Image1E000, 27));
    SimBench bench({image}, Device(27, ImageLayout::Image1E000, {}, "1.06"));
    bench.Automatic(true, false);
    bench.ui.unattended = unattended;
    bench.ui.defaultBoxAnswer = false;  // "Error - try again ?" declined
    // At the raised speed every record and key hand-over arrives with a byte spoilt.
    bench.onWrite = [&bench](Bytes& written) {
      if (bench.backend.Bps() == 57600 && written.size() >= 8) written[4] ^= 0x21;
    };
    const CycleEnd end = IprogramClick(bench.S());
    const char* slowLine =
        "add The line damages records at the higher speed: trying again in Slow mode";
    EXPECT_EQ(bench.Has(slowLine), unattended) << bench.Transcript();
    EXPECT_EQ(Count(bench, "add Increase RS speed"), 1u);
    EXPECT_EQ(end.exitCode, unattended ? ExitCode::UpdatedAndVerified : ExitCode::NoUpdateDecision);
    EXPECT_EQ(bench.FlashHolds(image), unattended);
    EXPECT_FALSE(bench.S().options.slow);  // the port dialog's tick is the user's
  }
}

// Where the device's program sits in the chain changes nothing of how the action on it ends:
// the programs passed over before it spend none of its automatic answers, leave none of their
// line counts to it, and are never taken for a person's No. Each row is a line that damages
// records, seeded; the one-program tool gives the answers every position must give.
TEST(CycleDevice, ThePlaceOfTheDevicesProgramInTheChainChangesNothingOfItsEnd) {
  struct Line {
    const char* faults;
    std::uint64_t seed;
  };
  const Line lines[] = {{"", 1},
                        {"flip=0.02", 3},
                        {"drop=0.005,flip=0.005", 7},
                        {"drop=0.01,flip=0.01", 7},
                        {"drop=0.02", 11}};
  const Bytes mine = SimImage(Params(ImageLayout::Image2100, 5));
  const Bytes others[] = {SimImage(Params(ImageLayout::Image8000, 1)),
                          SimImage(Params(ImageLayout::ImageD680, 13))};
  // The chain is listed last program first, as the bench takes it.
  const std::vector<std::vector<Bytes>> chains = {{mine},
                                                  {others[1], others[0], mine},
                                                  {others[1], mine, others[0]},
                                                  {mine, others[1], others[0]}};
  for (const auto& line : lines) {
    SCOPED_TRACE(line.faults);
    std::optional<CycleEnd> alone;
    for (std::size_t c = 0; c < chains.size(); ++c) {
      SCOPED_TRACE(c == 0 ? "alone" : "program " + std::to_string(c) + " of 3");
      auto config = Device(5, ImageLayout::Image2100);
      config.faults = *sim::ParseFaults(line.faults);
      config.seed = line.seed;
      SimBench bench(chains[c], config);
      bench.Automatic(true, false);
      bench.ui.unattended = true;
      bench.ui.defaultBoxAnswer = false;  // as nobody's
      bench.ui.ending = [&bench] { return bench.S().terminateApp; };
      // The entries of the programs passed over never reach the device, so that its seeded
      // faults fall on the same bytes in every position.
      bench.onWrite = [&bench](Bytes& written) {
        if (bench.S().program.hardwareKind != 5) written.clear();
      };
      const CycleEnd end = IprogramClick(bench.S());
      const auto yes = std::count_if(bench.ui.transcript.begin(), bench.ui.transcript.end(),
                                     [](const std::string& l) {
                                       return l.starts_with("auto Error - try again ?") &&
                                              l.find(" yes ") != std::string::npos;
                                     });
      EXPECT_FALSE(bench.Has("box Error - try again ?")) << bench.Transcript();
      EXPECT_EQ(yes, end.retriesUsed);
      EXPECT_EQ(bench.S().program.programIndex, c == 0 ? 1 : c);
      if (!alone) {
        alone = end;
        continue;
      }
      EXPECT_EQ(end.reason, alone->reason) << bench.Transcript();
      EXPECT_EQ(end.lineCause, alone->lineCause) << bench.Transcript();
      EXPECT_EQ(end.exitCode, alone->exitCode) << bench.Transcript();
      EXPECT_EQ(end.loaderReached, alone->loaderReached) << bench.Transcript();
      EXPECT_EQ(end.retriesUsed, alone->retriesUsed) << bench.Transcript();
      // The entries of the programs passed over are not counted against the line; the
      // device's own records differ only where the link's key put other bytes under a fault.
      EXPECT_EQ(end.line.readyTexts, alone->line.readyTexts) << bench.Transcript();
      EXPECT_EQ(end.line.readyTextsDamaged, alone->line.readyTextsDamaged);
      if (*line.faults == 0) {
        EXPECT_EQ(end.line, alone->line) << bench.Transcript();
      }
    }
  }
}

}  // namespace
}  // namespace isp::cycle::test
