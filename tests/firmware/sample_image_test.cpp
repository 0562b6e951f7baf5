// The sample images the project makes for ZANTOR, the simulator, the demo and the tests.
#include "firmware/sample_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/page_check.h"

namespace isp::firmware {
namespace {

// The layouts the firmware tests build images for.
using namespace device;

using Bytes = std::vector<std::uint8_t>;

// An empty span also counts as erased, because all_of is true when there is nothing to test.
bool Erased(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0xFF; });
}

TEST(PageCheck, IsCrc32) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(TablePageCheck(digits), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_NE(TablePageCheck(Bytes(128, 0xFF)), TablePageCheck(Bytes(128, 0xFE)));
}

// The parameter is the layout, so the test body below runs once for each layout that the
// instantiation further down supplies.
class SampleImage : public ::testing::TestWithParam<ImageLayout> {};

TEST_P(SampleImage, HeaderOptionsTableAndErasedPages) {
  const auto layout = GetParam();
  const auto& info = Info(layout);
  SampleImageParams p;
  p.layout = layout;
  p.kind = 27;
  p.version = "2.09";
  p.description = "Panel english";
  // Seven different values, none of them 0xFF, so a shifted, reordered or unwritten copy in the
  // image fails the comparison below.
  p.optionBytes = {1, 2, 3, 4, 5, 6, 7};
  const auto image = MakeSampleImage(p);
  ASSERT_TRUE(image);
  // Stops the test on a wrong size, because the offsets taken from info below index straight into
  // the image.
  ASSERT_EQ(image->size(), info.imageSize);

  // The header must read the same at both places. id and language are declared inside the loop, so
  // the second pass cannot succeed on values left by the first.
  for (const std::uint32_t at : {info.headerOffset, DeviceHeaderOffset(layout)}) {
    ProgramIdentity id;
    std::uint8_t language = 0;
    ParseProgramHeader(std::span(*image).subspan(at, 64), id, language);
    EXPECT_EQ(id.form, IdentityForm::ByHeader);
    EXPECT_EQ(id.kind, 27);
    // Four characters of version, a space and ten of date make 15; the text after them is left
    // unchecked. The test sets no date, so this is the one an image gets by default.
    EXPECT_EQ(id.text.substr(0, 15), "2.09 2026-01-01");
    EXPECT_EQ(language, 1);
  }
  // Classic layouts: the secondary header is erased, so the main header alone identifies them.
  if (info.classic) {
    // Covers the bytes from size - 192 up to size - 64; the last 64 bytes are not looked at.
    EXPECT_TRUE(Erased(std::span(*image).last(192).first(128)));
  }
  if (info.optionBase != 0) {
    EXPECT_TRUE(
        std::equal(p.optionBytes.begin(), p.optionBytes.end(), image->begin() + info.optionBase));
  }
  std::uint32_t erased = 0;
  for (std::uint32_t page = 0; page < info.pages; ++page) {
    const auto bytes = PageBytes(*image, page);
    // Counted before the continue below, so layouts without a check table get their erased pages
    // counted too. Pages before firstPage are not counted, though their table entries are still
    // compared.
    if (page >= info.firstPage) erased += Erased(bytes);
    if (info.check != PageCheck::Table) continue;
    const std::uint32_t crc = TablePageCheck(bytes);
    // Each page owns four bytes of the table, so page 3 starts at tableOffset + 12. A check of
    // 0xCBF43926 would be stored as 26 39 F4 CB.
    for (int i = 0; i < 4; ++i)  // lowest byte first
      ASSERT_EQ((*image)[info.tableOffset + 4 * page + i],
                static_cast<std::uint8_t>(crc >> (8 * i)));
  }
  EXPECT_GT(erased, 0u);
  // With the line above, this demands a mix from firstPage on: at least one erased page and at
  // least one with content.
  EXPECT_LT(erased, info.pages - info.firstPage);
  // The seed decides the code: the same seed makes the same image, another one another.
  EXPECT_EQ(*MakeSampleImage(p), *image);
  p.seed = 2;
  EXPECT_NE(*MakeSampleImage(p), *image);
}

// The list is built from kLayouts, so a layout added there is tested without a change here. Its
// name becomes the test's suffix, which googletest requires to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllLayouts, SampleImage, ::testing::ValuesIn([] {
                           std::vector<ImageLayout> all;
                           for (const auto& info : kLayouts) all.push_back(info.layout);
                           return all;
                         }()),
                         [](const auto& info) { return std::string(Info(info.param).name); });

TEST(SampleImageFormat0, ChecksumIdentificationAndItsLimits) {
  SampleImageParams p;
  p.layout = ImageLayout::Image10000;
  p.format = 0;
  p.version = "1.00";
  p.clock24MHz = true;
  const auto image = MakeSampleImage(p);
  ASSERT_TRUE(image);
  ProgramIdentity id;
  std::uint8_t language = 0, clock = 0;
  const auto sum = IdentityChecksum(std::span(*image).last(128));
  // The 64 bytes at size - 192 end where the 128 summed bytes begin, so the two ranges do not
  // overlap.
  IdentifyProgram(std::span(*image).subspan(image->size() - 192, 64), sum, id, language, clock);
  EXPECT_EQ(id.form, IdentityForm::ByChecksum);
  EXPECT_EQ(id.text, "1.00 24MHz");

  std::string error;
  // format is still 0, so both refusals concern that format: first for the layout, then, on the
  // layout the message names, for the version.
  p.layout = ImageLayout::Image6300;
  EXPECT_FALSE(MakeSampleImage(p, &error));
  EXPECT_NE(error.find("Image8000"), std::string::npos);
  p.layout = ImageLayout::Image8000;
  p.version = "3.33";
  EXPECT_FALSE(MakeSampleImage(p, &error));
}

TEST(SampleOptions, AcceptAndRefuse) {
  SampleImageParams params;
  bool known = false;
  std::string error;
  EXPECT_TRUE(ApplySampleOption("--kind", "40", params, known, error));
  EXPECT_TRUE(known);
  EXPECT_EQ(params.kind, 40);
  EXPECT_TRUE(ApplySampleOption("--version", "2.15", params, known, error));
  EXPECT_EQ(params.version, "2.15");
  EXPECT_TRUE(ApplySampleOption("--seed", "4000000000", params, known, error));
  // Above 2147483647, so a parser going through a signed 32-bit number would fail here.
  EXPECT_EQ(params.seed, 4000000000u);
  EXPECT_TRUE(ApplySampleOption("--format", "0", params, known, error));
  EXPECT_EQ(params.format, 0);
  EXPECT_TRUE(ApplySampleOption("--clock", "12", params, known, error));
  EXPECT_FALSE(params.clock24MHz);
  EXPECT_TRUE(ApplySampleOption("--options", "00112233445566", params, known, error));
  EXPECT_EQ(params.optionBytes,
            (std::array<std::uint8_t, 7>{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  // An unknown name is not an error: the call returns true and reports it through known, which
  // must go back to false after the calls above.
  EXPECT_TRUE(ApplySampleOption("--colour", "red", params, known, error));
  EXPECT_FALSE(known);
  // One more than a byte holds; plain narrowing would turn it into kind 0.
  EXPECT_FALSE(ApplySampleOption("--kind", "256", params, known, error));
  EXPECT_NE(error.find("0 to 255"), std::string::npos);
  EXPECT_FALSE(ApplySampleOption("--version", "1.5", params, known, error));
  EXPECT_FALSE(ApplySampleOption("--date", "2026-1-1", params, known, error));
  EXPECT_FALSE(ApplySampleOption("--format", "5", params, known, error));
  EXPECT_FALSE(ApplySampleOption("--language", "21", params, known, error));
  EXPECT_FALSE(ApplySampleOption("--description", std::string(33, 'x'), params, known, error));
  EXPECT_FALSE(ApplySampleOption("--clock", "16", params, known, error));
  EXPECT_FALSE(ApplySampleOption("--options", "001122", params, known, error));
  // The length is right, 14 characters for seven bytes, so only the check of the digits can refuse
  // it.
  EXPECT_FALSE(ApplySampleOption("--options", "0011223344556x", params, known, error));
  // This is 2 to the power 64, one past the largest 64-bit value; a parser that wrapped would
  // accept it as 0.
  EXPECT_FALSE(ApplySampleOption("--seed", "18446744073709551616", params, known, error));
}

}  // namespace
}  // namespace isp::firmware
