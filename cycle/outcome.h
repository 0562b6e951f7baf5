// How a Program action ended, as one value: the exit code, the stage it reached, why it ended
// there, whether the loader answered and how many retries were spent. Every front-end reads
// this value rather than the status panel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/line_quality.h"

namespace isp::cycle {

// The process exit code: how the last programming cycle ended.
enum class ExitCode : int {
  NothingRun = 0,
  NothingToProgram = 1,
  PortNotOpened = 2,
  NoUpdateDecision = 3,   // device not brought to the update decision
  UpdateNotVerified = 4,  // update decided, not verified
  AlreadyUpToDate = 5,
  UpdatedAndVerified = 6,
};

// What each exit code means, in words ("device not brought to the update decision").
std::string_view ExitCodeText(ExitCode code);

// Codes 4 to 6: the cycle reached the update decision.
constexpr bool ReachedDecision(ExitCode code) {
  return code >= ExitCode::UpdateNotVerified;
}

// The stages of a cycle, in the order it meets them.
enum class CycleStage : std::uint8_t {
  None,             // nothing began: no port, nothing loaded
  Entry,            // ISP entry and the loader's ready text
  LinkSpeed,        // the link speed set-up
  LoaderVersion,    // the loader's version, key block and option check
  Identification,   // identification of the device's program and the version rules
  SpeedIncrease,    // "Increase RS speed"
  ModuleUpdate,     // the ISP module's own update
  Comparison,       // device and file compared before the decision
  Decision,         // the update questions
  OptionRegisters,  // option registers or option bytes
  Erase,
  BlankCheck,
  Programming,
  Verify,
  Restart,
  DefaultSettings,
};

// The stage as the status panel names it ("Starting ISP mode", "Programming", ...).
std::string_view CycleStageName(CycleStage stage);

// Why the action ended where it did.
enum class EndReason : std::uint8_t {
  Completed,         // the cycle ran to its end (up to date, updated, or a check done)
  NothingToProgram,  // no program loaded
  PortNotOpened,     // the port could not be opened
  NoAnswer,          // a wait ran out: no answer from the device
  PortLost,          // the port disappeared
  StoppedByUser,     // Stop, a cancelled dialog or a declined retry
  GaveUp,            // a bound or a check gave up; the text says what
  Declined,          // the user answered No to an update question
  Conflict,          // versions or languages conflict
  Failed,            // the device answered, wrongly; the status panel says how
};

// A short keyword for programs ("no-answer", "gave-up", ...).
std::string_view EndReasonKeyword(EndReason reason);
// In words, for people ("no answer from the device", ...).
std::string_view EndReasonText(EndReason reason);

struct CycleEnd {
  ExitCode exitCode = ExitCode::NothingRun;
  CycleStage stage = CycleStage::None;
  EndReason reason = EndReason::Completed;
  std::string text;  // what gave up ("Blank check gave up after 3 rounds"); may be empty
  bool loaderReached = false;
  int retriesUsed = 0;  // "Error - try again ?" answered Yes for nobody, and actions repeated
  link::LineQuality line;  // what the link counted over the whole action
  // The action failed because the line damaged its records (a value the front-ends show as
  // LineVerdict, not a text to parse).
  bool lineCause = false;

  // "Starting ISP mode: no answer from the device", "Restarting: updated and verified".
  std::string Summary() const;
};

// "the line damaged 31 of 412 records: check the cable, or use Slow mode"
std::string LineVerdict(const link::LineQuality& line);
// "the line damaged 4 of 4 ready texts of the loader: check the cable"
std::string EntryLineVerdict(const link::LineQuality& line);

}  // namespace isp::cycle
