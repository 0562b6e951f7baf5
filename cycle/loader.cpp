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

bool AnswerRetry(link::Link& link, components::UserInterface& ui, std::string_view question,
                 AutoRetries* autoRetries) {
  constexpr auto kind = components::BoxKind::Confirmation;
  // Trying again on a port that went away cannot help: the cycle ends at once and says why.
  if (link.wait.portLost) return false;
  // A stopped or ending session gets its No from the interface.
  if (autoRetries != nullptr && RetryPolicy::YesAfterFailedSeries(link, ui, *autoRetries)) {
    ++autoRetries->used;
    ui.AnsweredForNobody(question, kind, true, autoRetries->used, autoRetries->limit);
    return true;
  }
  return ui.MessageBox(question, kind);
}

}  // namespace

bool CanRetryForNobody(const link::Link& link, const components::UserInterface& ui,
                       const AutoRetries& autoRetries) {
  return RetryPolicy::YesForAction(link, ui, autoRetries);
}

bool RetryForNobody(link::Link& link, components::UserInterface& ui, AutoRetries& autoRetries) {
  if (!CanRetryForNobody(link, ui, autoRetries)) return false;
  ++autoRetries.used;
  ui.AnsweredForNobody(kTryAgain, components::BoxKind::Confirmation, true, autoRetries.used,
                       autoRetries.limit);
  return true;
}

void LoaderCommand(link::Link& link, components::UserInterface& ui,
                   std::span<const std::uint8_t> command, bool longWait, AutoRetries* autoRetries) {
  do {
    const link::LoaderReply reply =
        link.LoaderCommand(command, longWait, RetryPolicy::kLoaderSendings);
    if (reply.acknowledged()) return;
    std::string question(kTryAgain);
    if (link.config.dialect.errorsListBytes) {
      std::string errors = "Errors:";
      for (const std::uint8_t b : reply.received) AppendHexByte(errors, b);
      question += "\n\n" + errors;
    }
    if (!AnswerRetry(link, ui, question, autoRetries)) link.Stop();
    link.DiscardLateBytes();
  } while (!link.wait.stopRequested);
}

void SetLoaderTiming(link::Link& link, components::UserInterface& ui, std::uint16_t n,
                     AutoRetries* autoRetries) {
  const auto command = link.LoaderTimingCommand(n);
  if (!command.empty()) LoaderCommand(link, ui, command, false, autoRetries);
}

}  // namespace isp::cycle
