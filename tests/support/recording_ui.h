// A user interface for tests: records the status panel as a transcript, answers message boxes
// and dialogs from scripts, and counts event pumping (with an optional hook, e.g. to press Stop).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/user_interface.h"

namespace isp::testing {

class RecordingUi : public components::UserInterface {
 public:
  struct Box {
    std::string text;
    components::BoxKind kind;
  };
  struct Progress {
    std::int32_t position, total, step;
  };

  // Transcript lines: "add <text>", "status <text>/<width>/<attribute>",
  // "progress <pos>/<total>", "clear", "box <text>".
  std::vector<std::string> transcript;
  std::vector<Box> boxes;
  std::vector<Progress> progress;
  std::vector<components::ChooseRequest> chooseRequests;
  std::vector<components::PortDialogRequest> portRequests;
  std::string versionLabel;
  std::string portPanel;
  std::vector<ButtonState> buttonStates;
  std::uint64_t processMessagesCalls = 0;

  // Scripted answers, taken in order; when a script runs dry the default answer is used.
  std::deque<bool> boxAnswers;
  bool defaultBoxAnswer = false;
  std::deque<std::optional<int>> chooseAnswers;
  std::deque<components::PortDialogResult> portAnswers;

  // Nobody at the interface: the caller may answer questions for them (recorded as "auto").
  bool unattended = false;
  // As a console's: nobody is left to answer for once the application is ending.
  std::function<bool()> ending;

  std::function<void()> onProcessMessages;
  // As a console's whose Ctrl+C wakes a blocked wait: waits may sleep whole steps.
  bool needsPumping = true;
  bool NeedsPumping() const override { return needsPumping; }
  // Every call, in order and with its arguments, e.g. to keep a full log of a run.
  std::function<void(std::string_view call)> onCall;
  std::function<void(const Box&)> onMessageBox;

  void ProcessMessages() override {
    ++processMessagesCalls;
    Log("pump");
    if (onProcessMessages) onProcessMessages();
  }
  std::vector<components::ProgramNotice> notices;
  void Notice(const components::ProgramNotice& notice) override {
    notices.push_back(notice);
    transcript.push_back("notice " + notice.text);
    Log(transcript.back());
  }
  void AMadd(std::string_view text) override {
    transcript.push_back("add " + std::string(text));
    Log(transcript.back());
  }
  void AMstatus(std::string_view text, int width, std::uint8_t attribute) override {
    transcript.push_back("status " + std::string(text) + "/" + std::to_string(width) + "/" +
                         std::to_string(attribute));
    Log(transcript.back());
  }
  void AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) override {
    progress.push_back({position, total, step});
    Log("progress " + std::to_string(position) + "/" + std::to_string(total) + "/" +
        std::to_string(step));
  }
  void AMclear() override {
    transcript.push_back("clear");
    Log("clear");
  }
  bool MessageBox(std::string_view text, components::BoxKind kind) override {
    boxes.push_back({std::string(text), kind});
    transcript.push_back("box " + std::string(text));
    Log(transcript.back() + "/" + std::to_string(static_cast<int>(kind)));
    if (onMessageBox) onMessageBox(boxes.back());
    if (boxAnswers.empty()) return defaultBoxAnswer;
    const bool answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
  }
  bool Unattended() const override { return unattended && !(ending && ending()); }
  void AnsweredForNobody(std::string_view text, components::BoxKind, bool answer, int count,
                         int limit) override {
    transcript.push_back("auto " + std::string(text) + (answer ? " yes " : " no ") +
                         std::to_string(count) + "/" + std::to_string(limit));
    Log(transcript.back());
  }
  std::optional<int> Choose(const components::ChooseRequest& request) override {
    chooseRequests.push_back(request);
    Log("choose " + request.caption + "/" + std::to_string(request.items.size()) + "/" +
        std::to_string(request.preselected.value_or(999)));
    if (chooseAnswers.empty()) return std::nullopt;
    const auto answer = chooseAnswers.front();
    chooseAnswers.pop_front();
    return answer;
  }
  components::PortDialogResult ChoosePort(components::PortDialogRequest& request) override {
    portRequests.push_back(request);
    Log("ports " + std::to_string(request.ports.size()) + (request.showDirect ? " direct" : ""));
    if (portAnswers.empty()) return {};
    const auto answer = portAnswers.front();
    portAnswers.pop_front();
    return answer;
  }
  void SetVersionLabel(std::string_view text) override {
    versionLabel = text;
    Log("label " + versionLabel);
  }
  void SetPortPanel(std::string_view text) override {
    portPanel = text;
    Log("panel " + portPanel);
  }
  void SetButtons(ButtonState state) override {
    buttonStates.push_back(state);
    Log("buttons " + std::to_string(static_cast<int>(state)));
  }

  void Log(std::string_view call) const {
    if (onCall) onCall(call);
  }

  // Transcript lines that start with `prefix`.
  std::vector<std::string> Lines(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : transcript)
      if (std::string_view(line).starts_with(prefix)) out.push_back(line);
    return out;
  }
};

}  // namespace isp::testing
