// The command line: front-end options and the device arguments that decide how the tool
// starts (interactive, programming at once, or one of the four automatic modes). Pure, so the
// whole table of forms can be tested without a port or a program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_table.h"
#include "device/text.h"

namespace isp::app {

using device::UpperAscii;

// Options of this front-end; they are taken out before the device arguments are read, so
// "isp --console 3 FULLAUTO" starts like "isp 3 FULLAUTO".
struct FrontEndOptions {
  bool console = false;                // --console: the terminal, not the window
  bool json = false;                   // --json: one JSON object per line
  bool list = false;                   // --list: print the carried programs and end
  bool help = false;                   // --help
  bool version = false;                // --version
  bool ports = false;                  // --ports: list the serial ports and end
  bool check = false;                  // --check: identify and compare, never write
  std::optional<int> program;          // --program N: carried program N, no dialog
  std::optional<int> kind;             // --kind N: print what the tool knows of kind N and end
  std::string programText;             // the --program value as given (a filter of --records)
  std::optional<std::string> logFile;  // --log FILE: console lines and wire bytes, with times
  // --gang PORT,PORT,...: one unattended session per port, side by side.
  std::optional<std::string> gang;
  // --retries N: "Error - try again ?" answered Yes up to N times in a row for one failing
  // command when nobody is at a terminal (0 to kMaxRetries).
  int retries = 3;
  // The production record: --record PATH, "none" or a PostgreSQL address; --station NAME.
  std::optional<std::string> record;
  std::optional<std::string> station;
  // --records: list the records instead of running, filtered and formatted as asked.
  bool records = false;
  bool summary = false;
  bool csv = false;
  std::string since;
  std::string until;
  std::string port;
  std::optional<int> result;
  // An unknown option, or an option given in a form that cannot be used: why; nothing is run.
  std::string error;
  std::vector<std::string> deviceArguments;
};

inline constexpr int kMaxRetries = 100;
// The most ports --gang takes (as many as the port numbers 1 to 256).
inline constexpr std::size_t kMaxGangPorts = 256;

// The platform whose words --help uses: Windows has COM numbers only and always a desktop.
enum class HelpPlatform : std::uint8_t { Posix, Windows };
#ifdef _WIN32
inline constexpr HelpPlatform kThisPlatform = HelpPlatform::Windows;
#else
inline constexpr HelpPlatform kThisPlatform = HelpPlatform::Posix;
#endif

// One option of the command line: a switch names the flag it sets; an option with a value
// takes it as "--name VALUE" or "--name=VALUE".
using OptionRow = cli::OptionRow<FrontEndOptions>;

std::span<const OptionRow> OptionTable();

// The usage text with one paragraph per option of the table, in the words of `platform`.
std::string HelpText(HelpPlatform platform = kThisPlatform);

FrontEndOptions SplitArguments(std::span<const std::string_view> arguments);

// Integer conversion of a port argument: leading blanks, an optional sign, and "$", "x", "X",
// "0x" or "0X" for hexadecimal; any other character makes it invalid, as does overflow.
std::optional<std::int32_t> ConvertInteger(std::string_view text);

// The argument with its ASCII letters in upper case.

enum class Keyword : std::uint8_t { Auto, FullAuto, AutoDefault, FullAutoDefault };
std::optional<Keyword> ParseKeyword(std::string_view argument);

// How the tool starts, derived from the device arguments alone.
struct StartPlan {
  std::size_t argumentCount = 0;
  bool portGiven = false;  // a port number 1..256 or, on POSIX, a device path
  std::int32_t portNumber = 0;
  std::string portName;  // "COM3", or the device path as given
  // The second of exactly two arguments, when it is one of the four keywords.
  std::optional<Keyword> keyword;
  // A Program action runs at start-up on portName without the port dialog.
  bool programAtOnce = false;
  // Mode flags of that Program action (all false for an interactive start).
  bool autoMode = false;
  bool fullAutoMode = false;
  bool defaultSettingsMode = false;
  bool rstArgument = false;      // the only argument is RST
  bool serviceArgument = false;  // the only argument is RST or OVERWRITE
  // Nothing loaded ends the program at once: a port and FULLAUTO or FULLAUTODEFAULT.
  bool endWhenNothingLoaded = false;
  // Where the record of every Program action goes (--record; nullopt: the default file) and
  // the station it names (--station; nullopt: the host name). The window takes them too.
  std::optional<std::string> record;
  std::optional<std::string> station;
};

StartPlan PlanStart(std::span<const std::string> deviceArguments);

// What the command line gives that the start does not use, one line each, saying what the
// tool does instead; empty when everything is used.
std::vector<std::string> IgnoredArguments(const FrontEndOptions& options, const StartPlan& plan);
// The mode of a "--gang" run: the device arguments must be exactly one of the four keywords.
std::optional<StartPlan> PlanGang(std::span<const std::string> deviceArguments);

// Whether the window can open: a display (DISPLAY, WAYLAND_DISPLAY) or a platform named in
// QT_QPA_PLATFORM. `environment` reads one variable (nullptr or empty when unset).
bool DisplayAvailable(const std::function<const char*(const char*)>& environment);

}  // namespace isp::app
