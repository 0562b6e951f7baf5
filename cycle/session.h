// One programming session: the loaded program, the link, the cycle flags and the exit code.
// Everything the cycle reads or writes lives here, owned by the front-end that runs it, so
// two sessions can run in one process.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "components/clock.h"
#include "components/serial_port.h"
#include "components/user_interface.h"
#include "cycle/loader.h"
#include "cycle/outcome.h"
#include "firmware/program.h"
#include "link/link.h"

namespace isp::cycle {

// Flags set at start-up from the command line.
struct ModeFlags {
  bool autoMode = false;             // AutoMode: one of the four keywords
  bool fullAutoMode = false;         // FullAutoMode: FULLAUTO, FULLAUTODEFAULT
  bool defaultSettingsMode = false;  // DefaultSettingsMode: *DEFAULT, or Yes to the question
  bool rstArgument = false;          // the command line is exactly "RST"
  // Identify and compare only: the cycle stops at the update decision, asks nothing and
  // writes nothing; CycleState::wouldUpdate says what an update would have done.
  bool checkOnly = false;
};

// Ticks of the port dialog and the main window's check boxes.
struct Options {
  bool slow = false;           // "&Slow mode"
  bool restart = false;        // "&Restart"
  bool direct = false;         // "&Direct connection"
  bool directVisible = false;  // "&Direct connection" offered in the last port dialog
  bool manualSelect = false;   // "&Manual program select"
  bool doNotScan = false;      // "Do &not scan COM ports"
};

// Bounds of the automatic modes, where nobody can press Stop: every repeat without an end
// gives up after this many rounds and ends the cycle in order.
struct AutoBounds {
  int identificationReads = 20;
  int eraseRounds = 3;                // erase + blank check
  int programRounds = 3;              // programming + verify
  int optionRounds = 3;               // option-byte writes and cycle restarts
  int comparePasses = 3;              // page-check passes restarted after five silent requests
  std::uint32_t entryWaitMs = 60000;  // entry waits that otherwise have no time-out
  int blankCheckDots = 10000;  // progress dots of one blank check (a real one sends far fewer)
  std::uint32_t quietLineMs = 30000;  // waiting for a device that keeps talking to fall silent
  // "Error - try again ?" answered Yes for one command that keeps failing, in a row, when
  // nobody can answer (any mode); 0: No at once.
  int unattendedRetries = 3;
  // No automatic Yes once a Program action has run this long (a large image on a usable line
  // takes minutes; a dead line ends long before, on its damaged share), or runMsPerPage for
  // each page of the image when that is longer: a usable line that damages every third page
  // record costs the largest images (4,000 pages) most of an hour in time-outs alone.
  std::uint32_t runMs = 30 * 60 * 1000;
  std::uint32_t runMsPerPage = 1000;
};

// Rounds made in one call of Programowanie, counted against AutoBounds.
struct RoundCounts {
  int eraseRounds = 0;
  int programRounds = 0;
  int optionRounds = 0;
  int cycleRestarts = 0;
};

struct CycleState {
  bool terminateRequest = false;       // TerminateRequest
  bool restartEntry = false;           // RestartEntry
  bool loaderReached = false;          // LoaderReached
  bool moduleUpdatePending = false;    // ModuleUpdatePending
  bool moduleUpdateDone = false;       // ModuleUpdateDone
  std::uint16_t chosenProgram = 0;     // ChosenProgram
  std::uint8_t cardAddressUsed = 255;  // CardAddressUsed
  std::uint16_t linkSpeedWord = 0;     // LinkSpeedWord
  // Cycle-local.
  bool programmingStarted = false;
  bool outcomeShown = false;  // the status panel already says how the cycle ended
  bool verifiedOk = false;
  bool olderAccepted = false;
  bool unprotectSent = false;
  bool keysSent = false;
  bool wouldUpdate = false;  // checkOnly: the device would have been updated
  // How far the cycle got, and why it ended when it said so itself (a give-up, a conflict,
  // a No); the rest of the reasons follow from the link's flags at the end.
  CycleStage stage = CycleStage::None;
  std::optional<EndReason> endReason;
  std::string endText;
  // Loader and device, set afresh in every cycle that reaches the loader.
  std::string loaderVersion = "000";
  firmware::ProgramIdentity deviceIdentity;
  std::uint8_t deviceLanguage = firmware::kNoLanguage;
  std::uint8_t deviceClock24MHz = 1;
  RoundCounts rounds;
  AutoRetries autoRetries;
  // The Program action: when it began, and whether its link speed was raised, with the
  // records the line had damaged by then.
  std::uint32_t actionStartMs = 0;
  bool speedRaised = false;
  // Programs of this action the tool would not write (their signature), and whether any
  // program was found fit to write; the text of the last refusal.
  int programsRefused = 0;
  bool programAccepted = false;
  std::string lastRefusal;
  bool programRefused = false;  // the cycle that just ended refused its program
  bool olderWritten = false;    // a program older than the device's was let through to writing
  // The entry of a fully automatic action failed: the application ends, unless another carried
  // program is still to be tried or the action is made again.
  bool entryFailedUnattended = false;
  std::int64_t damagedAtSpeedUp = 0;
};

class Session;
// The exit code of a check: 0 the device would be updated, 5 it holds the program already,
// 1 and 2 as for an update, 3 it could not be brought as far as the comparison.
ExitCode CheckExitCode(const Session& session);

class Session {
 public:
  Session(components::PortBackend& backend, components::Clock& clock, components::UserInterface& ui,
          firmware::LoadSettings settings);
  // With a program state taken over, its image buffer included (a fuzzer hands the same
  // buffer from input to input rather than making and clearing half a megabyte each time).
  Session(components::PortBackend& backend, components::Clock& clock, components::UserInterface& ui,
          firmware::LoadSettings settings, firmware::LoadedProgram program);

  components::Clock& clock;
  components::UserInterface& ui;
  components::SerialPort port;  // AMRS
  link::Link link;
  firmware::LoadSettings settings;
  firmware::LoadedProgram program;
  // Layout of the loaded program (the last one known); the link's dialect follows it.
  device::ImageLayout layout = device::ImageLayout::Image8000;
  ModeFlags modes;
  Options options;
  AutoBounds bounds;
  CycleState state;
  std::mt19937 random;  // seeded at every press of Program

  ExitCode exitCode = ExitCode::NothingRun;
  CycleEnd lastEnd;           // how the last Program action ended
  bool terminateApp = false;  // the application was asked to end
  bool stopEnabled = false;   // the Stop button can be pressed now
};

// The Program action: one cycle per carried program until one reaches the loader. Returns
// how it ended, also kept in session.lastEnd.
CycleEnd IprogramClick(Session& session);
// The Stop action (Stop button, Escape, Ctrl+C).
void IstopClick(Session& session);
void AllDisable(Session& session, bool stopDisabled);
void AllEnable(Session& session);
// One programming cycle.
void Programowanie(Session& session);
// Puts the device into ISP mode with the procedure of its kind. True when the loader
// answered with its ready text; otherwise the cycle is to end.
bool EnterIspMode(Session& session);
// The entry of the loaded program's kind waits for a person (service functions, switching the
// device off and on), who had the whole wait to act.
bool EntryWaitsForPerson(const Session& session);
// Restores the default settings of a freshly programmed device over its text protocol.
bool RestoreDefaults(Session& session);

}  // namespace isp::cycle
