/*
 * Turns the words of a command line into typed options and a plan for how the tool starts.
 * SplitArguments runs the words through the option table, whose Take functions check a value and
 * store it in FrontEndOptions, and gathers the remaining words as device arguments. PlanStart, or
 * PlanGang for a --gang run, derives a StartPlan from those, and IgnoredArguments then compares
 * the two to word what the start leaves unused. HelpText prints from the same table, so an option
 * is parsed and described by one row. ConvertInteger is the number reader shared by option values
 * and port arguments.
 */
#include "app/command_line.h"

#include <algorithm>
#include <limits>

#include "device/text.h"

namespace isp::app {

namespace {

// A number for a run; with --records (known before any option is taken) any part of a caption.
bool TakeProgram(FrontEndOptions& options, std::string_view value) {
  if (value.empty()) return false;
  // The text is kept before the number is judged, because a record listing filters by it: "blue"
  // is usable with --records and an error without.
  options.programText = std::string(value);
  const auto number = ConvertInteger(value);
  // Cleared first so that a repeated option leaves no number behind: "7" followed by "blue" ends
  // with no program number. Hexadecimal passes as well, so "$10" selects program 16.
  options.program.reset();
  if (number && *number >= 1 && *number <= 0xFFFF) options.program = *number;
  // A run needs a number in range, so 0 and 70000 are refused here unless records are being
  // listed.
  return options.program || options.records;
}
constexpr std::string_view kProgramWants = "a program number from 1 to 65535 (see isp --list)";

// Any number: an undefined kind is told as such, with the defined ones.
bool TakeKind(FrontEndOptions& options, std::string_view value) {
  // ConvertInteger sets the only bound: 0 and negative numbers pass, while a word such as "abc" is
  // refused.
  const auto number = ConvertInteger(value);
  if (!number) return false;
  options.kind = *number;
  return true;
}

// An empty value is refused and leaves `into` untouched, so a set optional holds at least one
// character.
bool TakeText(std::optional<std::string>& into, std::string_view value) {
  if (value.empty()) return false;
  into = std::string(value);
  return true;
}

bool TakeRecord(FrontEndOptions& options, std::string_view value) {
  return TakeText(options.record, value);
}

bool TakeStation(FrontEndOptions& options, std::string_view value) {
  return TakeText(options.station, value);
}

// YYYY-MM-DD, a day of the calendar, alone or followed by a time ("2026-12-16T08:00").
bool IsDate(std::string_view value) {
  // The length is settled first because the checks below index the first ten characters directly.
  if (value.size() < 10 || (value.size() > 10 && value[10] != 'T')) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    // Positions 4 and 7 must hold a dash and the other eight a digit. Both ways of failing are
    // caught: a dash in a digit's place and a digit in a dash's place.
    if (dash != (value[i] == '-') || (!dash && (value[i] < '0' || value[i] > '9'))) return false;
  }
  // Runs on characters already known to be digits, so it needs no error result, and four of them
  // cannot exceed 9999.
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (value[i] - '0');
    return v;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  // February has 29 days here; the leap year rule below takes the extra day away again.
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before the day because it indexes kDays: month 00 or 13 would read outside
  // the array.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  // 2028-02-29 passes, since 2028 divides by 4 and not by 100. 2100-02-29 fails: 2100 divides by
  // 100 but not by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day <= 28 || leap;
}

// The date stays text as typed, with its time if one was given. TakeUntil keeps the other end of
// the range in the same form.
bool TakeSince(FrontEndOptions& options, std::string_view value) {
  if (!IsDate(value)) return false;
  options.since = std::string(value);
  return true;
}

bool TakeUntil(FrontEndOptions& options, std::string_view value) {
  if (!IsDate(value)) return false;
  options.until = std::string(value);
  return true;
}

bool TakePort(FrontEndOptions& options, std::string_view value) {
  if (value.empty()) return false;
  options.port = std::string(value);
  return true;
}

bool TakeResult(FrontEndOptions& options, std::string_view value) {
  // Exactly one digit is accepted, so "05" and "7" are both refused. The range is that of the exit
  // codes listed at the end of HelpText; a new code has to be added in both places, and in the
  // --result row.
  if (value.size() != 1 || value[0] < '0' || value[0] > '6') return false;
  options.result = value[0] - '0';
  return true;
}

bool TakeLog(FrontEndOptions& options, std::string_view value) {
  if (value.empty()) return false;
  options.logFile = std::string(value);
  return true;
}

// Counts commas instead of splitting the list: 255 commas stand for 256 entries and pass, one more
// is refused. The list is stored as a single string.
bool TakeGang(FrontEndOptions& options, std::string_view value) {
  // A station's ports, not a list without end: each port is a thread and a file of its own.
  if (value.empty() || static_cast<std::size_t>(std::ranges::count(value, ',')) >= kMaxGangPorts)
    return false;
  options.gang = std::string(value);
  return true;
}

// Decimal digits only: "0x5" or "-1" as a count of retries is a typing error.
bool TakeRetries(FrontEndOptions& options, std::string_view value) {
  // The digit test comes before the conversion because ConvertInteger by itself would accept
  // blanks, a sign and hexadecimal. Leading zeros are fine within three characters: "007" gives 7,
  // "0100" is refused.
  if (value.empty() || value.size() > 3 ||
      value.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const auto number = ConvertInteger(value);
  // Three digits reach up to 999, so the upper limit still has to be tested. The lower one needs
  // no test, as no sign can get this far.
  if (!number || *number > kMaxRetries) return false;
  options.retries = *number;
  return true;
}
// The row's text spells out the number, which the compiler cannot tie to the constant; changing
// kMaxRetries stops the build here until the text is changed too.
static_assert(kMaxRetries == 100, "the --retries rule below names the limit");

// A row either points at the bool it switches on or names the Take function that receives its
// value; `wants` describes a usable value. A new option needs a field in FrontEndOptions and a row
// here. The 256 in the --gang row repeats kMaxGangPorts by hand, with no assertion to keep them
// equal.
constexpr OptionRow kOptions[] = {
    {.name = "--console",
     .flag = &FrontEndOptions::console,
     .help = "run in the terminal; without it the window opens when a display is available "
             "(DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set)",
     .windowsHelp = "run in the terminal, not in the window"},
    {.name = "--json",
     .flag = &FrontEndOptions::json,
     .help = "one JSON object per line for every event, each naming its port"},
    {.name = "--program",
     .valueName = "N",
     .take = TakeProgram,
     .wants = kProgramWants,
     .help = "use carried program N (see --list) without the Choose program dialog; with "
             "--records, list the records whose program caption contains N"},
    {.name = "--check",
     .flag = &FrontEndOptions::check,
     .help = "bring the device into ISP mode, identify and compare it, and stop before "
             "anything is erased: exit 0 when an update would write it, 5 when it holds the "
             "program already, 3 when it could not be reached that far; needs PORT"},
    {.name = "--log",
     .valueName = "FILE",
     .take = TakeLog,
     .wants = "the name of a file to write the log to",
     .help = "add to FILE every console line and every byte on the wire, with times (for a "
             "support request)"},
    {.name = "--list",
     .flag = &FrontEndOptions::list,
     .help = "print the programs this tool carries (exit 1: none, or damaged)"},
    {.name = "--kind",
     .valueName = "N",
     .take = TakeKind,
     .wants = "a hardware kind number",
     .help = "print what the tool knows of hardware kind N and does with it (names, ISP entry, "
             "prompts, link speeds, cycle steps); with --json as one JSON object"},
    {.name = "--ports",
     .flag = &FrontEndOptions::ports,
     .help = "list the serial ports the system has, with what it knows of each"},
    {.name = "--gang",
     .valueName = "PORTS",
     .take = TakeGang,
     .wants = "a comma-separated list of up to 256 ports",
     .help = "program one device on each port of the comma-separated list at the same time, "
             "unattended; the exit code is the lowest of all ports",
     .posixOnly = true},
    {.name = "--retries",
     .valueName = "N",
     .take = TakeRetries,
     .wants = "a number from 0 to 100",
     .help = "without a terminal, answer \"Error - try again ?\" Yes up to N times in a row "
             "for each failing command before No, and enter ISP mode again up to N times when "
             "the device gave no answer (default 3; 0: neither)"},
    {.name = "--record",
     .valueName = "WHERE",
     .take = TakeRecord,
     .wants = "a file, none, or a postgresql:// address",
     .help = "write the production record (one entry per Program action) to the SQLite file "
             "WHERE (default $XDG_DATA_HOME/isp/records.sqlite), to the PostgreSQL database of "
             "a postgresql://USER@HOST/DB address, or nowhere with none",
     .windowsHelp = "write the production record (one entry per Program action) to the SQLite "
                    "file WHERE (default %LOCALAPPDATA%\\isp\\records.sqlite), or nowhere "
                    "with none"},
    {.name = "--station",
     .valueName = "NAME",
     .take = TakeStation,
     .wants = "a station name",
     .help = "the station named in the record (default: the host name)"},
    {.name = "--records",
     .flag = &FrontEndOptions::records,
     .help = "list the production record and end; narrowed by --since DATE, --until DATE "
             "(YYYY-MM-DD), --port P, --program TEXT and --result N (an exit code), as a table, "
             "--csv or --json lines"},
    {.name = "--summary",
     .flag = &FrontEndOptions::summary,
     .help = "with --records: per program and day, the devices updated, already current and "
             "failed by stage, the median time and the worst line quality"},
    {.name = "--since",
     .valueName = "DATE",
     .take = TakeSince,
     .wants = "a date, YYYY-MM-DD",
     .help = "with --records: records started on DATE or later"},
    {.name = "--until",
     .valueName = "DATE",
     .take = TakeUntil,
     .wants = "a date, YYYY-MM-DD",
     .help = "with --records: records started on DATE or earlier"},
    {.name = "--port",
     .valueName = "P",
     .take = TakePort,
     .wants = "a port as recorded",
     .help = "with --records: records of port P"},
    {.name = "--result",
     .valueName = "N",
     .take = TakeResult,
     .wants = "an exit code from 0 to 6",
     .help = "with --records: records that ended with exit code N"},
    {.name = "--csv",
     .flag = &FrontEndOptions::csv,
     .help = "with --records: comma-separated values with a heading line"},
    {.name = "--help", .flag = &FrontEndOptions::help, .help = "print this text and end"},
    {.name = "--version", .flag = &FrontEndOptions::version, .help = "print the version and end"},
};

// Evaluated while compiling, so a row that breaks the table's rules stops the build instead of
// failing at a user's prompt.
static_assert(cli::RowsAreWellFormed<FrontEndOptions>(kOptions));

// Words that are no options are collected in the order given, since PlanStart tells port and
// keyword apart by position. The empty string returned adds no error: whether a word is usable is
// decided later.
std::string TakeDeviceArgument(FrontEndOptions& options, std::string_view word) {
  options.deviceArguments.emplace_back(word);
  return {};
}

}  // namespace

std::span<const OptionRow> OptionTable() {
  return kOptions;
}

// The caller has to look at `error` before anything else, because the other fields are filled as
// far as parsing got even when it is set.
FrontEndOptions SplitArguments(std::span<const std::string_view> arguments) {
  FrontEndOptions options;
  // Looked up ahead of parsing because TakeProgram depends on it: in "--program blue --records"
  // the program value is taken before the parser reaches the switch, and would be refused.
  options.records = std::ranges::find(arguments, std::string_view("--records")) != arguments.end();
  options.error = cli::ParseOptions(
      cli::CommandLine<FrontEndOptions>{.rows = kOptions, .positional = TakeDeviceArgument},
      arguments, options);
  // The first unusable option is the one reported.
  auto fail = [&options](std::string text) {
    if (options.error.empty()) options.error = std::move(text);
  };
  // These options narrow or format a record listing and mean nothing in a run, so they are an
  // error there instead of being dropped silently. --program and --json are absent from the test
  // because they also serve a run. `result` is an optional, so "--result 0" counts as given.
  if (!options.records) {
    if (options.summary || options.csv || !options.since.empty() || !options.until.empty() ||
        !options.port.empty() || options.result)
      fail("--summary, --csv, --since, --until, --port and --result go with --records");
  }
  return options;
}

namespace {

// The indent equals the column at which the hand-written descriptions in HelpText begin; change
// both together or the option paragraphs no longer line up with them.
constexpr cli::HelpLayout kHelpLayout{.width = 88, .indent = 19};

}  // namespace

// The platform is a parameter, not a compile-time switch, so the text for either one can be
// produced and compared on the other.
std::string HelpText(HelpPlatform platform) {
  const bool windows = platform == HelpPlatform::Windows;
  std::string text =
      "Usage: isp [OPTIONS] [PORT [AUTO|FULLAUTO|AUTODEFAULT|FULLAUTODEFAULT]]\n"
      "       isp [OPTIONS] RST|OVERWRITE\n";
  // The usage form of --gang is left out for Windows, in step with the posixOnly mark on its row.
  if (!windows)
    text +=
        "       isp [--console] [--json] [--retries N] --gang PORT,PORT,...\n"
        "           AUTO|FULLAUTO|AUTODEFAULT|FULLAUTODEFAULT\n";
  text +=
      "       isp --list | --ports | --kind N | --help | --version\n"
      "\n"
      "Updates the firmware of a device through its ISP boot loader with the programs this\n"
      "tool carries.\n"
      "\n";
  text += windows ? "  PORT             port number n (COMn; 1 to 256, also $hex or 0xhex)\n"
                  : "  PORT             port number n (COMn; 1 to 256, also $hex or 0xhex) or a "
                    "device path\n";
  text +=
      "  PORT             alone: program the device on PORT at once, asking as needed\n"
      "  AUTO             program without confirmations; FULLAUTO also ends the run when the\n"
      "                   loader answered or nothing can start; *DEFAULT restores the device's\n"
      "                   default settings after the update\n"
      "  RST              every cycle waits for the device to enter ISP mode at its restart\n"
      "                   (reset or power it when asked); with the service marker file also\n"
      "                   the kind override, as OVERWRITE\n"
      "  OVERWRITE        with the service marker file: the hardware kind the program names is\n"
      "                   replaced by the one chosen last (or asked for)\n";
  // A copy, because the shared layout is constant and the platform is known only in this call.
  cli::HelpLayout layout = kHelpLayout;
  layout.windows = windows;
  cli::AppendOptionsHelp<FrontEndOptions>(text, kOptions, layout);
  text +=
      "  --program, --check and --log run in the console. An option with a value takes it\n"
      "  as --option VALUE or --option=VALUE.\n"
      "\n"
      "Arguments the tool does not use are named on standard error; the start is then\n"
      "interactive. An unknown option, or an option without a usable value, runs nothing\n"
      "(exit 1). Without a terminal on standard input every other question is answered No.\n"
      "Ctrl+C stops a cycle; where Stop is not available, press it twice within 2 s to abort.\n"
      "\n"
      "Exit codes: 0 nothing run, 1 nothing to program (also: an unknown option, or an option\n"
      "without its value), 2 port not opened, 3 device not brought to the update decision,\n"
      "4 update begun but not verified, or declined by the user, 5 device already up to date,\n"
      "6 updated and verified.\n";
  return text;
}

namespace {

// Gives -1 for a character that is no decimal digit; ConvertInteger takes a negative result as the
// end of a valid number.
int DigitValue(char c, bool hex) {
  if (!hex) return c >= '0' && c <= '9' ? c - '0' : -1;
  return device::HexValue(c);
}

}  // namespace

std::optional<std::int32_t> ConvertInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  // "$" and "x" are one character long, "0x" is two. A lone "0" fails the length test of the
  // second form and stays a decimal zero.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Nothing is left to convert after blanks, sign or prefix: "", "-", "$" and "0x" all end here
  // instead of yielding 0.
  if (i == text.size()) return std::nullopt;
  // Hexadecimal reads the full 32 bits (as the platform conversion does); decimal must fit
  // the signed range.
  const std::uint64_t limit =
      hex ? 0xFFFFFFFFull
          : (negative ? 0x80000000ull : std::uint64_t{std::numeric_limits<std::int32_t>::max()});
  // Wider than the result so that the limit can be tested after the multiplication. Each round
  // starts with a value of at most 0xFFFFFFFF, so 64 bits cannot overflow however long the text
  // is.
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }
  const auto magnitude = static_cast<std::uint32_t>(value);
  // Negating as unsigned keeps the lowest number valid: "-2147483648" has the magnitude
  // 0x80000000, which has no positive int32 form. The bits are then read as signed, so "$FFFFFFFF"
  // gives -1 and "-$FFFFFFFF" gives 1.
  const std::uint32_t bits = negative ? 0u - magnitude : magnitude;
  return static_cast<std::int32_t>(bits);
}

// Letter case does not matter, but the whole word must match: "fullauto" is a keyword, "FULL" is
// not.
std::optional<Keyword> ParseKeyword(std::string_view argument) {
  const std::string upper = UpperAscii(argument);
  if (upper == "AUTO") return Keyword::Auto;
  if (upper == "FULLAUTO") return Keyword::FullAuto;
  if (upper == "AUTODEFAULT") return Keyword::AutoDefault;
  if (upper == "FULLAUTODEFAULT") return Keyword::FullAutoDefault;
  return std::nullopt;
}

// Windows knows its serial ports by COM number alone; a desktop there always has a display.
#ifdef _WIN32
constexpr bool kPortPaths = false;
constexpr bool kDisplayAlways = true;
#else
// Here PlanStart takes a word with a slash as a port, and DisplayAvailable has to ask the
// environment.
constexpr bool kPortPaths = true;
constexpr bool kDisplayAlways = false;
#endif

// Unusable arguments are no error: the plan falls back to an interactive start, and
// IgnoredArguments explains why. Exactly one or two arguments can have an effect; with three or
// more, programAtOnce stays false.
StartPlan PlanStart(std::span<const std::string> deviceArguments) {
  StartPlan plan;
  plan.argumentCount = deviceArguments.size();
  const std::string first = deviceArguments.empty() ? std::string() : deviceArguments[0];

  if (kPortPaths && first.find('/') != std::string::npos) {
    // Serial devices are not numbered on POSIX systems: a path names the port directly.
    plan.portGiven = true;
    // portNumber stays 0 for a path, so portName is what identifies the port on both branches.
    plan.portName = first;
  } else if (const auto number = ConvertInteger(first); number && *number >= 1 && *number <= 256) {
    // "$10" becomes port number 16 and the name "COM16". The argument is the bare number: "COM3"
    // does not convert and gives no port.
    plan.portGiven = true;
    plan.portNumber = *number;
    plan.portName = "COM" + std::to_string(*number);
  }

  if (plan.argumentCount == 2) plan.keyword = ParseKeyword(deviceArguments[1]);
  if (plan.argumentCount == 1) {
    const std::string upper = UpperAscii(first);
    // RST sets both flags, since it includes what OVERWRITE does; OVERWRITE sets the second alone.
    // Neither word converts to a number, so portGiven is false for them.
    plan.rstArgument = upper == "RST";
    plan.serviceArgument = upper == "RST" || upper == "OVERWRITE";
  }

  const bool fullKeyword =
      plan.keyword == Keyword::FullAuto || plan.keyword == Keyword::FullAutoDefault;
  plan.endWhenNothingLoaded = plan.portGiven && fullKeyword;
  // A port alone or a port with a valid keyword starts at once. "3 FOO" and "3 AUTO X" do not,
  // because in both the keyword is unset and the count is not 1.
  plan.programAtOnce = plan.portGiven && (plan.argumentCount == 1 || plan.keyword.has_value());
  if (plan.programAtOnce && plan.keyword) {
    plan.autoMode = true;
    plan.fullAutoMode = fullKeyword;
    plan.defaultSettingsMode =
        plan.keyword == Keyword::AutoDefault || plan.keyword == Keyword::FullAutoDefault;
  }
  // portGiven and portNumber are kept although the name is dropped: IgnoredArguments reads
  // portGiven to tell a bad port from a bad keyword. After "3 FOO" the plan holds portGiven,
  // number 3 and an empty name.
  if (!plan.programAtOnce) plan.portName.clear();
  return plan;
}

namespace {

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Why an argument is no port, for a message.
std::string NotAPort(std::string_view argument, bool serviceWordsToo) {
  // A word that converts was refused for its range, such as 0 or 300, and gets the message about
  // the range; anything else was no number at all.
  if (ConvertInteger(argument))
    return "ignored port number " + std::string(argument) + ": ports are numbered 1 to 256";
  return "ignored " + Quoted(argument) + ": not a port number (1 to 256)" +
         (serviceWordsToo ? ", a device path, RST or OVERWRITE" : " or a device path");
}

}  // namespace

// The branches exclude one another and follow the cases PlanStart distinguishes, so at most one
// note results. A new form accepted there needs its counterpart here, or it would be reported as
// ignored.
std::vector<std::string> IgnoredArguments(const FrontEndOptions& options, const StartPlan& plan) {
  constexpr std::string_view kInteractive = "; starting interactively";
  std::vector<std::string> notes;
  const auto& arguments = options.deviceArguments;
  // The whole list is quoted because nothing in it is used, not even a valid port in front.
  if (arguments.size() >= 3) {
    std::string all;
    for (const std::string& argument : arguments) all += (all.empty() ? "" : " ") + argument;
    notes.push_back("ignored the arguments " + Quoted(all) +
                    ": the tool takes a port and one keyword at most" + std::string(kInteractive));
  } else if (arguments.size() == 1 && !plan.portGiven && !plan.serviceArgument) {
    notes.push_back(NotAPort(arguments[0], true) + std::string(kInteractive));
  } else if (arguments.size() == 2 && !plan.portGiven) {
    // RST and OVERWRITE are not offered in this message, since they count only as the sole
    // argument. The second word is named too because a keyword without a port has no effect.
    notes.push_back(NotAPort(arguments[0], false) + ", so " + Quoted(arguments[1]) +
                    " is not used either" + std::string(kInteractive));
  } else if (arguments.size() == 2 && !plan.keyword) {
    notes.push_back("ignored " + Quoted(arguments[1]) +
                    ": the word after the port is AUTO, FULLAUTO, AUTODEFAULT or "
                    "FULLAUTODEFAULT; starting interactively without the port");
  }
  return notes;
}

// nullopt means the run cannot start, unlike PlanStart, which falls back to questions: an
// unattended run has nobody to ask.
std::optional<StartPlan> PlanGang(std::span<const std::string> deviceArguments) {
  if (deviceArguments.size() != 1) return std::nullopt;
  const auto keyword = ParseKeyword(deviceArguments[0]);
  if (!keyword) return std::nullopt;
  StartPlan plan;
  plan.argumentCount = 1;
  plan.keyword = keyword;
  // Set without looking for a port: the ports come from the --gang list, so portGiven and portName
  // stay empty in this plan.
  plan.programAtOnce = true;
  plan.autoMode = true;
  plan.fullAutoMode = keyword == Keyword::FullAuto || keyword == Keyword::FullAutoDefault;
  plan.defaultSettingsMode = keyword == Keyword::AutoDefault || keyword == Keyword::FullAutoDefault;
  // PlanStart also requires a port here; in a gang run that condition is left out, and FULLAUTO or
  // FULLAUTODEFAULT alone decides.
  plan.endWhenNothingLoaded = plan.fullAutoMode;
  return plan;
}

bool DisplayAvailable(const std::function<const char*(const char*)>& environment) {
  if (kDisplayAlways) return true;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = environment(name);
    // A variable that is set but empty counts as unset, and the search goes on with the next name.
    // One usable value is enough.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace isp::app
