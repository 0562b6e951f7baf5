// What the three selection dialogs do, without a toolkit: the port dialog (TISP_RS), the
// choose dialog (TISP_CH) and the card address dialog (TISP_ADR). A view shows the state,
// forwards every user action to the model and redraws; it closes its modal loop once the
// model says Closed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/serial_port.h"
#include "components/user_interface.h"

namespace isp::app {

// Keys a dialog or the window acts on; a view maps its own key events to these.
enum class Key : std::uint8_t { CtrlO, CtrlP, Escape, Enter };

// The dialogs' fixed texts, the same in every view.
inline constexpr std::string_view kSlowCaption = "&Slow mode";
inline constexpr std::string_view kRestartCaption = "&Restart";
inline constexpr std::string_view kDirectCaption = "&Direct connection";
inline constexpr std::string_view kScanCaption = "Sc&an";
inline constexpr std::string_view kPathCaption = "Device &path:";
inline constexpr std::string_view kOkCaption = "&Ok";
inline constexpr std::string_view kCancelCaption = "&Cancel";

// One radio button of the port column; entry 0 is "&none".
struct PortChoice {
  std::string name;     // what SelectedPort becomes; "" for "&none"
  std::string caption;  // with its accelerator ("&none", "COM&1", ...)
  bool enabled = false;
};

class PortDialogModel {
 public:
  // Lists and probes the ports afresh, pumping messages between ports ("Sc&an").
  using Scan = std::function<std::vector<components::PortButton>()>;

  // A view calls this with true where ports go by path, so a path may be typed.
  explicit PortDialogModel(bool pathsTyped);

  // The cycle's opening: the request's ports after "&none", "&none" selected, no typed path,
  // the request's ticks. A view then shows the dialog modally until Closed().
  void Open(const components::PortDialogRequest& request, Scan scan);

  // Title bar: empty until the first opening, then "Choose port".
  const std::string& Caption() const { return caption_; }
  // The column of radio buttons; a view rebuilds it when Ports() changes (after Open, Rescan).
  const std::vector<PortChoice>& Ports() const { return ports_; }
  // The checked button (index into Ports()).
  std::size_t Selected() const { return selected_; }
  // The button that takes the keyboard focus after an opening or a scan.
  std::size_t Focused() const { return focused_; }
  // "&none" selected again (the window forgets the port).
  void SelectNone() { selected_ = 0; }
  // A click on a port button: false (nothing changes) when it is disabled. A picked port
  // replaces a typed path, so the view redraws the path field.
  bool Select(std::size_t index);

  // The "Device &path:" field: shown only where ports go by path; typed, it is the choice.
  bool PathShown() const { return pathsTyped_; }
  const std::string& TypedPath() const { return typedPath_; }
  void TypePath(std::string path);

  // The ticks; a view draws them and forwards each toggle.
  bool Slow() const { return slow_; }
  bool Restart() const { return restart_; }
  bool Direct() const { return direct_; }
  // "&Direct connection" is shown only when the cycle offers it.
  bool DirectShown() const { return directShown_; }
  void SetSlow(bool on) { slow_ = on; }
  void SetRestart(bool on) { restart_ = on; }
  void SetDirect(bool on) { direct_ = on; }

  // False while a scan runs: every control of the dialog is disabled.
  bool ControlsEnabled() const { return !scanning_; }
  // "Sc&an": `redraw` runs once with the controls disabled, then the list is rebuilt from the
  // scan with "&none" selected; the view redraws everything afterwards.
  void Rescan(const std::function<void()>& redraw);

  // "&Ok" (and Enter): closes confirmed. "&Cancel", Escape, the close box: closes cancelled.
  void Confirm();
  void Cancel();
  // A view forwards Escape and Enter; true when the key did something.
  bool KeyPressed(Key key);

  bool Closed() const { return closed_; }
  // Confirmed: the typed path, else the selected port ("" for "&none").
  components::PortDialogResult Result() const;
  // The ticks go back into the request when the dialog was confirmed.
  void ReturnTicks(components::PortDialogRequest& request) const;

 private:
  void Fill(const std::vector<components::PortButton>& buttons);

  bool pathsTyped_;
  std::string caption_;
  std::vector<PortChoice> ports_;
  std::size_t selected_ = 0;
  std::size_t focused_ = 0;
  std::string typedPath_;
  bool slow_ = false;
  bool restart_ = false;
  bool direct_ = false;
  bool directShown_ = false;
  bool scanning_ = false;
  bool closed_ = true;
  bool confirmed_ = false;
  Scan scan_;
};

// The choose dialog (device or program) and the card address dialog: a list whose items carry
// numbers, "&Ok" and "&Cancel".
class ListDialogModel {
 public:
  // One opening: caption, explanation, the items (sorted by name without regard to case when
  // asked), the preselected row or none. A view then shows it modally until Closed().
  void Open(const components::ChooseRequest& request);

  const std::string& Caption() const { return caption_; }
  // The explanation; empty for the card address dialog.
  const std::string& Info() const { return info_; }
  // The list's texts in the order shown.
  const std::vector<std::string>& Rows() const { return rows_; }
  // The selected row, -1 for none.
  int SelectedRow() const { return selected_; }
  // The user picks a row (-1 clears the selection).
  void Select(int row);

  // "&Ok" (and Enter): with a row selected, closes with its number; without one the dialog
  // stays open (the caller's loop shows it again). False when it stays open.
  bool Confirm();
  // "&Cancel", Escape, the close box.
  void Cancel();
  // A view forwards Escape and Enter; true when the key did something.
  bool KeyPressed(Key key);

  bool Closed() const { return closed_; }
  // The chosen item's number; nullopt when cancelled.
  std::optional<int> Result() const { return result_; }

 private:
  std::string caption_;
  std::string info_;
  std::vector<std::string> rows_;
  std::vector<int> numbers_;
  int selected_ = -1;
  bool closed_ = true;
  std::optional<int> result_;
};

}  // namespace isp::app
