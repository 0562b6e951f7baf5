#include "cli/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace isp::cli {
namespace {

struct Options {
  bool quiet = false;
  bool loud = false;
  std::string file;
  int count = 0;
  std::string colour;
  std::vector<std::string> words;
};

bool TakeFile(Options& o, std::string_view v) {
  o.file = std::string(v);
  return true;
}

bool TakeCount(Options& o, std::string_view v) {
  if (v.size() != 1 || v[0] < '0' || v[0] > '9') return false;
  o.count = v[0] - '0';
  return true;
}

std::string TakeColour(Options& o, std::string_view name, std::string_view v) {
  if (v != "red" && v != "blue") return "no colour " + std::string(v) + " for " + std::string(name);
  o.colour = std::string(v);
  return {};
}

std::string TakeWord(Options& o, std::string_view word) {
  if (word == "stray") return "unexpected argument stray";
  o.words.emplace_back(word);
  return {};
}

constexpr OptionRow<Options> kRows[] = {
    {.name = "--quiet", .flag = &Options::quiet, .help = "say nothing"},
    {.name = "--loud", .set = [](Options& o) { o.loud = true; }, .help = "say everything"},
    {.name = "-o", .valueName = "FILE", .take = TakeFile, .wants = "a file name"},
    {.name = "--count",
     .valueName = "N",
     .take = TakeCount,
     .wants = "a digit",
     .help = "count to N, one by one, slowly and carefully, so that nobody is lost on the way",
     .windowsHelp = "count to N"},
    {.name = "--colour",
     .valueName = "C",
     .takeOrRefuse = TakeColour,
     .wants = "a colour",
     .help = "red or blue",
     .posixOnly = true},
};
static_assert(RowsAreWellFormed<Options>(kRows, "-"));
// A switch with a value's rule, or a value without one, is no row.
constexpr OptionRow<Options> kSwitchWithTake[] = {
    {.name = "--quiet", .flag = &Options::quiet, .take = TakeFile}};
constexpr OptionRow<Options> kValueWithoutRule[] = {
    {.name = "--file", .valueName = "FILE", .take = TakeFile}};
constexpr OptionRow<Options> kNotAnOption[] = {{.name = "quiet", .flag = &Options::quiet}};
static_assert(!RowsAreWellFormed<Options>(kSwitchWithTake));
static_assert(!RowsAreWellFormed<Options>(kValueWithoutRule));
static_assert(!RowsAreWellFormed<Options>(kNotAnOption));

constexpr CommandLine<Options> kLine{.rows = kRows, .optionPrefix = "-", .positional = TakeWord};

struct Parsed {
  Options options;
  std::string error;
};

Parsed Parse(const std::vector<std::string>& arguments, const CommandLine<Options>& line = kLine) {
  Parsed parsed;
  parsed.error = ParseOptions(line, arguments, parsed.options);
  return parsed;
}

TEST(OptionTable, TakesValuesInBothSpellings) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-o", "out.bin", "--count", "7", "--colour", "red"},
        std::vector<std::string>{"-o=out.bin", "--count=7", "--colour=red"}}) {
    const Parsed p = Parse(arguments);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.options.file, "out.bin");
    EXPECT_EQ(p.options.count, 7);
    EXPECT_EQ(p.options.colour, "red");
  }
  // After "=" everything is the value, another "=" and an empty value included.
  EXPECT_EQ(Parse({"-o=a=b"}).options.file, "a=b");
  const Parsed empty = Parse({"-o="});
  EXPECT_EQ(empty.error, "");
  EXPECT_EQ(empty.options.file, "");
}

TEST(OptionTable, SwitchesAndWordsInAnyOrder) {
  const Parsed p = Parse({"one", "--quiet", "-o", "f", "two", "--loud", "-", "three"});
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.options.quiet);
  EXPECT_TRUE(p.options.loud);
  EXPECT_EQ(p.options.file, "f");
  // "-" alone is a word, not an option.
  EXPECT_EQ(p.options.words, (std::vector<std::string>{"one", "two", "-", "three"}));
}

// Every refusal names the option and what is wrong, in one form.
TEST(OptionTable, RefusalsNameTheOptionAndTheReason) {
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--frob"}, "unknown option --frob"},
      {{"--frob=1"}, "unknown option --frob"},
      {{"-x", "3"}, "unknown option -x"},
      {{"-o"}, "-o needs a file name, got nothing"},
      // An option after an option is no value: the first lacks one.
      {{"-o", "--quiet"}, "-o needs a file name, got nothing"},
      {{"--count", "x"}, "--count needs a digit, got \"x\""},
      {{"--count="}, "--count needs a digit, got \"\""},
      {{"--quiet=yes"}, "--quiet takes no value, got \"yes\""},
      {{"--colour", "green"}, "no colour green for --colour"},
      {{"stray"}, "unexpected argument stray"},
      // The first problem is the one told.
      {{"--count", "x", "--frob"}, "--count needs a digit, got \"x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.arguments).error, c.error);
  // Read past the problem: the switch after it is known.
  EXPECT_TRUE(Parse({"--frob", "--quiet"}).options.quiet);
  // Without a taker of words, every word is unexpected.
  const CommandLine<Options> noWords{.rows = kRows, .optionPrefix = "-"};
  EXPECT_EQ(Parse({"word"}, noWords).error, "unexpected argument word");
}

TEST(OptionTable, PrefixDecidesWhatIsAnOption) {
  // With "--", a single dash is a word ("-5", a negative number or a port) and "--" is an
  // unknown option.
  const CommandLine<Options> doubleDash{.rows = kRows, .positional = TakeWord};
  const Parsed p = Parse({"-5", "--count", "3"}, doubleDash);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.words, std::vector<std::string>{"-5"});
  EXPECT_EQ(Parse({"--"}, doubleDash).error, "unknown option --");
}

TEST(OptionTable, HelpFromTheRows) {
  std::string text;
  AppendOptionsHelp<Options>(text, kRows, {.width = 40, .indent = 14});
  EXPECT_EQ(text,
            "  --quiet     say nothing\n"
            "  --loud      say everything\n"
            "  --count N   count to N, one by one,\n"
            "              slowly and carefully, so\n"
            "              that nobody is lost on the\n"
            "              way\n"
            "  --colour C  red or blue\n");
  text.clear();
  AppendOptionsHelp<Options>(text, kRows, {.width = 40, .indent = 14, .windows = true});
  EXPECT_EQ(text,
            "  --quiet     say nothing\n"
            "  --loud      say everything\n"
            "  --count N   count to N\n");
  // A name longer than the indent keeps one space before its paragraph.
  text.clear();
  AppendOptionHelp(text, "--a-very-long-name", "VALUE", "text", {.width = 40, .indent = 10});
  EXPECT_EQ(text, "  --a-very-long-name VALUE text\n");
}

}  // namespace
}  // namespace isp::cli
