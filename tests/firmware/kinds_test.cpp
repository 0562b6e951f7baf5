// The hardware kind catalogue.
#include "firmware/kinds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cycle/loading.h"
#include "device/kind_sets.h"
#include "firmware/program.h"

namespace isp::firmware {
namespace {

// The layouts the firmware tests build images for.
using namespace device;
using cycle::ChooseDeviceRequest;

// 37 + 3 + 60 + 2 rows make 102. The codes are compared as a sequence, so a row that is missing,
// repeated or out of order fails, not just a wrong count.
TEST(Kinds, HundredAndTwoRowsInCodeOrder) {
  const auto kinds = Kinds();
  ASSERT_EQ(kinds.size(), 102u);
  std::vector<int> expected;
  for (int c = 1; c <= 37; ++c) expected.push_back(c);
  for (int c = 40; c <= 42; ++c) expected.push_back(c);
  for (int c = 44; c <= 103; ++c) expected.push_back(c);
  expected.push_back(254);
  expected.push_back(255);
  std::vector<int> codes;
  for (const auto& row : kinds) codes.push_back(row.kind);
  EXPECT_EQ(codes, expected);
}

// Help and error texts name the kinds from the catalogue's ranges.
TEST(Kinds, RangesReadAsText) {
  // Consecutive codes collapse into ranges, and the argument is the word put before the last item.
  EXPECT_EQ(CatalogueKindsText("or"), "1 to 37, 40 to 42, 44 to 103, 254 or 255");
  EXPECT_EQ(CatalogueKindsText("and"), "1 to 37, 40 to 42, 44 to 103, 254 and 255");
}

TEST(Kinds, CaptionOf58IsThatOfKind1AndTheKindStays) {
  // HardwareKindName takes the kind by reference and may change it, so it needs variables rather
  // than literals. For 58 it borrows the caption of kind 1 but must leave the code alone.
  std::uint8_t kind = 58;
  std::uint8_t one = 1;
  EXPECT_EQ(HardwareKindName(kind), HardwareKindName(one));
  EXPECT_EQ(HardwareKindName(kind), "LCD keypad 1");
  EXPECT_EQ(kind, 58);
  EXPECT_EQ(FindKind(58)->name, "LCD keypad 58 (W78E365)");
}

TEST(Kinds, UndefinedKindsGiveQuestionMarksAndBecomeZero) {
  // The codes on the edges of each gap, and one inside the largest.
  for (int code : {0, 38, 39, 43, 104, 200, 253}) {
    std::uint8_t kind = static_cast<std::uint8_t>(code);
    EXPECT_EQ(HardwareKindName(kind), "???") << code;
    EXPECT_EQ(kind, 0) << code;
    // Looks up `code`, because `kind` has been set to 0 by the call above.
    EXPECT_EQ(FindKind(static_cast<std::uint8_t>(code)), nullptr);
  }
}

TEST(Kinds, OtherDevices) {
  std::uint8_t kind = 254;
  EXPECT_EQ(HardwareKindName(kind), "Other 24MHz device");
  kind = 255;
  EXPECT_EQ(HardwareKindName(kind), "Other 12MHz device");
  EXPECT_EQ(kind, 255);
}

TEST(Kinds, ReceiverCards59And60ReadLike14And15) {
  // Two pairs of kinds share a list text, so the text alone does not identify a row; its code
  // does.
  EXPECT_EQ(FindKind(59)->listText, FindKind(14)->listText);
  EXPECT_EQ(FindKind(60)->listText, FindKind(15)->listText);
  EXPECT_EQ(FindKind(59)->caption, "Receiver card 14");
  EXPECT_EQ(FindKind(60)->caption, "Receiver card 15");
  EXPECT_EQ(FindKind(59)->name, "Receiver card 59");
  // Every other list text is its name.
  for (const auto& row : Kinds()) {
    if (row.kind != 59 && row.kind != 60) {
      EXPECT_EQ(row.listText, row.name) << int(row.kind);
    }
  }
}

TEST(Kinds, TransmitterModulesDifferOnlyInTheirChipNote) {
  // Both kinds show the same caption, so in the program list only the chip note tells them apart.
  EXPECT_EQ(FindKind(67)->caption, FindKind(89)->caption);
  EXPECT_EQ(FindKind(67)->caption, "Transmitter module 67");
  EXPECT_EQ(ChipNote(67), " (STM8S105)");
  EXPECT_EQ(ChipNote(89), " (STM8S103)");
}

TEST(Kinds, ChipNotesOfEightKinds) {
  // Collecting the notes of the whole catalogue also catches a note on a kind that should have
  // none. ChipNote gives an empty text for undefined kinds such as 0 and 43.
  std::map<int, std::string_view> notes;
  for (const auto& row : Kinds())
    if (!row.chipNote.empty()) notes[row.kind] = row.chipNote;
  const std::map<int, std::string_view> expected = {
      {36, " (W78E365)"}, {56, " (W78E365)"},  {57, " (W78E365)"}, {58, " (W78E365)"},
      {61, " (W78E365)"}, {67, " (STM8S105)"}, {86, " (W78E365)"}, {89, " (STM8S103)"}};
  EXPECT_EQ(notes, expected);
  EXPECT_EQ(ChipNote(0), "");
  EXPECT_EQ(ChipNote(43), "");
}

TEST(Kinds, CaptionsThatDifferFromTheName) {
  // The same whole-catalogue comparison for captions: a row whose caption departs from its name
  // must be entered here. The eight kinds with a chip note are among them, and 59, 60 and 93
  // besides.
  std::map<int, std::string_view> captions;
  for (const auto& row : Kinds())
    if (row.caption != row.name) captions[row.kind] = row.caption;
  const std::map<int, std::string_view> expected = {
      {36, "GSM module 25 (GM47)"},   {56, "LCD keypad 19"},         {57, "Synoptic board 6"},
      {58, "LCD keypad 1"},           {59, "Receiver card 14"},      {60, "Receiver card 15"},
      {61, "GSM module 27 (SIM300)"}, {67, "Transmitter module 67"}, {86, "Telephone module 24"},
      {89, "Transmitter module 67"},  {93, "LCD keypad 21"}};
  EXPECT_EQ(captions, expected);
}

TEST(Kinds, SomeNames) {
  EXPECT_EQ(FindKind(1)->name, "LCD keypad 1");
  EXPECT_EQ(FindKind(40)->name, "GSM module 40 (SIM300)");
  EXPECT_EQ(FindKind(4)->name, "Panel board 4 (revisions 1 to 3)");
  EXPECT_EQ(FindKind(99)->name, "Wireless Ethernet/GSM module 99");
  EXPECT_EQ(FindKind(103)->name, "Keypad 103");
}

TEST(DeviceList, HundredAndTwoLinesEachCarryingItsCode) {
  const auto request = ChooseDeviceRequest();
  EXPECT_EQ(request.caption, "Choose device");
  EXPECT_EQ(request.info, "Unknown program in file. Please choose device to continue.");
  // The dialog sorts the lines by text, so a line's position says nothing about its kind; `number`
  // carries the code.
  EXPECT_TRUE(request.sorted);
  EXPECT_FALSE(request.preselected);
  ASSERT_EQ(request.items.size(), 102u);
  // A multiset, because two texts occur twice: 102 lines hold only 100 different texts.
  std::multiset<std::string> texts;
  for (const auto& item : request.items) {
    texts.insert(item.text);
    EXPECT_EQ(FindKind(static_cast<std::uint8_t>(item.number))->listText, item.text);
  }
  EXPECT_EQ(texts.count("Receiver card 14"), 2u);
  EXPECT_EQ(texts.count("Receiver card 15"), 2u);
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 100u);
}

}  // namespace
}  // namespace isp::firmware
