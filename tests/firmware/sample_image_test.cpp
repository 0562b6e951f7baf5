// The sample images the project makes for ZANTOR, the demo and the tests.
#include "firmware/sample_image.h"

#include <gtest/gtest.h>

#include "tests/firmware/test_support.h"

namespace isp::firmware {
namespace {

using test::Bytes;

TEST(SampleImage, EveryLayoutHasItsSizeHeaderAndTable) {
  for (const auto& info : kLayouts) {
    SCOPED_TRACE(std::string(info.name));
    const Bytes image = test::SampleImage(info.layout, 61, "sample", 4, 7);
    ASSERT_EQ(image.size(), info.imageSize);
    ProgramIdentity identity;
    std::uint8_t language = 0;
    ParseProgramHeader(std::span<const std::uint8_t>(image).subspan(info.headerOffset, 64),
                       identity, language);
    EXPECT_EQ(identity.form, IdentityForm::ByHeader);
    EXPECT_EQ(identity.kind, 61);
    // Some code pages are erased, others are not.
    const auto page = [&](std::size_t p) {
      return std::span<const std::uint8_t>(image).subspan(p * kPageSize, kPageSize);
    };
    const auto erased = [&](std::size_t p) {
      return std::all_of(page(p).begin(), page(p).end(), [](auto b) { return b == 0xFF; });
    };
    EXPECT_FALSE(erased(info.firstPage + 1));
    EXPECT_TRUE(erased(info.pages - 2));
    if (info.optionBase != 0) {
      for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(image[info.optionBase + k], 0x00);
    }
    if (info.check == PageCheck::Table) {
      for (std::size_t p = 0; p < info.pages; ++p) {
        const std::uint32_t entry =
            image[info.tableOffset + 4 * p] | image[info.tableOffset + 4 * p + 1] << 8 |
            image[info.tableOffset + 4 * p + 2] << 16 |
            static_cast<std::uint32_t>(image[info.tableOffset + 4 * p + 3]) << 24;
        ASSERT_EQ(entry, SamplePageCheckEntry(page(p))) << p;
      }
    }
  }
}

TEST(SampleImage, PageCheckIsCrc32) {
  const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(SamplePageCheckEntry(text), 0xCBF43926u);  // the CRC-32 check value
}

TEST(SampleImage, SeedDecidesTheCode) {
  HeaderFields fields;
  EXPECT_EQ(MakeSampleImage(ImageLayout::Image8000, fields, 3),
            MakeSampleImage(ImageLayout::Image8000, fields, 3));
  EXPECT_NE(MakeSampleImage(ImageLayout::Image8000, fields, 3),
            MakeSampleImage(ImageLayout::Image8000, fields, 4));
}

TEST(SampleImage, ClassicLayoutsHaveAnErasedSecondaryHeader) {
  const Bytes image = test::SampleImage(ImageLayout::Image10000, 1);
  EXPECT_TRUE(std::all_of(image.end() - 192, image.end() - 64, [](auto b) { return b == 0xFF; }));
}

TEST(SampleOptions, AcceptAndRefuse) {
  SampleOptions options;
  bool known = false;
  std::string error;
  EXPECT_TRUE(ApplySampleOption("--kind", "40", options, known, error));
  EXPECT_TRUE(known);
  EXPECT_EQ(options.fields.kind, 40);
  EXPECT_TRUE(ApplySampleOption("--version", "2.15", options, known, error));
  EXPECT_EQ(options.fields.version, "2.15");
  EXPECT_TRUE(ApplySampleOption("--seed", "4000000000", options, known, error));
  EXPECT_EQ(options.seed, 4000000000u);
  EXPECT_TRUE(ApplySampleOption("--colour", "red", options, known, error));
  EXPECT_FALSE(known);
  EXPECT_FALSE(ApplySampleOption("--kind", "256", options, known, error));
  EXPECT_NE(error.find("0 to 255"), std::string::npos);
  EXPECT_FALSE(ApplySampleOption("--version", "1.5", options, known, error));
  EXPECT_FALSE(ApplySampleOption("--date", "2026-1-1", options, known, error));
  EXPECT_FALSE(ApplySampleOption("--format", "5", options, known, error));
  EXPECT_FALSE(ApplySampleOption("--language", "21", options, known, error));
  EXPECT_FALSE(ApplySampleOption("--description", std::string(33, 'x'), options, known, error));
}

}  // namespace
}  // namespace isp::firmware
