#include "app/console_ui.h"

#include <algorithm>
#include <numeric>

#include "app/command_line.h"
#include "app/json.h"

namespace isp::app {

namespace {

// The outcome of a status line ends in this column, so a run reads like the status panel.
constexpr std::size_t kOutcomeColumn = 60;
constexpr int kBarWidth = 20;

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<int> SmallNumber(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Attribute bits 0..2 are red, green and blue: the order of the terminal's colour numbers.
std::string ColourOn(std::uint8_t attribute) {
  std::string code;
  if (attribute & 0x08) code = "1";
  if (attribute & 0x07) {
    if (!code.empty()) code += ';';
    code += std::to_string(30 + (attribute & 0x07));
  }
  return code.empty() ? std::string() : "\x1b[" + code + "m";
}

std::string OneLine(std::string_view text) {
  // A caption is the kind's name, CR LF and the version label: joined as the program list
  // joins them.
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\r\n") {
      ++i;
    } else {
      line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    }
  }
  return line;
}

}  // namespace

ConsoleUi::ConsoleUi(std::ostream& out, std::ostream& prompts, LineInput& input,
                     Interrupts& interrupts, components::Clock& clock, ConsoleSettings settings)
    : out_(out),
      prompts_(prompts),
      input_(input),
      interrupts_(interrupts),
      clock_(clock),
      settings_(settings) {}

void ConsoleUi::Event(std::string_view body) {
  out_ << '{' << body << "}\n" << std::flush;
}

void ConsoleUi::ProcessMessages() {
  for (int presses = interrupts_.Take(); presses > 0; --presses) {
    if (control_ == nullptr) return;
    if (control_->StopEnabled()) {
      control_->Stop();
      firstInterruptMs_.reset();
      if (settings_.json) Event(R"("event":"interrupt","action":"stop")");
      continue;
    }
    if (control_->Ending()) continue;
    const std::uint32_t now = clock_.TickMs();
    if (firstInterruptMs_ && now - *firstInterruptMs_ <= kForceEndWindowMs) {
      // Nobody can press Stop in the automatic modes and while a device is written; a second
      // Ctrl+C still lets the user out. The session stops at its next wait and ends; a third
      // press kills the process.
      firstInterruptMs_.reset();
      interrupts_.RestoreDefault();
      control_->ForceEnd();
      if (settings_.json) Event(R"("event":"interrupt","action":"abort")");
      prompts_ << "\nAborting.\n" << std::flush;
      continue;
    }
    firstInterruptMs_ = now;
    if (settings_.json) Event(R"("event":"interrupt","action":"none")");
    prompts_ << "\nStop is not available now; press Ctrl+C again within 2 s to abort.\n"
             << std::flush;
  }
}

void ConsoleUi::FlushLine() {
  if (!linePending_) return;
  if (progressShown_) out_ << '\r';
  // Stage texts may come padded for the panel; a line without outcome needs no padding.
  out_ << std::string_view(line_).substr(0, line_.find_last_not_of(' ') + 1);
  if (settings_.terminal) out_ << "\x1b[K";
  out_ << '\n' << std::flush;
  linePending_ = false;
  progressShown_ = false;
}

void ConsoleUi::WriteLine(std::string_view text, std::string_view outcome, int width,
                          std::uint8_t attribute) {
  const std::size_t field = std::max<std::size_t>(outcome.size(), width > 0 ? width : 0);
  const std::size_t used = text.size() + field;
  const std::size_t gap = used + 2 <= kOutcomeColumn ? kOutcomeColumn - used : 2;
  std::string line(text);
  line.append(gap + field - outcome.size(), ' ');
  if (progressShown_) out_ << '\r';
  out_ << line;
  const std::string colour = settings_.terminal ? ColourOn(attribute) : std::string();
  out_ << colour << outcome << (colour.empty() ? "" : "\x1b[0m");
  if (settings_.terminal) out_ << "\x1b[K";
  out_ << '\n' << std::flush;
  progressShown_ = false;
}

void ConsoleUi::AMadd(std::string_view text) {
  FlushLine();
  line_ = text;
  haveLine_ = true;
  lastPercent_ = -100;
  if (settings_.json) {
    Event(R"("event":"line","text":)" + JsonString(text));
  } else {
    linePending_ = true;
  }
}

void ConsoleUi::AMstatus(std::string_view text, int width, std::uint8_t attribute) {
  if (!haveLine_) return;
  if (settings_.json) {
    Event(R"("event":"status","text":)" + JsonString(text) + R"(,"attribute":)" +
          std::to_string(attribute));
    return;
  }
  linePending_ = false;
  WriteLine(line_, text, width, attribute);
}

void ConsoleUi::AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) {
  if (!haveLine_) return;
  std::int64_t percent = total != 0 ? std::int64_t{position} * 100 / total : position;
  percent = std::clamp<std::int64_t>(percent, 0, 100);
  if (percent - lastPercent_ < step) return;
  lastPercent_ = static_cast<int>(percent);
  if (settings_.json) {
    Event(R"("event":"progress","percent":)" + std::to_string(percent));
  } else if (settings_.terminal) {
    DrawProgress(lastPercent_);
  }
}

void ConsoleUi::DrawProgress(int percent) {
  const int filled = percent * kBarWidth / 100;
  out_ << '\r' << line_ << "  [" << std::string(filled, '#') << std::string(kBarWidth - filled, '.')
       << "] " << percent << "%\x1b[K" << std::flush;
  progressShown_ = true;
}

void ConsoleUi::AMclear() {
  FlushLine();
  haveLine_ = false;
  lastPercent_ = -100;
}

std::optional<std::string> ConsoleUi::Ask(std::string_view prompt) {
  prompts_ << prompt << std::flush;
  auto answer = input_.ReadLine();
  if (!answer) {
    // End of input, or Ctrl+C at the prompt: that cancels the prompt and nothing more.
    interrupts_.Take();
    prompts_ << '\n' << std::flush;
  }
  return answer;
}

bool ConsoleUi::MessageBox(std::string_view text, components::BoxKind kind) {
  FlushLine();
  if (kind == components::BoxKind::Information) {
    if (settings_.json) {
      Event(R"("event":"message","text":)" + JsonString(text));
    } else {
      out_ << text << '\n' << std::flush;
    }
    if (CanAsk()) Ask("Press Enter to continue: ");
    return false;
  }

  bool answer = false;
  if (CanAsk()) {
    if (settings_.json) prompts_ << text << '\n';
    for (;;) {
      const auto reply =
          Ask(settings_.json ? std::string("[y/n] ") : std::string(text) + " [y/n] ");
      if (!reply) break;
      const std::string word = UpperAscii(Trim(*reply));
      if (word == "Y" || word == "YES") {
        answer = true;
        break;
      }
      if (word.empty() || word == "N" || word == "NO") break;
    }
  } else if (!settings_.json) {
    out_ << text << (settings_.interactive ? " no\n" : " no (no terminal)\n") << std::flush;
  }
  if (settings_.json) {
    const char* kindName = kind == components::BoxKind::Warning ? "warning" : "confirmation";
    Event(R"("event":"question","text":)" + JsonString(text) + R"(,"kind":")" + kindName +
          R"(","answer":)" + (answer ? "true" : "false"));
  }
  return answer;
}

void ConsoleUi::AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer,
                                  int count, int limit) {
  FlushLine();
  if (settings_.json) {
    const char* kindName = kind == components::BoxKind::Warning ? "warning" : "confirmation";
    Event(R"("event":"question","text":)" + JsonString(text) + R"(,"kind":")" + kindName +
          R"(","answer":)" + (answer ? "true" : "false") + R"(,"automatic":)" +
          std::to_string(count) + R"(,"of":)" + std::to_string(limit));
  } else {
    out_ << text << (answer ? " yes" : " no") << " (automatic " << count << " of " << limit
         << ", no terminal)\n"
         << std::flush;
  }
}

std::optional<int> ConsoleUi::Choose(const components::ChooseRequest& request) {
  FlushLine();
  std::vector<std::size_t> order(request.items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (request.sorted) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return request.items[a].text < request.items[b].text;
    });
  }
  const bool hasPreselection = request.preselected && *request.preselected < request.items.size();

  std::optional<int> result;
  if (CanAsk()) {
    std::ostream& show = settings_.json ? prompts_ : out_;
    show << request.caption << '\n';
    if (!request.info.empty()) show << request.info << '\n';
    for (std::size_t row = 0; row < order.size(); ++row) {
      const bool marked = hasPreselection && order[row] == *request.preselected;
      show << (marked ? " *" : "  ") << (row + 1) << ": " << request.items[order[row]].text << '\n';
    }
    show << std::flush;
    const std::string prompt =
        hasPreselection ? "Number (Enter: the one marked *, c: cancel): " : "Number (c: cancel): ";
    for (;;) {
      const auto reply = Ask(prompt);
      if (!reply) break;
      const std::string word = UpperAscii(Trim(*reply));
      if (word == "C" || word == "Q") break;
      if (word.empty()) {
        // Ok without a selection shows the dialog again.
        if (!hasPreselection) continue;
        result = request.items[*request.preselected].number;
        break;
      }
      const auto row = SmallNumber(word);
      if (row && *row >= 1 && static_cast<std::size_t>(*row) <= order.size()) {
        result = request.items[order[*row - 1]].number;
        break;
      }
      prompts_ << "No such entry.\n";
    }
  } else if (!Ending() && hasPreselection) {
    // Without a terminal a dialog that already has a choice is confirmed with it.
    result = request.items[*request.preselected].number;
  }

  if (settings_.json) {
    Event(R"("event":"choose","caption":)" + JsonString(request.caption) + R"(,"answer":)" +
          (result ? std::to_string(*result) : std::string("null")));
  } else if (!CanAsk()) {
    out_ << request.caption << ": "
         << (result ? std::to_string(*result) : std::string("cancelled (no terminal)")) << '\n'
         << std::flush;
  }
  return result;
}

components::PortDialogResult ConsoleUi::ChoosePort(components::PortDialogRequest& request) {
  FlushLine();
  components::PortDialogResult result;
  if (CanAsk()) {
    std::ostream& show = settings_.json ? prompts_ : out_;
    for (bool shown = false;;) {
      if (!shown) {
        show << "Choose port\n  0: none\n";
        for (std::size_t i = 0; i < request.ports.size(); ++i) {
          const bool enabled = i >= request.enabled.size() || request.enabled[i];
          show << "  " << (i + 1) << ": " << request.ports[i] << (enabled ? "" : " (not available)")
               << '\n';
        }
        show << "  s: [" << (request.slow ? 'x' : ' ') << "] Slow mode   r: ["
             << (request.restart ? 'x' : ' ') << "] Restart";
        if (request.showDirect) {
          show << "   d: [" << (request.direct ? 'x' : ' ') << "] Direct connection";
        }
        show << '\n' << std::flush;
        shown = true;
      }
      const auto reply = Ask("Port number or device path (c: cancel): ");
      if (!reply) break;
      const std::string typed = Trim(*reply);
      const std::string word = UpperAscii(typed);
      if (word == "C" || word == "Q") break;
      if (word == "S" || word == "R" || (word == "D" && request.showDirect)) {
        bool& tick = word == "S" ? request.slow : word == "R" ? request.restart : request.direct;
        tick = !tick;
        shown = false;
        continue;
      }
      // Enter confirms the dialog as it opened, with "none" selected.
      if (typed.empty() || typed == "0") {
        result.confirmed = true;
        break;
      }
      if (typed.find('/') != std::string::npos) {
        result = {true, typed};
        break;
      }
      std::optional<std::size_t> index;
      if (const auto number = SmallNumber(typed)) {
        if (*number >= 1 && static_cast<std::size_t>(*number) <= request.ports.size()) {
          index = static_cast<std::size_t>(*number - 1);
        }
      } else {
        const auto found = std::find(request.ports.begin(), request.ports.end(), typed);
        if (found != request.ports.end()) index = found - request.ports.begin();
      }
      if (!index) {
        prompts_ << "No such port.\n";
      } else if (*index < request.enabled.size() && !request.enabled[*index]) {
        prompts_ << "That port cannot be opened.\n";
      } else {
        result = {true, request.ports[*index]};
        break;
      }
    }
  }
  if (settings_.json) {
    Event(R"("event":"port","confirmed":)" + std::string(result.confirmed ? "true" : "false") +
          R"(,"port":)" + JsonString(result.selectedPort));
  } else if (!CanAsk()) {
    out_ << "Choose port: cancelled (no terminal)\n" << std::flush;
  }
  return result;
}

void ConsoleUi::ShowProgram() {
  FlushLine();
  if (versionLabel_.empty()) return;
  if (settings_.json) {
    Event(R"("event":"program","caption":)" + JsonString(OneLine(versionLabel_)));
  } else {
    out_ << "Program: " << OneLine(versionLabel_) << '\n' << std::flush;
  }
}

bool ConsoleUi::AskProgramAgain(bool again) {
  FlushLine();
  if (!CanAsk()) return false;
  const auto reply = Ask(again ? "Press Enter to program again, q to quit: "
                               : "Press Enter to program, q to quit: ");
  if (!reply) return false;
  const std::string word = UpperAscii(Trim(*reply));
  return word != "Q" && word != "QUIT";
}

void ConsoleUi::Finish(int exitCode) {
  FlushLine();
  if (settings_.json) {
    Event(R"("event":"exit","code":)" + std::to_string(exitCode));
  } else {
    out_ << "Exit code " << exitCode << '\n' << std::flush;
  }
}

}  // namespace isp::app
