/*
 * Checks the text side of the status display without drawing anything: lines of characters with an
 * attribute each, the window title, and the colours the attributes stand for. Add starts a line,
 * and Status and Progress then change the last one, so they need an Add before them. Lines count
 * from 1, while the attributes of a line are indexed from 0.
 */
#include "components/status_grid.h"

#include <gtest/gtest.h>

#include <string>

namespace isp::components {
namespace {

// Both columns count from 1 and are included. The values are joined without a separator, so an
// attribute of 10 takes two characters of the result.
std::string Attributes(const StatusLine& line, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += std::to_string(line.attributes[i - 1]);
  return out;
}

class StatusGridTest : public ::testing::Test {
 protected:
  StatusGrid grid{"ISP"};
  void SetUp() override { grid.Clear(80, 13); }
};

TEST_F(StatusGridTest, OutcomeIsRightAlignedAfterTwoSpaces) {
  grid.Add("Comparing");
  ASSERT_TRUE(grid.Status("ok", 4, 0));
  const StatusLine& line = grid.Line(1);
  // 9 characters of text, 69 spaces and 2 of outcome fill the 80 columns.
  EXPECT_EQ(line.text, "Comparing" + std::string(69, ' ') + "ok");
  EXPECT_EQ(Attributes(line, 1, 80), std::string(80, '0'));
}

TEST_F(StatusGridTest, LongerOutcomeWidensItsFieldAndColoursItsLeadingSpaces) {
  grid.Add("Erasing");
  grid.Status("error", 4, 9);
  const StatusLine& line = grid.Line(1);
  EXPECT_EQ(line.text.substr(73), "  error");
  // "error" does not fit the width of 4, so the field grows to 7, its two spaces included. Column
  // 73 keeps 0 and columns 74 to 80 get 9.
  EXPECT_EQ(Attributes(line, 73, 80), "09999999");
  // A wide field keeps the outcome right-aligned inside it.
  grid.Add("Verifying");
  grid.Status("ok", 6, 10);
  EXPECT_EQ(grid.Line(2).text.substr(74), "    ok");
  // Column 74 gives the first 0; the six columns of the field give "10" each.
  EXPECT_EQ(Attributes(grid.Line(2), 74, 80), "0101010101010");
}

TEST_F(StatusGridTest, OutcomeOfAWholeLineGetsNoLeadingSpaces) {
  grid.Add("Programming");
  // 90 characters are cut to the 80 columns and cover the stage text as well.
  grid.Status(std::string(90, 'x'), 4, 1);
  EXPECT_EQ(grid.Line(1).text, std::string(80, 'x'));
  EXPECT_EQ(Attributes(grid.Line(1), 1, 3), "111");
}

TEST_F(StatusGridTest, CallsOnAnEmptyPanelAreIgnored) {
  EXPECT_FALSE(grid.Status("ok", 4, 0));
  EXPECT_FALSE(grid.Progress(50, 100, 1).has_value());
  EXPECT_EQ(grid.LineCount(), 0);
  EXPECT_EQ(grid.Title(), "ISP");
}

TEST_F(StatusGridTest, FourteenthLineScrollsTheFirstOut) {
  for (int i = 1; i <= 13; ++i) grid.Add("line " + std::to_string(i));
  grid.Status("ok", 4, 9);
  EXPECT_EQ(grid.LineCount(), 13);
  grid.Add("line 14");
  EXPECT_EQ(grid.LineCount(), 13);
  EXPECT_TRUE(grid.Line(1).text.starts_with("line 2 "));
  // The outcome and its attributes move up with their line.
  EXPECT_TRUE(grid.Line(12).text.starts_with("line 13 "));
  EXPECT_TRUE(grid.Line(12).text.ends_with("  ok"));
  EXPECT_EQ(grid.Line(12).attributes[79], 9);
  EXPECT_TRUE(grid.Line(13).text.starts_with("line 14 "));
  EXPECT_EQ(grid.Line(13).attributes[79], 0);
}

TEST_F(StatusGridTest, LongStageTextIsCutOnThePanelButNotInTheTitle) {
  const std::string text(100, 'a');
  grid.Add(text);
  EXPECT_EQ(grid.Line(1).text, std::string(80, 'a'));
  EXPECT_EQ(grid.Title(), "ISP - " + text);
}

TEST_F(StatusGridTest, TitleEndsBeforeTheColon) {
  grid.Add("Program version in hardware: 1.05");
  EXPECT_TRUE(grid.Line(1).text.starts_with("Program version in hardware: 1.05  "));
  EXPECT_EQ(grid.Title(), "ISP - Program version in hardware");
  grid.Status("ok", 4, 0);
  EXPECT_EQ(grid.Title(), "ISP");
  grid.Add("Erasing");
  // Without a colon the title takes the whole padded line: 7 characters and 73 spaces.
  EXPECT_EQ(grid.Title(), "ISP - Erasing" + std::string(73, ' '));
}

TEST_F(StatusGridTest, PercentagesAreClampedAndDrawnOncePerStep) {
  struct Case {
    std::int32_t position, total;
    int percent;
  };
  // 1 of 3 rounds down to 33, -3 of 10 is raised to 0, and 150 of 100 is held at 100. With a total
  // of 0 the position 5 comes out as 5 percent, and two negative values give a positive share.
  for (const Case& c : {Case{50, 100, 50}, Case{5, 0, 5}, Case{-3, 10, 0}, Case{150, 100, 100},
                        Case{1, 3, 33}, Case{-5, -10, 50}}) {
    // A new line for each case, because a line remembers the percentage it last showed.
    grid.Add("Programming");
    EXPECT_EQ(grid.Progress(c.position, c.total, 1), c.percent) << c.position << "/" << c.total;
    const std::string s = std::to_string(c.percent) + "%";
    EXPECT_EQ(grid.Line(grid.LineCount()).text.substr(80 - s.size()), s);
  }
  grid.Add("Verifying");
  EXPECT_EQ(grid.Progress(50, 100, 1), 50);
  EXPECT_FALSE(grid.Progress(50, 100, 1).has_value());
  // The last argument is the smallest change worth drawing: from 50, 54 is only 4 further, while
  // 55 reaches the step of 5.
  EXPECT_FALSE(grid.Progress(54, 100, 5).has_value());
  EXPECT_EQ(grid.Progress(55, 100, 5), 55);
  // The percentage moves to the front and its three columns are left out of the line: 9 characters
  // and 68 spaces make 77.
  EXPECT_EQ(grid.Title(), "ISP - 55% - Verifying" + std::string(68, ' '));
  // The outcome replaces the percentage; a new line starts counting afresh.
  grid.Status("ok", 4, 0);
  // The third space shows that nothing of "55%" is left in front of the outcome.
  EXPECT_TRUE(grid.Line(grid.LineCount()).text.ends_with("   ok"));
  grid.Add("Restarting");
  EXPECT_EQ(grid.Progress(0, 100, 1), 0);
}

TEST_F(StatusGridTest, ClearCapsTheGridAndEmptiesEveryLine) {
  grid.Add("Erasing");
  grid.Clear(300, 400);
  EXPECT_EQ(grid.Columns(), 255);
  EXPECT_EQ(grid.Rows(), 256);
  EXPECT_EQ(grid.LineCount(), 0);
  EXPECT_TRUE(grid.Line(1).text.empty());
}

TEST(StatusPaletteTest, LightFacesGetDarkerStatusColours) {
  const Rgb black{0, 0, 0};
  const StatusPalette grey = StatusPalette::From({192, 192, 192}, black);
  EXPECT_EQ(grey.red, (Rgb{255, 0, 0}));
  EXPECT_EQ(grey.shade, (Rgb{168, 168, 168}));
  const StatusPalette light = StatusPalette::From({240, 240, 240}, {16, 32, 8});
  EXPECT_EQ(light.green, (Rgb{0, 208, 0}));
  // Each part is (7 * face + text) / 8: for red, (7 * 240 + 16) / 8 = 212.
  EXPECT_EQ(light.shade, (Rgb{212, 214, 211}));
  // Plain characters take the button text; colour bits mix parts; bold alone is plain.
  EXPECT_EQ(light.CharColor(0), (Rgb{16, 32, 8}));
  EXPECT_EQ(light.CharColor(8), (Rgb{16, 32, 8}));
  // 9 is the bold bit 8 plus 1 for red, and 10 is 8 plus 2 for green. 3 joins red and green, and 7
  // has all three parts, each at the 208 used on this light face.
  EXPECT_EQ(light.CharColor(9), (Rgb{208, 0, 0}));
  EXPECT_EQ(light.CharColor(10), (Rgb{0, 208, 0}));
  EXPECT_EQ(light.CharColor(3), (Rgb{208, 208, 0}));
  EXPECT_EQ(light.CharColor(7), (Rgb{208, 208, 208}));
}

}  // namespace
}  // namespace isp::components
