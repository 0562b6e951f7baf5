/*
 * Carries a session's output to a ConsoleRenderer and puts its questions to the person at the
 * terminal. Status lines, progress and captions pass through state kept here (the open line, the
 * last percentage, the hints and program already shown), which holds back repeats before the
 * renderer writes. Questions close the open line, read replies through Ask and report the outcome
 * to the renderer; when CanAsk is false they settle on No, a preselected entry or no choice.
 * Ctrl+C takes effect when ProcessMessages is called, and Finish ends an action and makes its
 * hints available again.
 */
#include "app/console_ui.h"

#include <algorithm>
#include <numeric>

#include "app/command_line.h"
#include "app/json_renderer.h"
#include "app/stage_hints.h"
#include "app/text_renderer.h"

namespace isp::app {

namespace {

// Text of blanks alone gives an empty string, which the prompts below treat like a bare Enter.
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<int> SmallNumber(std::string_view text) {
  // Six digits keep the value at 999999 or less, so the sum cannot overflow an int. Signs and
  // blanks are refused, not skipped.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string OneLine(std::string_view text) {
  // A caption is the kind's name, CR LF and the version label: joined as the program list
  // joins them.
  std::string line;
  // A CR LF pair vanishes without a blank in its place, so "Kind\r\n V1" becomes "Kind V1"; a lone
  // CR or LF turns into a blank.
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

// The JSON renderer is told the port at once and ignores the `notes` setting. The text renderer
// writes its side remarks to `notes` when that is set, and otherwise to the prompts stream.
std::unique_ptr<ConsoleRenderer> MakeRenderer(std::ostream& out, std::ostream& prompts,
                                              const ConsoleSettings& settings) {
  if (settings.json) return std::make_unique<JsonRenderer>(out, prompts, settings.port);
  return std::make_unique<TextRenderer>(out, settings.notes ? *settings.notes : prompts,
                                        settings.terminal, settings.interactive);
}

// `settings` is copied here, not moved: the order in which the two arguments are evaluated is
// open, and a move could empty it before MakeRenderer reads it.
ConsoleUi::ConsoleUi(std::ostream& out, std::ostream& prompts, LineInput& input,
                     Interrupts& interrupts, components::Clock& clock, ConsoleSettings settings)
    : ConsoleUi(MakeRenderer(out, prompts, settings), prompts, input, interrupts, clock, settings) {
}

ConsoleUi::ConsoleUi(std::unique_ptr<ConsoleRenderer> renderer, std::ostream& prompts,
                     LineInput& input, Interrupts& interrupts, components::Clock& clock,
                     ConsoleSettings settings)
    : renderer_(std::move(renderer)),
      prompts_(prompts),
      input_(input),
      interrupts_(interrupts),
      clock_(clock),
      settings_(std::move(settings)) {}

void ConsoleUi::SetPortPanel(std::string_view text) {
  portPanel_ = text;
  // The panel shows the port after a blank.
  const auto first = text.find_first_not_of(' ');
  // " COM3" reaches the renderer as "COM3", and a panel of blanks as an empty port, which means
  // none. portPanel_ keeps the text as it came.
  renderer_->SetPort(first == std::string_view::npos ? std::string_view() : text.substr(first));
}

void ConsoleUi::ProcessMessages() {
  // Presses are handled one by one, so two that arrive between calls still count as a pair: the
  // first opens the time window and the second aborts. Without a session to control, the rest are
  // dropped.
  for (int presses = interrupts_.Take(); presses > 0; --presses) {
    if (control_ == nullptr) return;
    if (control_->StopEnabled()) {
      control_->Stop();
      // A granted Stop forgets an earlier refused press, so the next one cannot pair up with it
      // and abort by accident.
      firstInterruptMs_.reset();
      renderer_->Interrupt(InterruptAction::Stop);
      continue;
    }
    // The session is already on its way out, so further presses neither abort it nor print the
    // advice again.
    if (control_->Ending()) continue;
    const std::uint32_t now = clock_.TickMs();
    if (firstInterruptMs_ && now - *firstInterruptMs_ <= kForceEndWindowMs) {
      // Nobody can press Stop in the automatic modes and while a device is written; a second
      // Ctrl+C still lets the user out. The session stops at its next wait and ends; a third
      // press kills the process.
      firstInterruptMs_.reset();
      interrupts_.RestoreDefault();
      control_->ForceEnd();
      renderer_->Interrupt(InterruptAction::Abort);
      prompts_ << "\nAborting.\n" << std::flush;
      continue;
    }
    // A press after the window has passed lands here too and counts as a new first one: with
    // presses at 0 s and 5 s, another one soon after the second is what aborts.
    firstInterruptMs_ = now;
    renderer_->Interrupt(InterruptAction::None);
    prompts_ << "\nStop is not available now; press Ctrl+C again within 2 s to abort.\n"
             << std::flush;
  }
}

void ConsoleUi::AMadd(std::string_view text) {
  haveLine_ = true;
  // Low enough that the first progress report of a new line passes the step test even at 0
  // percent: 0 - (-100) is 100.
  lastPercent_ = -100;
  // A hint is said once per action: a device tried again and again needs it only once.
  if (const auto hint = StageHintFor(text);
      !hint.empty() && hintsGiven_.insert(std::string(hint)).second)
    renderer_->Hint(hint);
  renderer_->Line(text);
}

// An outcome belongs to a line begun by AMadd; after AMclear there is none, and the text is
// dropped.
void ConsoleUi::AMstatus(std::string_view text, int width, std::uint8_t attribute) {
  if (!haveLine_) return;
  renderer_->Status(text, width, attribute);
}

void ConsoleUi::AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) {
  if (!haveLine_) return;
  // The product is formed in 64 bits because a position above 21474836 times 100 no longer fits
  // 32. With a total of 0 the position is taken as the percentage itself.
  std::int64_t percent = total != 0 ? std::int64_t{position} * 100 / total : position;
  percent = std::clamp<std::int64_t>(percent, 0, 100);
  // Thins out the reports: with step 5 and 25 shown last, 29 is swallowed and 30 goes through.
  // 150000 of 600000 is 25 percent.
  if (percent - lastPercent_ < step) return;
  lastPercent_ = static_cast<int>(percent);
  renderer_->Progress(lastPercent_);
}

void ConsoleUi::AMclear() {
  renderer_->EndLine();
  haveLine_ = false;
  lastPercent_ = -100;
}

// The flush is needed because a prompt ends without a line break. nullopt means no answer, which
// callers treat as cancelling; an empty string is a plain Enter.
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

// The result has meaning for questions alone; an information box returns false once it is read, or
// at once when nobody can be asked.
bool ConsoleUi::MessageBox(std::string_view text, components::BoxKind kind) {
  renderer_->EndLine();
  if (kind == components::BoxKind::Information) {
    renderer_->Message(text);
    if (CanAsk()) Ask("Press Enter to continue: ");
    return false;
  }

  bool answer = false;
  const bool asked = CanAsk();
  renderer_->Asking(text, kind);
  if (asked) {
    const std::string prompt = renderer_->QuestionPrompt(text);
    // Yes has to be typed. Enter, N and the end of input all give No, and any other word repeats
    // the prompt.
    for (;;) {
      const auto reply = Ask(prompt);
      if (!reply) break;
      const std::string word = UpperAscii(Trim(*reply));
      if (word == "Y" || word == "YES") {
        answer = true;
        break;
      }
      if (word.empty() || word == "N" || word == "NO") break;
    }
  }
  renderer_->Answered(text, kind, answer, asked);
  return answer;
}

void ConsoleUi::AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer,
                                  int count, int limit) {
  renderer_->EndLine();
  renderer_->AnsweredForNobody(text, kind, answer, count, limit);
}

std::optional<int> ConsoleUi::Choose(const components::ChooseRequest& request) {
  renderer_->EndLine();
  std::vector<std::size_t> order(request.items.size());
  // Rows are sorted through a list of indexes, leaving the items in place, because the
  // preselection is an index into the unsorted items. For "B", "A", "C" the order becomes 1, 0, 2.
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (request.sorted) {
    // Stable, so entries with equal texts keep the order of the request.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return request.items[a].text < request.items[b].text;
    });
  }
  // An index beyond the items counts as no preselection, which makes the direct accesses below
  // valid.
  const bool hasPreselection = request.preselected && *request.preselected < request.items.size();

  std::optional<int> result;
  const bool asked = CanAsk();
  if (asked) {
    std::ostream& show = renderer_->DialogText();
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
        // Rows are typed from 1, so row 1 of the sorted example is order[0], item 1, "A". The
        // item's own number is returned, not its row.
        result = request.items[order[*row - 1]].number;
        break;
      }
      prompts_ << "No such entry.\n";
    }
  } else if (!Ending() && hasPreselection) {
    // Without a terminal a dialog that already has a choice is confirmed with it.
    result = request.items[*request.preselected].number;
  }

  // A dialog nobody could answer is said once, however often it comes back (each carried
  // program without a kind brings it when the list is read and again when it is loaded).
  if (asked || result || unanswered_.insert(request.caption).second)
    renderer_->Chosen(request.caption, result, asked);
  return result;
}

std::optional<int> ComNumber(std::string_view port) {
  // One to three digits may follow COM, in either letter case. That bound also means the
  // conversion below cannot run out of range.
  if (port.size() < 4 || port.size() > 6 || UpperAscii(std::string(port.substr(0, 3))) != "COM")
    return std::nullopt;
  const auto digits = port.substr(3);
  // A leading zero is refused, which rules out COM0 and keeps "COM05" from naming the same port as
  // "COM5".
  if (digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const int n = std::stoi(std::string(digits));
  return n <= 256 ? std::optional<int>(n) : std::nullopt;
}

// The ticks are changed in the request itself, so the caller finds them as last set, even after a
// cancel.
components::PortDialogResult ConsoleUi::ChoosePort(components::PortDialogRequest& request) {
  renderer_->EndLine();
  components::PortDialogResult result;
  const bool asked = CanAsk();
  // The number a port is chosen by: its COM number where ports go by those, else its place.
  const auto key = [&](std::size_t i) -> std::optional<int> {
    if (settings_.comNumbers) return ComNumber(request.ports[i]);
    return static_cast<int>(i + 1);
  };
  if (asked) {
    std::ostream& show = renderer_->DialogText();
    // The list is printed again only after a tick changed; a mistyped port repeats just the
    // prompt.
    for (bool shown = false;;) {
      if (!shown) {
        show << "Choose port\n  0: none\n";
        for (std::size_t i = 0; i < request.ports.size(); ++i) {
          // `enabled` may be shorter than `ports`; a port without an entry counts as available.
          const bool enabled = i >= request.enabled.size() || request.enabled[i];
          const auto number = key(i);
          show << "  " << (number ? std::to_string(*number) + ": " : std::string("   "))
               << request.ports[i] << (enabled ? "" : " (not available)") << '\n';
        }
        show << "  s: [" << (request.slow ? 'x' : ' ') << "] Slow mode   r: ["
             << (request.restart ? 'x' : ' ') << "] Restart";
        if (request.showDirect) {
          show << "   d: [" << (request.direct ? 'x' : ' ') << "] Direct connection";
        }
        show << '\n' << std::flush;
        shown = true;
      }
      const auto reply = Ask(settings_.comNumbers ? "COM port number or name (c: cancel): "
                                                  : "Port number or device path (c: cancel): ");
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
        // Confirmed without a port, unlike a cancel, which leaves the result as constructed.
        result.confirmed = true;
        break;
      }
      if (typed.find('/') != std::string::npos) {
        // A path is accepted as typed, ahead of the lookup, so a device the list does not show can
        // still be named.
        result = {true, typed};
        break;
      }
      std::optional<std::size_t> index;
      if (const auto number = SmallNumber(typed)) {
        // A port whose key is empty matches no number. "COM300" is listed without one, as it lies
        // above 256, but can still be chosen by its exact name in the last branch.
        for (std::size_t i = 0; i < request.ports.size(); ++i)
          if (key(i) == *number) index = i;
      } else if (const auto com = settings_.comNumbers ? ComNumber(typed) : std::nullopt) {
        for (std::size_t i = 0; i < request.ports.size(); ++i)
          if (key(i) == *com) index = i;  // "com5" as "COM5"
      } else {
        const auto found = std::find(request.ports.begin(), request.ports.end(), typed);
        if (found != request.ports.end()) index = found - request.ports.begin();
      }
      if (!index && settings_.comNumbers && SmallNumber(typed)) {
        prompts_ << "No such port: COM" << *SmallNumber(typed) << " is not in the list.\n";
      } else if (!index) {
        prompts_ << "No such port.\n";
      } else if (*index < request.enabled.size() && !request.enabled[*index]) {
        prompts_ << "That port cannot be opened.\n";
      } else {
        result = {true, request.ports[*index]};
        break;
      }
    }
  }
  renderer_->PortChosen(result, asked);
  return result;
}

// Marks the program as shown even when the label is still empty; SetVersionLabel then prints the
// caption as soon as it arrives.
void ConsoleUi::ShowProgram() {
  renderer_->EndLine();
  programShown_ = true;
  shownProgram_ = versionLabel_;
  if (versionLabel_.empty()) return;
  renderer_->Program(OneLine(versionLabel_));
}

void ConsoleUi::SetVersionLabel(std::string_view text) {
  // Stored in every case, since ShowProgram reads it later. The labels "A", "", "A" after
  // ShowProgram print the caption once, because the empty one leaves shownProgram_ alone.
  versionLabel_ = text;
  // Cleared while a program is read: the caption that follows tells which one.
  if (!programShown_ || text.empty() || text == shownProgram_) return;
  shownProgram_ = text;
  renderer_->EndLine();
  renderer_->Program(OneLine(text));
}

void ConsoleUi::Notice(const components::ProgramNotice& notice) {
  renderer_->Notice(notice);
}

void ConsoleUi::Warn(std::string_view text) {
  renderer_->Warning(text);
}

// Anything but Q or QUIT means go on, a stray word included. Nobody to ask and the end of input
// both mean quit, so an unattended run cannot loop here.
bool ConsoleUi::AskProgramAgain(bool again) {
  renderer_->EndLine();
  if (!CanAsk()) return false;
  const auto reply = Ask(again ? "Press Enter to program again, q to quit: "
                               : "Press Enter to program, q to quit: ");
  if (!reply) return false;
  const std::string word = UpperAscii(Trim(*reply));
  return word != "Q" && word != "QUIT";
}

void ConsoleUi::Finish(int exitCode, std::string_view stage, std::string_view reason) {
  // The next action gives its hints afresh; within this one a repeated stage stayed silent.
  hintsGiven_.clear();
  renderer_->EndLine();
  // The reason has to come before Exit, which closes the report. An empty reason skips it, even
  // when a stage is given.
  if (!reason.empty()) renderer_->Ended(stage, reason);
  renderer_->Exit(exitCode);
}

}  // namespace isp::app
