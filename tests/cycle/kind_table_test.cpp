// The kind rows against facts known apart from the table. The device simulator reads the same
// rows, so it cannot catch a wrong row; these cases are written by hand from the devices'
// documented behaviour.
#include "device/kind_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "device/kind_sets.h"

namespace isp::device {
namespace {

std::set<int> KindsWhere(bool (*has)(const KindRow&)) {
  std::set<int> kinds;
  for (const auto& row : kKinds)
    if (has(row)) kinds.insert(row.kind);
  return kinds;
}

// Each flag or look-up that the cycle and the link ask, with the kinds it must hold for.
TEST(KindTable, FlagsHoldForTheirKindsOnly) {
  struct Case {
    const char* what;
    bool (*has)(const KindRow&);
    std::set<int> kinds;
  };
  const Case cases[] = {
      {"hex frames", [](const KindRow& r) { return r.Uses<HexFrameParams>(); }, {24, 86}},
      {"relay envelopes", [](const KindRow& r) { return r.relayChannel != 0; }, {94, 95, 99}},
      {"random pair", [](const KindRow& r) { return r.randomPair; }, {6, 57}},
      {"extra erase", [](const KindRow& r) { return r.extraErase; }, {49, 92}},
      {"pause after restart",
       [](const KindRow& r) { return r.pauseAfterRestart; },
       {21, 22, 23, 52}},
      {"default settings",
       [](const KindRow& r) { return r.defaultSettings; },
       {12, 25, 26, 27, 28, 29, 30, 33, 34, 36, 37, 40, 41, 42, 61}},
      {"every page", [](const KindRow& r) { return r.everyPage; }, {37}},
      {"verify with C", [](const KindRow& r) { return r.verifyWithC; }, {37}},
      {"speed set-up",
       [](const KindRow& r) { return r.speedSetup.has_value(); },
       {21, 49, 52, 90, 92}},
      {"speed increase",
       [](const KindRow& r) { return r.speedIncrease.has_value(); },
       {1, 58, 2, 11, 45, 7, 12, 25, 26, 27, 28, 29, 30, 33, 34, 36, 37, 40, 41, 42, 61}},
      {"service prompt",
       [](const KindRow& r) { return !r.servicePrompt.empty(); },
       {2, 45, 4, 44, 51, 53, 54, 55, 95}},
      {"power off and on",
       [](const KindRow& r) { return r.powerCycle; },
       {53, 54, 55, 63, 64, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78,
        79, 80, 81, 82, 83, 84, 85, 88, 89, 90, 91, 93, 94, 95, 97, 101}},
  };
  for (const Case& c : cases) EXPECT_EQ(KindsWhere(c.has), c.kinds) << c.what;
}

TEST(KindTable, RowsCarryTheFactsTheCycleUses) {
  // Kind 99: a module behind a relay, channel 2, multi-speed entry at 115200 with 0x9A0E.
  const KindRow& relay = RowOf(99);
  ASSERT_TRUE(relay.Uses<RelayParams>());
  EXPECT_EQ(relay.relayChannel, 0x02);
  EXPECT_EQ(relay.entryString.size(), 16u);
  EXPECT_EQ(relay.Get<RelayParams>().multiSpeed.steps[0].code, kBaud115200);
  EXPECT_EQ(relay.Get<RelayParams>().multiSpeed.steps[0].word, 0x9A0E);
  EXPECT_EQ(relay.Get<RelayParams>().control.size(), 1u);
  EXPECT_EQ(relay.Get<RelayParams>().restartControl.size(), 2u);
  EXPECT_TRUE(relay.directOption);
  EXPECT_EQ(RelayChannelOf(94), 0x01);
  EXPECT_EQ(RelayChannelOf(95), 0x03);

  // Kind 21: 6400 bps set-up with 0x3A 0x00 0x4E, then baud code 18.
  ASSERT_TRUE(RowOf(21).speedSetup);
  EXPECT_EQ(RowOf(21).speedSetup->line, "Setting up RS 6400 bps");
  EXPECT_EQ(RowOf(21).speedSetup->speed.arg0, 0x00);
  EXPECT_EQ(RowOf(21).speedSetup->speed.arg1, 0x4E);
  EXPECT_EQ(RowOf(21).speedSetup->baudCode, 18);
  EXPECT_EQ(RowOf(90).speedSetup->line, "Setting up RS 115200 bps");
  EXPECT_EQ(RowOf(90).speedSetup->baudCode, 1);

  // Speed increase: 1 to 0xFFF6 at 38400, 7 to 0xFFD9 at 9600, 37 to 0xDD0F at 57600.
  EXPECT_EQ(RowOf(1).speedIncrease->speedWord, 0xFFF6);
  EXPECT_EQ(RowOf(1).speedIncrease->baudCode, 3);
  EXPECT_EQ(RowOf(7).speedIncrease->speedWord, 0xFFD9);
  EXPECT_EQ(RowOf(7).speedIncrease->baudCode, 12);
  EXPECT_EQ(RowOf(37).speedIncrease->speedWord, 0xDD0F);
  EXPECT_EQ(RowOf(37).speedIncrease->baudCode, 2);

  // Prompts of the service-function kinds.
  EXPECT_EQ(RowOf(45).servicePrompt,
            "Enter service mode and run service functions  11, 12, 13, 15  in this order");
  EXPECT_EQ(RowOf(44).servicePrompt, "Enter service mode and run service function 244");
  EXPECT_EQ(RowOf(51).servicePrompt, "Power off and next power on the device");
  EXPECT_TRUE(RowOf(44).Get<ServiceFunctionParams>().openEndedWithRestart);
  EXPECT_FALSE(RowOf(45).Get<ServiceFunctionParams>().openEndedWithRestart);

  // Kinds 6 and 57 differ in one letter of their entry strings.
  const auto six = EntryStringOf(6), fiftySeven = EntryStringOf(57);
  ASSERT_EQ(six.size(), 16u);
  ASSERT_EQ(fiftySeven.size(), 16u);
  int differing = 0;
  for (std::size_t i = 0; i < six.size(); ++i) differing += six[i] != fiftySeven[i];
  EXPECT_EQ(differing, 1);

  // Compatibility: 14 takes 15's program, not the reverse; 44 and 45 have their own rules.
  EXPECT_EQ(RowOf(14).takesProgramOf, 15);
  EXPECT_EQ(RowOf(15).takesProgramOf, 0);
  EXPECT_TRUE(RowOf(44).generationLetter);
  EXPECT_TRUE(RowOf(45).noChecksumMix);

  // The "$" lines that restore a module's default settings.
  EXPECT_EQ(kDefaultSettingsLines.greeting, "$029D\r\n");
  EXPECT_EQ(kDefaultSettingsLines.greetingAnswer, "$8295\r\n");
  EXPECT_EQ(kDefaultSettingsLines.restore, "$0FFF009D\r\n");
}

TEST(KindTable, UndefinedKindsHaveNoRowAndNoFlags) {
  for (int kind : {0, 38, 39, 43, 104, 253}) {
    EXPECT_EQ(FindKind(static_cast<std::uint8_t>(kind)), nullptr) << kind;
    const KindRow& row = RowOf(static_cast<std::uint8_t>(kind));
    EXPECT_TRUE(row.name.empty() && row.relayChannel == 0 && !row.defaultSettings) << kind;
  }
  EXPECT_FALSE(HexFramed(0));
  EXPECT_TRUE(UsbEntryMessageOf(0).empty());
  EXPECT_EQ(kCatalogueKindCount, 102u);
}

}  // namespace
}  // namespace isp::device
