// A user interface for programs and benchmarks that have nobody to ask: questions are answered
// No, dialogs are cancelled and everything shown is dropped.
#pragma once

#include "components/user_interface.h"

namespace isp::components {

class SilentUi final : public UserInterface {
 public:
  void ProcessMessages() override {}
  void AMadd(std::string_view) override {}
  void AMstatus(std::string_view, int, std::uint8_t) override {}
  void AMprogress(std::int32_t, std::int32_t, std::int32_t) override {}
  void AMclear() override {}
  bool MessageBox(std::string_view, BoxKind) override { return false; }
  bool Unattended() const override { return true; }
  std::optional<int> Choose(const ChooseRequest&) override { return std::nullopt; }
  PortDialogResult ChoosePort(PortDialogRequest&) override { return {}; }
  void SetVersionLabel(std::string_view) override {}
  void SetPortPanel(std::string_view) override {}
  void SetButtons(ButtonState) override {}
};

}  // namespace isp::components
