/*
 * Feeds JudgeVersions pairs of device and file identities and compares the verdict it returns with
 * one written by hand. Each row is judged on its own, so the order of the rows carries no meaning.
 * Besides the identities, a row supplies the loader version and the two clock flags, which change
 * the verdict only for some combinations of identity forms. The four verdict flags are not
 * exclusive: an identity pair may raise a conflict and still count as older and different.
 */
#include "cycle/version_rules.h"

#include <gtest/gtest.h>

namespace isp::cycle {
namespace {

using firmware::IdentityForm;
using firmware::ProgramIdentity;
constexpr auto C = IdentityForm::ByChecksum;
constexpr auto H = IdentityForm::ByHeader;
constexpr auto N = IdentityForm::NotIdentified;

// Rows are filled by position, so the order of these fields is part of the table. Swapping the two
// identities or the two clock values would still compile and would silently turn a rule around.
struct Case {
  const char* what;
  ProgramIdentity device, file;
  // The loader version matters where a checksum device meets a header file: with "105" the file
  // 1.04 against the device's 1.05 gives fileOlder alone, with "106" the same pair gives differs
  // alone.
  const char* loader;
  std::uint8_t deviceClock, fileClock;
  VersionVerdict verdict;  // conflict, cardUpgrade, fileOlder, differs
};

// Rules that depend on direction appear both ways round: kind 14 given a file for 15 is a card
// upgrade without conflict, while 15 given a file for 14 is a conflict.
TEST(JudgeVersions, RulesOverTheIdentityForms) {
  const Case cases[] = {
      {"same header text",
       {7, H, "1.05 2026-03-01 panel"},
       {7, H, "1.05 2026-03-01 panel"},
       "106",
       1,
       1,
       {false, false, false, false}},
      {"older header",
       {7, H, "1.05 2026-03-01"},
       {7, H, "1.04 2026-01-01"},
       "106",
       1,
       1,
       {false, false, true, true}},
      {"newer header",
       {7, H, "1.04 2026-01-01"},
       {7, H, "1.05 2026-03-01"},
       "106",
       1,
       1,
       {false, false, false, true}},
      // Only the version and date (15 characters) decide "older"; the description only "differs".
      {"same version other text",
       {7, H, "1.05 2026-03-01 b"},
       {7, H, "1.05 2026-03-01 a"},
       "106",
       1,
       1,
       {false, false, false, true}},
      {"other kind",
       {3, H, "1.00 2026-01-01"},
       {5, H, "1.00 2026-01-01"},
       "106",
       1,
       1,
       {true, false, false, false}},
      {"unknown device kind",
       {0, H, "1.00 2026-01-01"},
       {5, H, "1.00 2026-01-01"},
       "106",
       1,
       1,
       {false, false, false, false}},
      {"card upgrade",
       {14, H, "1.00 2026-01-01"},
       {15, H, "1.00 2026-01-01"},
       "106",
       1,
       1,
       {false, true, false, false}},
      {"card downgrade",
       {15, H, "1.00 2026-01-01"},
       {14, H, "1.00 2026-01-01"},
       "106",
       1,
       1,
       {true, false, false, false}},
      {"checksum clocks differ",
       {9, C, "1.02"},
       {9, C, "1.02"},
       "105",
       1,
       0,
       {true, false, false, false}},
      {"checksum older", {9, C, "1.03"}, {9, C, "1.02"}, "105", 1, 1, {false, false, true, true}},
      {"checksum same", {9, C, "1.02"}, {9, C, "1.02"}, "105", 0, 0, {false, false, false, false}},
      {"board generation differs",
       {44, C, "A1.00"},
       {44, H, "B1.00 2026-01-01"},
       "105",
       1,
       1,
       {true, false, false, false}},
      {"board generation agrees",
       {44, C, "A1.00"},
       {44, H, "A1.00 2026-01-01"},
       "105",
       1,
       1,
       {false, false, false, false}},
      {"no checksum mix",
       {45, H, "1.00 2026-01-01"},
       {45, C, "1.00"},
       "106",
       1,
       1,
       {true, false, true, true}},
      {"header device, checksum file",
       {7, H, "1.00 2026-01-01"},
       {7, C, "1.09"},
       "106",
       1,
       1,
       {false, false, true, true}},
      {"checksum device, header file, old loader",
       {7, C, "1.05"},
       {7, H, "1.04 2026-01-01"},
       "105",
       1,
       1,
       {false, false, true, false}},
      {"checksum device, header file, new loader",
       {7, C, "1.05"},
       {7, H, "1.04 2026-01-01"},
       "106",
       1,
       1,
       {false, false, false, true}},
      {"device not identified",
       {7, N, "unknown"},
       {7, H, "1.00 2026-01-01"},
       "106",
       1,
       1,
       {false, false, false, false}},
  };
  for (const Case& c : cases) {
    // Named initializers tie each column to its input, so device and file cannot be exchanged here
    // unnoticed.
    const VersionVerdict v = JudgeVersions({.device = c.device,
                                            .file = c.file,
                                            .loaderVersion = c.loader,
                                            .deviceClock24MHz = c.deviceClock,
                                            .fileClock24MHz = c.fileClock});
    // EXPECT rather than ASSERT lets the remaining flags and rows run after a mismatch, and the
    // row's text tells which rule failed.
    EXPECT_EQ(v.conflict, c.verdict.conflict) << c.what;
    EXPECT_EQ(v.cardUpgrade, c.verdict.cardUpgrade) << c.what;
    EXPECT_EQ(v.fileOlder, c.verdict.fileOlder) << c.what;
    EXPECT_EQ(v.differs, c.verdict.differs) << c.what;
  }
}

}  // namespace
}  // namespace isp::cycle
