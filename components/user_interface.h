// Everything the core says to or asks of the person at the tool: the status panel, message
// boxes, the three selection dialogs, the version label and event pumping. The console
// front-end, the window and the tests each implement it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isp::components {

// Width of the outcome word ("ok", "error", "?") at the end of a status line.
inline constexpr int kOutcomeWidth = 4;

// Status attributes: bit 0 red, bit 1 green, bit 2 blue, bit 3 bold.
inline constexpr std::uint8_t kPlain = 0;
inline constexpr std::uint8_t kRed = 1;
inline constexpr std::uint8_t kRedBold = 9;
inline constexpr std::uint8_t kGreenBold = 10;

// Message-box kinds; only Confirmation and Warning have Yes/No buttons.
enum class BoxKind : std::uint8_t { Confirmation = 1, Warning = 2, Information = 3 };

// A modal list dialog (choose device, choose program, choose card address).
struct ChooseRequest {
  std::string caption;  // "Choose device", "Choose program", "Choose card address"
  std::string info;     // explanation text; empty for the card address dialog
  struct Item {
    std::string text;
    int number;  // what the caller reads back
  };
  std::vector<Item> items;
  bool sorted = false;                     // the device list is shown in alphabetical order
  std::optional<std::size_t> preselected;  // index into items
};

// The port dialog: the caller fills it, the dialog lets the user pick a port and options.
struct PortDialogRequest {
  std::vector<std::string> ports;  // sorted port names
  std::vector<bool> enabled;       // ports that opened in the probe
  bool showDirect = false;         // "&Direct connection" offered
  // Ticks, in and out.
  bool slow = false;
  bool restart = false;
  bool direct = false;
};

struct PortDialogResult {
  bool confirmed = false;
  std::string selectedPort;  // empty: "&none"
};

// Something the tool did with a carried program that the user must hear of, beside the stages:
// a program it will not write, or an older program written over a newer one.
struct ProgramNotice {
  enum class Kind : std::uint8_t { Refused, OlderWritten };
  Kind kind = Kind::Refused;
  std::uint16_t program = 0;  // the carried program's number
  std::string keyword;        // Refused: why ("not-signed", "image-changed", ...); else empty
  std::string text;           // the whole sentence, for people
};

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Handles whatever the user did since the last call (Stop, Ctrl+C, window repaint).
  virtual void ProcessMessages() = 0;
  // Whether a wait must come back to ProcessMessages at short intervals (a window to repaint,
  // a press that only shows there). False when whatever the user does wakes a blocked wait by
  // itself, so a wait may sleep until its step is due.
  virtual bool NeedsPumping() const { return true; }
};

class UserInterface : public EventPump {
 public:
  // Status panel.
  virtual void AMadd(std::string_view text) = 0;
  virtual void AMstatus(std::string_view text, int width, std::uint8_t attribute) = 0;
  virtual void AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) = 0;
  virtual void AMclear() = 0;
  // The last line of an action that did not succeed, saying why ("Gave up: ..."): a line of
  // the panel, drawn as an error where the front-end has colours for it.
  virtual void AMwhyEnded(std::string_view text) { AMadd(text); }
  // A program notice: a line of the panel, drawn as an error where the front-end can.
  virtual void Notice(const ProgramNotice& notice) { AMwhyEnded(notice.text); }

  // Message box; true exactly when Yes was chosen.
  virtual bool MessageBox(std::string_view text, BoxKind kind) = 0;
  // Nobody is there to answer a question (no terminal): the caller may answer for them.
  virtual bool Unattended() const { return false; }
  // Shows a question that the caller answered for nobody: the `count`-th of `limit` such
  // answers.
  virtual void AnsweredForNobody(std::string_view text, BoxKind kind, bool answer, int count,
                                 int limit) {}
  // Modal list dialog: the number of the chosen item; nullopt when cancelled. A dialog
  // confirmed without a selection is shown again by the implementation.
  virtual std::optional<int> Choose(const ChooseRequest& request) = 0;
  virtual PortDialogResult ChoosePort(PortDialogRequest& request) = 0;

  // Main window: caption of the loaded program ("Lver") and the port panel of the status bar.
  virtual void SetVersionLabel(std::string_view text) = 0;
  virtual void SetPortPanel(std::string_view text) = 0;
  // Busy/idle look of the buttons: busy with or without Stop, or idle.
  enum class ButtonState : std::uint8_t { Idle, BusyStoppable, BusyLocked, NothingLoaded };
  virtual void SetButtons(ButtonState state) = 0;
};

}  // namespace isp::components
