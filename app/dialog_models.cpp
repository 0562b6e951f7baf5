/*
 * Holds the state behind the modal selection dialogs and decides when each closes and what it
 * answers. Open loads a request and marks the dialog open; user actions then change the state
 * until Confirm or Cancel closes it, and Result reads the outcome. The port model rebuilds its
 * list through Fill, on opening and after a rescan, while the list model keeps the shown rows and
 * their numbers side by side.
 */
#include "app/dialog_models.h"

#include <algorithm>
#include <utility>

#include "app/port_captions.h"

namespace isp::app {

namespace {

// Letters of Latin-1 in one case, so "alpha" sorts before "Beta".
unsigned char Folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  // In Latin-1 a capital and its small letter lie 32 apart: 'A' (65) becomes 'a' (97). 0xD7 is the
  // multiplication sign, which has no small form, so it is left out.
  const bool upper = (u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7);
  return upper ? static_cast<unsigned char>(u + 32) : u;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Folded(x) < Folded(y); });
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Escape cancels a dialog and Enter confirms it; other keys are the controls'.
template <class Dialog>
bool CloseByKey(Dialog& dialog, Key key) {
  // True says that the key was taken, not that the dialog closed: a list dialog's Confirm refuses
  // while no row is selected.
  if (key == Key::Escape) {
    dialog.Cancel();
    return true;
  }
  if (key == Key::Enter) {
    dialog.Confirm();
    return true;
  }
  return false;
}

}  // namespace

PortDialogModel::PortDialogModel(bool pathsTyped) : pathsTyped_(pathsTyped) {
  // Leaves the "&none" entry in the list, so ports_[selected_] is valid even before the first
  // Open.
  Fill({});
}

void PortDialogModel::Fill(const std::vector<components::PortButton>& buttons) {
  // An empty scan still offers "&none".
  const std::vector<components::PortButton> shown =
      buttons.empty() ? std::vector<components::PortButton>{{"", true}} : buttons;
  const std::vector<std::string> captions = ButtonCaptions(shown);
  ports_.clear();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Entry 0 is enabled whatever its flag says, so one choice remains when every port is
    // disabled. A missing caption falls back to the port's name.
    ports_.push_back({shown[i].name, i < captions.size() ? captions[i] : shown[i].name,
                      i == 0 || (i < buttons.size() && buttons[i].enabled)});
  }
  selected_ = 0;
  focused_ = 0;
}

void PortDialogModel::Open(const components::PortDialogRequest& request, Scan scan) {
  scan_ = std::move(scan);
  caption_ = "Choose port";
  std::vector<components::PortButton> buttons{{"", true}};
  for (std::size_t i = 0; i < request.ports.size(); ++i) {
    // A port without a flag counts as enabled: with three ports and two flags the third is
    // enabled.
    buttons.push_back({request.ports[i], i >= request.enabled.size() || request.enabled[i]});
  }
  Fill(buttons);
  typedPath_.clear();
  directShown_ = request.showDirect;
  slow_ = request.slow;
  restart_ = request.restart;
  direct_ = request.direct;
  scanning_ = false;
  closed_ = false;
  confirmed_ = false;
}

bool PortDialogModel::Select(std::size_t index) {
  if (scanning_ || index >= ports_.size() || !ports_[index].enabled) return false;
  selected_ = index;
  // A port picked in the list replaces a typed path.
  typedPath_.clear();
  return true;
}

void PortDialogModel::TypePath(std::string path) {
  if (pathsTyped_ && !scanning_) typedPath_ = std::move(path);
}

void PortDialogModel::Rescan(const std::function<void()>& redraw) {
  // Nothing in the dialog can be used while the ports are probed.
  scanning_ = true;
  if (redraw) redraw();
  // Fill puts the selection back to entry 0, since an old index could lie outside a shorter list.
  // A typed path is kept and still wins in Result.
  Fill(scan_ ? scan_() : std::vector<components::PortButton>{});
  scanning_ = false;
}

void PortDialogModel::Confirm() {
  closed_ = true;
  confirmed_ = true;
}

void PortDialogModel::Cancel() {
  closed_ = true;
  confirmed_ = false;
}

bool PortDialogModel::KeyPressed(Key key) {
  return !scanning_ && CloseByKey(*this, key);
}

components::PortDialogResult PortDialogModel::Result() const {
  components::PortDialogResult result;
  if (!confirmed_) return result;
  result.confirmed = true;
  const std::string typed = pathsTyped_ ? Trimmed(typedPath_) : std::string{};
  // A path of blanks counts as not typed and gives the selected port, while " /dev/ttyS0 " gives
  // "/dev/ttyS0".
  result.selectedPort = typed.empty() ? ports_[selected_].name : typed;
  return result;
}

void PortDialogModel::ReturnTicks(components::PortDialogRequest& request) const {
  if (!confirmed_) return;
  request.slow = slow_;
  request.restart = restart_;
  request.direct = direct_;
}

void ListDialogModel::Open(const components::ChooseRequest& request) {
  caption_ = request.caption;
  info_ = request.info;
  // Positions are sorted instead of the items, so each text keeps its number and the preselected
  // position can still be matched. Items "b", "A" sorted give the order {1, 0}; preselected 0 then
  // selects row 1.
  std::vector<std::size_t> order(request.items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (request.sorted) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return LessIgnoringCase(request.items[a].text, request.items[b].text);
    });
  }
  rows_.clear();
  numbers_.clear();
  selected_ = -1;
  for (std::size_t row = 0; row < order.size(); ++row) {
    rows_.push_back(request.items[order[row]].text);
    numbers_.push_back(request.items[order[row]].number);
    if (request.preselected && *request.preselected == order[row])
      selected_ = static_cast<int>(row);
  }
  closed_ = false;
  result_.reset();
}

void ListDialogModel::Select(int row) {
  // A row out of range is ignored and the old selection stays.
  if (row >= -1 && row < static_cast<int>(rows_.size())) selected_ = row;
}

bool ListDialogModel::Confirm() {
  // Ok without a selection leaves the dialog open.
  if (selected_ < 0) return false;
  result_ = numbers_[static_cast<std::size_t>(selected_)];
  closed_ = true;
  return true;
}

void ListDialogModel::Cancel() {
  result_.reset();
  closed_ = true;
}

bool ListDialogModel::KeyPressed(Key key) {
  return CloseByKey(*this, key);
}

}  // namespace isp::app
