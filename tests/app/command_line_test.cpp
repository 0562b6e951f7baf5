/*
 * Pins down how the words of a command line become a decision on how the tool starts.
 * SplitArguments takes the double-dash options out of the words and leaves deviceArguments;
 * PlanStart reads those as a port and a mode word and fills a StartPlan. The tests are tables of
 * input and expected result, share no state and use EXPECT checks, so one failing row does not
 * hide the next. OptionTable ties two tests together: one counts its rows with a value against the
 * cases written here, the other looks for its rows in the help text.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace isp::app {
namespace {

// The whole text has to be used up: leading spaces, at most one sign, an optional hexadecimal
// prefix, then digits. "  -$10" skips two spaces, takes the minus, reads 10 in hexadecimal as 16
// and gives -16. Only spaces are skipped and only in front, so "\t3" and "3 " are refused.
TEST(ConvertInteger, AcceptsThePlatformForms) {
  struct Case {
    const char* text;
    // An empty optional means refused, which keeps bad text apart from a real 0.
    std::optional<std::int32_t> value;
  };
  // The two number bases have different limits. Decimal stops at the signed range, so 2147483648
  // is refused, while hexadecimal may fill 32 bits and wrap: $FFFFFFFF is -1 and only the ninth
  // digit in $100000000 is too much. Leading zeros do not mean octal.
  const Case cases[] = {
      {"3", 3},
      {"  3", 3},
      {"+3", 3},
      {"-3", -3},
      {"$A", 10},
      {"xA", 10},
      {"X1f", 31},
      {"0x100", 256},
      {"0X101", 257},
      {"  -$10", -16},
      {"007", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},  // hexadecimal reads all 32 bits
      {"", std::nullopt},
      {" ", std::nullopt},
      {"3 ", std::nullopt},
      {"COM3", std::nullopt},
      {"3a", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"-", std::nullopt},
      {"1e2", std::nullopt},
      {"\t3", std::nullopt},
      {"$G", std::nullopt},
      {"+-3", std::nullopt},
      {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},
      {"3.0", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make blanks in a failing text visible.
    EXPECT_EQ(ConvertInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

// Expected plan for one command line. The argument count is not a field, because it must equal the
// number of words given even when they are refused.
struct PlanCase {
  std::vector<std::string> arguments;
  // False stands for the interactive start; those rows also expect an empty port name and no mode,
  // so nothing of a refused command line is kept.
  bool programAtOnce;
  std::string portName;
  // The full words switch on autoMode as well as fullAutoMode, and the ones ending in DEFAULT add
  // defaultSettingsMode. FullAutoDefault therefore sets all three.
  bool autoMode, fullAutoMode, defaultSettingsMode;
};

// A number from 1 to 256 becomes a COM name, in any form ConvertInteger reads: "$A" is 10 and
// gives COM10. A path with a slash is kept as typed, but "COM3" is refused. Mode words ignore case
// and must match exactly. One bad word discards the rest: "3" with "AUTOMATIC" does not even keep
// COM3.
TEST(PlanStart, DecidesHowTheToolStarts) {
  const PlanCase cases[] = {
      {{}, false, "", false, false, false},
      {{"3"}, true, "COM3", false, false, false},
      {{"3", "fullauto"}, true, "COM3", true, true, false},
      {{"3", "Auto"}, true, "COM3", true, false, false},
      {{"3", "AUTODEFAULT"}, true, "COM3", true, false, true},
      {{"3", "FullAutoDefault"}, true, "COM3", true, true, true},
      {{"$A", "AUTO"}, true, "COM10", true, false, false},
      {{"256", "AUTO"}, true, "COM256", true, false, false},
      {{"0x0F"}, true, "COM15", false, false, false},
      {{"/dev/ttyUSB0", "FULLAUTO"}, true, "/dev/ttyUSB0", true, true, false},
      {{"./pty-link"}, true, "./pty-link", false, false, false},
      // Everything below falls back to an interactive start.
      {{"0", "AUTO"}, false, "", false, false, false},
      {{"257", "AUTO"}, false, "", false, false, false},
      {{"-3", "AUTO"}, false, "", false, false, false},
      {{"COM3", "AUTO"}, false, "", false, false, false},
      {{"3", "AUTO "}, false, "", false, false, false},
      {{"3", "AUTOMATIC"}, false, "", false, false, false},
      {{"3", "AUTO", "extra"}, false, "", false, false, false},
      {{"3", ""}, false, "", false, false, false},
      {{"AUTO"}, false, "", false, false, false},
      {{"RST"}, false, "", false, false, false},
  };
  for (const PlanCase& c : cases) {
    const StartPlan plan = PlanStart(c.arguments);
    std::string shown;
    // Brackets show empty words and trailing blanks: {"3", ""} prints as [3][].
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(plan.programAtOnce, c.programAtOnce) << shown;
    EXPECT_EQ(plan.portName, c.portName) << shown;
    EXPECT_EQ(plan.autoMode, c.autoMode) << shown;
    EXPECT_EQ(plan.fullAutoMode, c.fullAutoMode) << shown;
    EXPECT_EQ(plan.defaultSettingsMode, c.defaultSettingsMode) << shown;
    // Holds for the refused rows too: "3", "AUTO", "extra" still counts 3.
    EXPECT_EQ(plan.argumentCount, c.arguments.size()) << shown;
  }
}

// The word has to stand alone and match in full, though in any case. With a second word, or with a
// blank behind it, neither flag is set.
TEST(PlanStart, ServiceArgumentsAreASingleRstOrOverwrite) {
  struct Case {
    std::vector<std::string> arguments;
    // RST sets both flags, OVERWRITE only the service one, so code that looks at serviceArgument
    // alone sees both words.
    bool rst, service;
  };
  const Case cases[] = {
      {{"RST"}, true, true},        {{"rst"}, true, true},
      {{"overwrite"}, false, true}, {{"OverWrite"}, false, true},
      {{"RST", "3"}, false, false}, {{"OVERWRITE", "x"}, false, false},
      {{"RST "}, false, false},     {{"3"}, false, false},
  };
  for (const Case& c : cases) {
    const StartPlan plan = PlanStart(c.arguments);
    // Reading the first word needs at least one argument in each row; a row with an empty list
    // would break here.
    EXPECT_EQ(plan.rstArgument, c.rst) << c.arguments[0];
    EXPECT_EQ(plan.serviceArgument, c.service) << c.arguments[0];
  }
}

// The flag follows the accepted plan, not the bare keyword. Port 0 and a third word both make
// PlanStart fall back to an interactive start, and FULLAUTO then no longer counts.
TEST(PlanStart, NothingLoadedEndsOnlyWithAPortAndAFullKeyword) {
  EXPECT_TRUE(PlanStart(std::vector<std::string>{"3", "FULLAUTO"}).endWhenNothingLoaded);
  EXPECT_TRUE(PlanStart(std::vector<std::string>{"3", "fullautodefault"}).endWhenNothingLoaded);
  EXPECT_FALSE(PlanStart(std::vector<std::string>{"3", "AUTO"}).endWhenNothingLoaded);
  EXPECT_FALSE(PlanStart(std::vector<std::string>{"0", "FULLAUTO"}).endWhenNothingLoaded);
  EXPECT_FALSE(PlanStart(std::vector<std::string>{"3", "FULLAUTO", "x"}).endWhenNothingLoaded);
}

TEST(SplitArguments, TakesFrontEndOptionsOutAnywhere) {
  const std::vector<std::string_view> arguments = {"--console", "3", "--json", "FULLAUTO",
                                                   "--list"};
  const FrontEndOptions options = SplitArguments(arguments);
  EXPECT_TRUE(options.console);
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.list);
  EXPECT_FALSE(options.help);
  EXPECT_FALSE(options.version);
  // What is left keeps its order, which PlanStart depends on: port first, mode second.
  EXPECT_EQ(options.deviceArguments, (std::vector<std::string>{"3", "FULLAUTO"}));

  // A word with one dash is a device argument; one with two names an option or is an error.
  const std::vector<std::string_view> other = {"--CONSOLE", "-h", "--version"};
  // Option names are compared with their case, unlike the mode words, so --CONSOLE is unknown. An
  // error does not end the reading: --version behind it is still taken.
  const FrontEndOptions rest = SplitArguments(other);
  EXPECT_TRUE(rest.version);
  EXPECT_EQ(rest.error, "unknown option --CONSOLE");
  EXPECT_EQ(rest.deviceArguments, (std::vector<std::string>{"-h"}));
}

// The count runs from 0 to 100 and is 3 when not given. A refused value leaves that 3 in place and
// sets the error. Only plain decimal is read here: "0x5" is refused although ConvertInteger knows
// that prefix.
TEST(SplitArguments, RetriesTakeTheNextArgument) {
  struct Case {
    std::vector<std::string_view> arguments;
    int retries;
    bool error;
  };
  const Case cases[] = {
      {{"3", "FULLAUTO"}, 3, false},           {{"--retries", "0", "3", "FULLAUTO"}, 0, false},
      {{"3", "--retries", "100"}, 100, false}, {{"--retries", "101"}, 3, true},
      {{"--retries", "-1"}, 3, true},          {{"--retries", "0x5"}, 3, true},
      {{"--retries", "FULLAUTO"}, 3, true},    {{"--retries"}, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    const FrontEndOptions options = SplitArguments(c.arguments);
    EXPECT_EQ(options.retries, c.retries);
    EXPECT_EQ(!options.error.empty(), c.error);
  }
  // The value is used up with its option. If the 5 stayed behind, it would be the first device
  // argument and be read as the port.
  const std::vector<std::string_view> taken = {"--retries", "5", "3", "AUTO"};
  EXPECT_EQ(SplitArguments(taken).deviceArguments, (std::vector<std::string>{"3", "AUTO"}));
}

// Each option with a value, in both forms, wherever it stands; the port and the mode after
// it are still read as such.
TEST(SplitArguments, EveryOptionTakesItsValueInBothForms) {
  // The options land in fields of different types, so each case brings its own check instead of an
  // expected value.
  struct Case {
    std::string_view name;
    std::string_view value;
    std::function<bool(const FrontEndOptions&)> taken;
    // Set for the options that are an error without --records; the loop adds that word for them.
    bool listing = false;  // goes with --records
  };
  const Case cases[] = {
      {"--program", "2", [](const FrontEndOptions& o) { return o.program == 2; }},
      {"--kind", "99", [](const FrontEndOptions& o) { return o.kind == 99; }},
      {"--log", "run.log", [](const FrontEndOptions& o) { return o.logFile == "run.log"; }},
      {"--gang", "3,4", [](const FrontEndOptions& o) { return o.gang == "3,4"; }},
      {"--retries", "5", [](const FrontEndOptions& o) { return o.retries == 5; }},
      {"--record", "none", [](const FrontEndOptions& o) { return o.record == "none"; }},
      {"--station", "line-2", [](const FrontEndOptions& o) { return o.station == "line-2"; }},
      {"--since", "2026-12-01", [](const FrontEndOptions& o) { return o.since == "2026-12-01"; },
       true},
      {"--until", "2026-12-16T08:00",
       [](const FrontEndOptions& o) { return o.until == "2026-12-16T08:00"; }, true},
      {"--port", "COM3", [](const FrontEndOptions& o) { return o.port == "COM3"; }, true},
      {"--result", "4", [](const FrontEndOptions& o) { return o.result == 4; }, true},
  };
  std::size_t withValue = 0;
  // Adds one for each table row that takes a value. A new option of that kind fails this test
  // until it gets a case above. Only the numbers are compared, not the names.
  for (const OptionRow& row : OptionTable()) withValue += row.take != nullptr;
  EXPECT_EQ(withValue, std::size(cases)) << "an option with a value has no case here";

  for (const Case& c : cases) {
    // The forms below hold views into this string, so it has to outlive them.
    const std::string joined = std::string(c.name) + "=" + std::string(c.value);
    // Value as its own word, value joined with "=", and the joined form after the port and the
    // mode.
    std::vector<std::vector<std::string_view>> forms = {
        {c.name, c.value, "/dev/ttyUSB0", "FULLAUTO"},
        {joined, "/dev/ttyUSB0", "FULLAUTO"},
        {"/dev/ttyUSB0", "FULLAUTO", joined},
    };
    for (auto& form : forms) {
      // Added at the end, so the listing options come before the word they depend on and must be
      // accepted all the same.
      if (c.listing) form.push_back("--records");
      const FrontEndOptions options = SplitArguments(form);
      SCOPED_TRACE(form[0]);
      EXPECT_EQ(options.error, "");
      EXPECT_TRUE(c.taken(options));
      // Shows that no value leaks into the device words: with --port COM3 the plan still names
      // /dev/ttyUSB0.
      const StartPlan plan = PlanStart(options.deviceArguments);
      EXPECT_EQ(plan.portName, "/dev/ttyUSB0");
      EXPECT_TRUE(plan.programAtOnce && plan.fullAutoMode);
    }
  }
}

// Everything that cannot be used is one error, naming the option and what it needs.
TEST(SplitArguments, OneErrorFormForWhatCannotBeUsed) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
  };
  // The messages are compared in full, so a change of wording has to be made here too. A missing
  // value reads "got nothing", an empty one after "=" reads got "". For an unknown option only the
  // name is told: --frob=1 is reported as --frob.
  const Case cases[] = {
      {{"--frob", "3"}, "unknown option --frob"},
      {{"--frob=1"}, "unknown option --frob"},
      {{"--"}, "unknown option --"},
      {{"--console=yes"}, "--console takes no value, got \"yes\""},
      {{"--retries"}, "--retries needs a number from 0 to 100, got nothing"},
      {{"--retries=101"}, "--retries needs a number from 0 to 100, got \"101\""},
      {{"--retries="}, "--retries needs a number from 0 to 100, got \"\""},
      {{"--program", "0"},
       "--program needs a program number from 1 to 65535 (see isp --list), "
       "got \"0\""},
      // The next option is not taken for the missing value.
      {{"--log", "--console"}, "--log needs the name of a file to write the log to, got nothing"},
      {{"--gang="}, "--gang needs a comma-separated list of up to 256 ports, got \"\""},
      // The first one is told.
      {{"--program=x", "--frob"},
       "--program needs a program number from 1 to 65535 (see isp "
       "--list), got \"x\""},
      {{"--records", "--since", "16.12.2026"},
       "--since needs a date, YYYY-MM-DD, got \"16.12.2026\""},
      // Days that are not in the calendar.
      {{"--records", "--since", "2026-13-45"},
       "--since needs a date, YYYY-MM-DD, got \"2026-13-45\""},
      {{"--records", "--until", "2026-02-29"},
       "--until needs a date, YYYY-MM-DD, got \"2026-02-29\""},
      {{"--records", "--until", "2026-04-31T08:00"},
       "--until needs a date, YYYY-MM-DD, got \"2026-04-31T08:00\""},
      {{"--records", "--result", "7"}, "--result needs an exit code from 0 to 6, got \"7\""},
      {{"--summary"}, "--summary, --csv, --since, --until, --port and --result go with --records"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitArguments(c.arguments).error, c.error) << c.arguments[0];
}

// With --records, wherever it stands, --program is any part of a caption.
TEST(SplitArguments, ProgramIsTextWhenListing) {
  // "Panel v1" is no program number and would be an error without --records. That word comes last
  // here, so the meaning of --program cannot be settled from the words before it.
  const std::vector<std::string_view> arguments = {"--program", "Panel v1", "--records"};
  const FrontEndOptions options = SplitArguments(arguments);
  EXPECT_EQ(options.error, "");
  EXPECT_EQ(options.programText, "Panel v1");
  EXPECT_FALSE(options.program);
}

// The help names every option of the table in the words of the platform it runs on.
TEST(HelpText, ListsTheTableForEachPlatform) {
  // The platform is an argument, so both texts are checked on whichever system runs the test.
  const std::string posix = HelpText(HelpPlatform::Posix);
  const std::string windows = HelpText(HelpPlatform::Windows);
  for (const OptionRow& row : OptionTable()) {
    // The closing blank keeps a name from matching the start of a longer one, as --record would in
    // --records.
    const std::string shown = "  " + std::string(row.name) +
                              (row.valueName.empty() ? "" : " " + std::string(row.valueName)) + " ";
    EXPECT_NE(posix.find(shown), std::string::npos) << row.name;
    // Compares two truth values, so a POSIX-only option that shows up in the Windows text fails
    // just like a missing one.
    EXPECT_EQ(windows.find(shown) != std::string::npos, !row.posixOnly) << row.name;
  }
  for (const std::string_view posixOnly : {"DISPLAY", "WAYLAND", "device path", "--gang"}) {
    EXPECT_NE(posix.find(posixOnly), std::string::npos) << posixOnly;
    EXPECT_EQ(windows.find(posixOnly), std::string::npos) << posixOnly;
  }
  for (const std::string* text : {&posix, &windows}) {
    std::size_t from = 0;
    // Walks from newline to newline; end - from is the length without the newline, at most 88.
    // Text behind the last newline is not measured.
    for (std::size_t end; (end = text->find('\n', from)) != std::string::npos; from = end + 1)
      EXPECT_LE(end - from, 88u) << text->substr(from, end - from);
  }
}

}  // namespace
}  // namespace isp::app

namespace isp::app {
namespace {

TEST(DisplayAvailable, AnyDisplayOrNamedPlatformOpensTheWindow) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool available;
  };
  // The type is spelled out in each element because a range-for cannot deduce it from nested
  // braces.
  for (const Case& c :
       {Case{nullptr, nullptr, nullptr, false}, Case{"", "", "", false},
        Case{":0", nullptr, nullptr, true}, Case{nullptr, "wayland-0", nullptr, true},
        Case{nullptr, nullptr, "offscreen", true}}) {
    // Stands in for the environment. A name other than the two display variables gets the platform
    // value, so the name of the third variable is not checked. Null and empty both count as not
    // set.
    const bool available = DisplayAvailable([&](const char* name) -> const char* {
      const std::string_view n(name);
      return n == "DISPLAY" ? c.display : n == "WAYLAND_DISPLAY" ? c.wayland : c.platform;
    });
    EXPECT_EQ(available, c.available)
        << (c.display ? c.display : "-") << " " << (c.platform ? c.platform : "-");
  }
}

}  // namespace
}  // namespace isp::app
