// Command-line options as a table of rows, read and printed one way by every program of the
// project: "--name VALUE" and "--name=VALUE" alike, the help printed from the rows, and one
// form for every refusal ("unknown option --frob", "--seed needs a number, got nothing").
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isp::cli {

// One option. A switch sets `flag` or runs `set`; an option with a value stores it with `take`
// (refused in the common form, naming `wants`) or with `takeOrRefuse` (refused in words of its
// own, such as the list of what there is to choose from).
template <typename Options>
struct OptionRow {
  std::string_view name;       // "--retries"
  std::string_view valueName;  // "N" in the help; empty for a switch
  bool Options::*flag = nullptr;
  void (*set)(Options&) = nullptr;
  // Stores the value; false when it is not what `wants` says.
  bool (*take)(Options&, std::string_view value) = nullptr;
  // Stores the value and returns ""; otherwise returns why it cannot be taken.
  std::string (*takeOrRefuse)(Options&, std::string_view name, std::string_view value) = nullptr;
  std::string_view wants;             // "a number from 0 to 100": the value's rule, for errors
  std::string_view help;              // one paragraph, wrapped when printed; empty: not shown
  std::string_view windowsHelp = {};  // the paragraph on Windows when it differs there
  bool posixOnly = false;             // not offered on Windows (no help line there)

  constexpr bool TakesValue() const { return !valueName.empty(); }
};

// Every row is a switch or takes a value, never both, with one way to act and, for a value,
// its rule for the errors.
template <typename Options>
constexpr bool RowsAreWellFormed(std::span<const OptionRow<Options>> rows,
                                 std::string_view prefix = "--") {
  for (const OptionRow<Options>& row : rows) {
    const int switchWays = (row.flag != nullptr) + (row.set != nullptr);
    const int valueWays = (row.take != nullptr) + (row.takeOrRefuse != nullptr);
    const bool ok = row.TakesValue() ? switchWays == 0 && valueWays == 1 && !row.wants.empty()
                                     : switchWays == 1 && valueWays == 0;
    if (!ok || !row.name.starts_with(prefix) || row.name.size() <= prefix.size()) return false;
  }
  return true;
}

// How a program reads its command line.
template <typename Options>
struct CommandLine {
  std::span<const OptionRow<Options>> rows;
  // A word starting with this (and longer) is an option, unknown when no row names it.
  std::string_view optionPrefix = "--";
  // Takes a word that is no option; returns why it cannot be taken, or "".
  std::string (*positional)(Options&, std::string_view word) = nullptr;
};

template <typename Options>
const OptionRow<Options>* FindOption(std::span<const OptionRow<Options>> rows,
                                     std::string_view name) {
  const auto row = std::ranges::find(rows, name, &OptionRow<Options>::name);
  return row == rows.end() ? nullptr : &*row;
}

// Reads every argument into `options`. Returns the first problem (the rest are still read
// past, so that switches given after it are known), or "" when there is none.
template <typename Options, typename Word>
std::string ParseOptions(const CommandLine<Options>& line, std::span<const Word> arguments,
                         Options& options) {
  std::string error;
  auto fail = [&error](std::string text) {
    if (error.empty()) error = std::move(text);
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!argument.starts_with(line.optionPrefix) || argument.size() < 2) {
      if (line.positional == nullptr)
        fail("unexpected argument " + std::string(argument));
      else
        fail(line.positional(options, argument));
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const OptionRow<Options>* row = FindOption(line.rows, name);
    if (row == nullptr) {
      fail("unknown option " + std::string(name));
      continue;
    }
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (row->TakesValue() && i + 1 < arguments.size() &&
               !std::string_view(arguments[i + 1]).starts_with("--")) {
      // The next word is the value, unless it is an option itself: "--log --console" lacks
      // the file rather than naming one "--console".
      value = arguments[++i];
    }
    const std::string needs = std::string(name) + " needs " + std::string(row->wants) + ", got ";
    if (!row->TakesValue()) {
      if (value)
        fail(std::string(name) + " takes no value, got \"" + std::string(*value) + "\"");
      else if (row->flag != nullptr)
        options.*(row->flag) = true;
      else
        row->set(options);
    } else if (!value) {
      fail(needs + "nothing");
    } else if (row->take != nullptr) {
      if (!row->take(options, *value)) fail(needs + "\"" + std::string(*value) + "\"");
    } else {
      fail(row->takeOrRefuse(options, name, *value));
    }
  }
  return error;
}

template <typename Options, typename Word>
std::string ParseOptions(const CommandLine<Options>& line, const std::vector<Word>& arguments,
                         Options& options) {
  return ParseOptions(line, std::span<const Word>(arguments), options);
}

// Where the help of the options goes: paragraphs wrapped at `width`, indented by `indent`.
struct HelpLayout {
  std::size_t width = 88;
  std::size_t indent = 19;
  bool windows = false;  // Windows words, and no POSIX-only options
};

// "  --name VALUE     paragraph", the paragraph wrapped at the help width and indented.
inline void AppendOptionHelp(std::string& text, std::string_view name, std::string_view valueName,
                             std::string_view paragraph, const HelpLayout& layout) {
  std::string line = "  " + std::string(name);
  if (!valueName.empty()) line += " " + std::string(valueName);
  line.resize(std::max(line.size() + 1, layout.indent), ' ');
  bool lineHasWords = false;
  std::size_t at = 0;
  while (at < paragraph.size()) {
    std::size_t end = paragraph.find(' ', at);
    if (end == std::string_view::npos) end = paragraph.size();
    const std::string_view word = paragraph.substr(at, end - at);
    if (lineHasWords && line.size() + 1 + word.size() > layout.width) {
      text += line + '\n';
      line.assign(layout.indent, ' ');
      lineHasWords = false;
    }
    if (lineHasWords) line += ' ';
    line += word;
    lineHasWords = true;
    at = end + 1;
  }
  text += line + '\n';
}

// One paragraph per row that has help, in the order of the table.
template <typename Options>
void AppendOptionsHelp(std::string& text, std::span<const OptionRow<Options>> rows,
                       const HelpLayout& layout) {
  for (const OptionRow<Options>& row : rows) {
    if (row.help.empty() || (layout.windows && row.posixOnly)) continue;
    const bool windowsWords = layout.windows && !row.windowsHelp.empty();
    AppendOptionHelp(text, row.name, row.valueName, windowsWords ? row.windowsHelp : row.help,
                     layout);
  }
}

}  // namespace isp::cli
