#include "cycle/loader.h"

#include <string>

#include "device/text.h"

namespace isp::cycle {
namespace {

void AppendHexByte(std::string& text, std::uint8_t b) {
  text += " 0x";
  text += device::Hex2(b);
}

}  // namespace

void LoaderCommand(link::Link& link, components::UserInterface& ui,
                   std::span<const std::uint8_t> command, bool longWait) {
  do {
    const link::LoaderReply reply = link.LoaderCommand(command, longWait);
    if (reply.acknowledged()) return;
    std::string question = "Error - try again ?";
    if (link.config.dialect.errorsListBytes) {
      std::string errors = "Errors:";
      for (const std::uint8_t b : reply.received) AppendHexByte(errors, b);
      question += "\n\n" + errors;
    }
    if (!ui.MessageBox(question, components::BoxKind::Confirmation)) link.Stop();
    link.DiscardLateBytes();
  } while (!link.wait.stopRequested);
}

void SetLoaderTiming(link::Link& link, components::UserInterface& ui, std::uint16_t n) {
  const auto command = link.LoaderTimingCommand(n);
  if (!command.empty()) LoaderCommand(link, ui, command);
}

}  // namespace isp::cycle
