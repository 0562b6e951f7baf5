/*
 * Sends loader commands in series and decides, after each unacknowledged one, whether another
 * follows. A loop sends a series, and on failure gets a Yes from the retry budget or from the
 * interface; a No becomes a stop request on the link, which ends the loop. None of the senders
 * returns a result, so a caller learns of failure from the link's stop state. The ForNobody
 * functions apply the same budget to retries that their callers run, without opening a question
 * box.
 */
#include "cycle/loader.h"

#include <string>

#include "device/text.h"

namespace isp::cycle {
namespace {

constexpr std::string_view kTryAgain = "Error - try again ?";

void AppendHexByte(std::string& text, std::uint8_t b) {
  text += " 0x";
  text += device::Hex2(b);
}

// Nobody could have answered Yes: the answer was No because the budget is spent.
void NoteRefusal(link::Link& link, const components::UserInterface& ui, AutoRetries& retries,
                 int failedInARow) {
  // With a person present, a user stop or a lost port, the No has another cause, so the budget's
  // refusal fields keep their earlier values.
  if (!ui.Unattended() || link.wait.stoppedByUser || link.wait.portLost) return;
  retries.refused = true;
  retries.spent = RetryPolicy::WhatIsSpent(link, retries, failedInARow, link.NowMs());
}

bool AnswerRetry(link::Link& link, components::UserInterface& ui, std::string_view question,
                 AutoRetries* autoRetries, int failedInARow) {
  constexpr auto kind = components::BoxKind::Confirmation;
  // Trying again on a port that went away cannot help: the cycle ends at once and says why.
  if (link.wait.portLost) return false;
  // Without a budget the question goes straight to the interface. `used` grows across commands
  // that share one budget, while `failedInARow` starts again with each command.
  if (autoRetries != nullptr) {
    if (RetryPolicy::YesAfterFailedSeries(link, ui, *autoRetries, failedInARow, link.NowMs())) {
      ++autoRetries->used;
      ui.AnsweredForNobody(question, kind, true, failedInARow, autoRetries->limit);
      return true;
    }
    NoteRefusal(link, ui, *autoRetries, failedInARow);
  }
  // A stopped or ending session gets its No from the interface.
  return ui.MessageBox(question, kind);
}

}  // namespace

bool CanRetryForNobody(link::Link& link, const components::UserInterface& ui,
                       const AutoRetries& autoRetries) {
  return RetryPolicy::YesForAction(link, ui, autoRetries, link.NowMs());
}

bool RetryForNobody(link::Link& link, components::UserInterface& ui, AutoRetries& autoRetries) {
  if (!CanRetryForNobody(link, ui, autoRetries)) {
    // No series count exists here, so the failure is numbered one past the retries used: with 2
    // used, this is failure 3.
    NoteRefusal(link, ui, autoRetries, autoRetries.used + 1);
    return false;
  }
  ++autoRetries.used;
  ui.AnsweredForNobody(kTryAgain, components::BoxKind::Confirmation, true, autoRetries.used,
                       autoRetries.limit);
  return true;
}

// The caller keeps the count of failed series and passes it in; only `used` advances here.
bool AnotherSeriesForNobody(link::Link& link, components::UserInterface& ui,
                            AutoRetries& autoRetries, int failedInARow) {
  if (link.wait.portLost) return false;
  if (!RetryPolicy::YesAfterFailedSeries(link, ui, autoRetries, failedInARow, link.NowMs())) {
    NoteRefusal(link, ui, autoRetries, failedInARow);
    return false;
  }
  ++autoRetries.used;
  ui.AnsweredForNobody(kTryAgain, components::BoxKind::Confirmation, true, failedInARow,
                       autoRetries.limit);
  return true;
}

namespace {

void Series(link::Link& link, components::UserInterface& ui,
            std::span<const std::uint8_t> command, bool longWait, AutoRetries* autoRetries,
            std::span<const std::uint8_t> leadIn) {
  // Counts this command's failures: the first failed series asks with 1, the second with 2.
  int failedInARow = 0;
  do {
    const link::LoaderReply reply =
        link.LoaderCommand(command, longWait, RetryPolicy::kLoaderSendings);
    if (reply.acknowledged()) return;
    std::string question(kTryAgain);
    if (link.config.dialect.errorsListBytes) {
      // If nothing was received, the question still ends with a bare "Errors:".
      std::string errors = "Errors:";
      for (const std::uint8_t b : reply.received) AppendHexByte(errors, b);
      question += "\n\n" + errors;
    }
    // Stop sets the condition that ends the loop, so the settling and the lead-in below are
    // skipped after a No.
    if (!AnswerRetry(link, ui, question, autoRetries, ++failedInARow)) link.Stop();
    if (!link.wait.stopRequested) link.SettleAfterStray();
    link.DiscardLateBytes();
    // A person's Yes repeats the command as it is; nobody's starts the pair again.
    if (!leadIn.empty() && !link.wait.stopRequested && ui.Unattended()) {
      link.LeadIn(leadIn, RetryPolicy::kLoaderSendings);
      if (!link.wait.stopRequested) link.SettleAfterStray();
    }
  } while (!link.wait.stopRequested);
}

}  // namespace

void LoaderCommand(link::Link& link, components::UserInterface& ui,
                   std::span<const std::uint8_t> command, bool longWait, AutoRetries* autoRetries) {
  // The empty lead-in turns off the step that repeats a first key.
  Series(link, ui, command, longWait, autoRetries, {});
}

void LoaderCommand(link::Link& link, components::UserInterface& ui,
                   std::span<const std::uint8_t> command, AutoRetries& autoRetries,
                   std::span<const std::uint8_t> leadIn) {
  Series(link, ui, command, false, &autoRetries, leadIn);
}

void SetLoaderTiming(link::Link& link, components::UserInterface& ui, std::uint16_t n,
                     AutoRetries* autoRetries) {
  const auto command = link.LoaderTimingCommand(n);
  // An empty command sends nothing, so it can neither raise a question nor use up a retry.
  if (!command.empty()) LoaderCommand(link, ui, command, false, autoRetries);
}

}  // namespace isp::cycle
