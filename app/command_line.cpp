#include "app/command_line.h"

#include <limits>

#include "device/text.h"

namespace isp::app {

namespace {

// "--name VALUE" or "--name=VALUE": the value, taking the next argument when needed.
std::optional<std::string> OptionValue(std::string_view name,
                                       std::span<const std::string_view> arguments,
                                       std::size_t& i) {
  const std::string_view argument = arguments[i];
  if (argument.size() > name.size() && argument[name.size()] == '=')
    return std::string(argument.substr(name.size() + 1));
  if (i + 1 >= arguments.size()) return std::nullopt;
  return std::string(arguments[++i]);
}

bool IsOption(std::string_view argument, std::string_view name) {
  return argument == name || (argument.size() > name.size() && argument.starts_with(name) &&
                              argument[name.size()] == '=');
}

}  // namespace

FrontEndOptions SplitArguments(std::span<const std::string_view> arguments) {
  FrontEndOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--gang") {
      options.gang = i + 1 < arguments.size() ? std::string(arguments[++i]) : std::string();
    } else if (argument.starts_with("--gang=")) {
      options.gang = std::string(argument.substr(7));
    } else if (argument == "--retries") {
      const std::string_view value = i + 1 < arguments.size() ? arguments[++i] : "";
      const auto number = value.empty() || value.size() > 3 ? std::nullopt : ConvertInteger(value);
      if (number && *number >= 0 && *number <= kMaxRetries &&
          value.find_first_not_of("0123456789") == std::string_view::npos) {
        options.retries = *number;
      } else {
        options.error =
            "--retries needs a number from 0 to " + std::to_string(kMaxRetries) +
            (value.empty() ? std::string(", got nothing") : ", got \"" + std::string(value) + "\"");
      }
    } else if (IsOption(argument, "--program")) {
      const auto value = OptionValue("--program", arguments, i);
      const auto number = value ? ConvertInteger(*value) : std::nullopt;
      if (!number || *number < 1 || *number > 0xFFFF)
        options.error = "--program needs a program number from 1 to 65535 (see isp --list)";
      else
        options.program = *number;
    } else if (IsOption(argument, "--log")) {
      const auto value = OptionValue("--log", arguments, i);
      if (!value || value->empty())
        options.error = "--log needs the name of a file to write the log to";
      else
        options.logFile = *value;
    } else if (argument == "--ports") {
      options.ports = true;
    } else if (argument == "--check") {
      options.check = true;
    } else if (argument == "--console") {
      options.console = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--list") {
      options.list = true;
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else {
      if (argument.starts_with("--")) options.unknownOptions.emplace_back(argument);
      options.deviceArguments.emplace_back(argument);
    }
  }
  return options;
}

namespace {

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
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  // Hexadecimal reads the full 32 bits (as the platform conversion does); decimal must fit
  // the signed range.
  const std::uint64_t limit =
      hex ? 0xFFFFFFFFull
          : (negative ? 0x80000000ull : std::uint64_t{std::numeric_limits<std::int32_t>::max()});
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }
  const auto magnitude = static_cast<std::uint32_t>(value);
  const std::uint32_t bits = negative ? 0u - magnitude : magnitude;
  return static_cast<std::int32_t>(bits);
}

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
constexpr bool kPortPaths = true;
constexpr bool kDisplayAlways = false;
#endif

StartPlan PlanStart(std::span<const std::string> deviceArguments) {
  StartPlan plan;
  plan.argumentCount = deviceArguments.size();
  const std::string first = deviceArguments.empty() ? std::string() : deviceArguments[0];

  if (kPortPaths && first.find('/') != std::string::npos) {
    // Serial devices are not numbered on POSIX systems: a path names the port directly.
    plan.portGiven = true;
    plan.portName = first;
  } else if (const auto number = ConvertInteger(first); number && *number >= 1 && *number <= 256) {
    plan.portGiven = true;
    plan.portNumber = *number;
    plan.portName = "COM" + std::to_string(*number);
  }

  if (plan.argumentCount == 2) plan.keyword = ParseKeyword(deviceArguments[1]);
  if (plan.argumentCount == 1) {
    const std::string upper = UpperAscii(first);
    plan.rstArgument = upper == "RST";
    plan.serviceArgument = upper == "RST" || upper == "OVERWRITE";
  }

  const bool fullKeyword =
      plan.keyword == Keyword::FullAuto || plan.keyword == Keyword::FullAutoDefault;
  plan.endWhenNothingLoaded = plan.portGiven && fullKeyword;
  plan.programAtOnce = plan.portGiven && (plan.argumentCount == 1 || plan.keyword.has_value());
  if (plan.programAtOnce && plan.keyword) {
    plan.autoMode = true;
    plan.fullAutoMode = fullKeyword;
    plan.defaultSettingsMode =
        plan.keyword == Keyword::AutoDefault || plan.keyword == Keyword::FullAutoDefault;
  }
  if (!plan.programAtOnce) plan.portName.clear();
  return plan;
}

namespace {

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Why an argument is no port, for a message.
std::string NotAPort(std::string_view argument, bool serviceWordsToo) {
  if (ConvertInteger(argument))
    return "ignored port number " + std::string(argument) + ": ports are numbered 1 to 256";
  return "ignored " + Quoted(argument) + ": not a port number (1 to 256)" +
         (serviceWordsToo ? ", a device path, RST or OVERWRITE" : " or a device path");
}

}  // namespace

std::vector<std::string> IgnoredArguments(const FrontEndOptions& options, const StartPlan& plan) {
  constexpr std::string_view kInteractive = "; starting interactively";
  std::vector<std::string> notes;
  for (const std::string& option : options.unknownOptions)
    notes.push_back("ignored unknown option " + option + " (see isp --help)");
  const auto& arguments = options.deviceArguments;
  if (arguments.size() >= 3) {
    std::string all;
    for (const std::string& argument : arguments) all += (all.empty() ? "" : " ") + argument;
    notes.push_back("ignored the arguments " + Quoted(all) +
                    ": the tool takes a port and one keyword at most" + std::string(kInteractive));
  } else if (arguments.size() == 1 && !plan.portGiven && !plan.serviceArgument) {
    notes.push_back(NotAPort(arguments[0], true) + std::string(kInteractive));
  } else if (arguments.size() == 2 && !plan.portGiven) {
    notes.push_back(NotAPort(arguments[0], false) + ", so " + Quoted(arguments[1]) +
                    " is not used either" + std::string(kInteractive));
  } else if (arguments.size() == 2 && !plan.keyword) {
    notes.push_back("ignored " + Quoted(arguments[1]) +
                    ": the word after the port is AUTO, FULLAUTO, AUTODEFAULT or "
                    "FULLAUTODEFAULT; starting interactively without the port");
  }
  return notes;
}

std::optional<StartPlan> PlanGang(std::span<const std::string> deviceArguments) {
  if (deviceArguments.size() != 1) return std::nullopt;
  const auto keyword = ParseKeyword(deviceArguments[0]);
  if (!keyword) return std::nullopt;
  StartPlan plan;
  plan.argumentCount = 1;
  plan.keyword = keyword;
  plan.programAtOnce = true;
  plan.autoMode = true;
  plan.fullAutoMode = keyword == Keyword::FullAuto || keyword == Keyword::FullAutoDefault;
  plan.defaultSettingsMode = keyword == Keyword::AutoDefault || keyword == Keyword::FullAutoDefault;
  plan.endWhenNothingLoaded = plan.fullAutoMode;
  return plan;
}

bool DisplayAvailable(const std::function<const char*(const char*)>& environment) {
  if (kDisplayAlways) return true;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = environment(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace isp::app
