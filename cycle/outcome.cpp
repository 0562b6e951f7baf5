/*
 * Puts the outcome of a cycle into words. Four lookups map the exit code, stage and end reason to
 * fixed texts, returned as views of string literals that stay valid for the whole run.
 * CycleEnd::Summary combines them into one line, while the two line verdicts build a sentence from
 * the counts in link::LineQuality.
 */
#include "cycle/outcome.h"

namespace isp::cycle {

std::string_view ExitCodeText(ExitCode code) {
  switch (code) {
    case ExitCode::NothingRun:
      return "nothing run";
    case ExitCode::NothingToProgram:
      return "nothing to program";
    case ExitCode::PortNotOpened:
      return "port not opened";
    case ExitCode::NoUpdateDecision:
      return "device not brought to the update decision";
    case ExitCode::UpdateNotVerified:
      return "update begun, not verified";
    case ExitCode::AlreadyUpToDate:
      return "already up to date";
    case ExitCode::UpdatedAndVerified:
      return "updated and verified";
  }
  // Reached only by a value outside the enumerators, such as a number cast to ExitCode; the caller
  // then gets an empty view.
  return {};
}

std::string_view CycleStageName(CycleStage stage) {
  switch (stage) {
    case CycleStage::None:
      // Summary takes this empty name as the sign to leave out the stage prefix.
      return "";
    case CycleStage::Entry:
      return "Starting ISP mode";
    case CycleStage::LinkSpeed:
      return "Setting up RS";
    case CycleStage::LoaderVersion:
      return "ISP module version";
    case CycleStage::Identification:
      return "Device identification";
    case CycleStage::SpeedIncrease:
      return "Increase RS speed";
    case CycleStage::ModuleUpdate:
      return "ISP module firmware";
    case CycleStage::Comparison:
      return "Comparing";
    case CycleStage::Decision:
      return "Update decision";
    case CycleStage::OptionRegisters:
      return "Option registers";
    case CycleStage::Erase:
      return "Erasing";
    case CycleStage::BlankCheck:
      return "Blank checking";
    case CycleStage::Programming:
      return "Programming";
    case CycleStage::Verify:
      return "Verifying";
    case CycleStage::Restart:
      return "Restarting";
    case CycleStage::DefaultSettings:
      return "Restoring default settings";
  }
  return {};
}

// Kept apart from EndReasonText so that the wording for people can change without breaking
// programs that compare keywords.
std::string_view EndReasonKeyword(EndReason reason) {
  switch (reason) {
    case EndReason::Completed:
      return "completed";
    case EndReason::NothingToProgram:
      return "nothing-to-program";
    case EndReason::PortNotOpened:
      return "port-not-opened";
    case EndReason::NoAnswer:
      return "no-answer";
    case EndReason::PortLost:
      return "port-lost";
    case EndReason::StoppedByUser:
      return "stopped";
    case EndReason::GaveUp:
      return "gave-up";
    case EndReason::Declined:
      return "declined";
    case EndReason::Conflict:
      return "conflict";
    case EndReason::Failed:
      return "failed";
  }
  return {};
}

// IprogramClick appends these after "Gave up: ", so they are lower-case phrases without a full
// stop.
std::string_view EndReasonText(EndReason reason) {
  switch (reason) {
    case EndReason::Completed:
      return "completed";
    case EndReason::NothingToProgram:
      return "nothing to program";
    case EndReason::PortNotOpened:
      return "the port could not be opened";
    case EndReason::NoAnswer:
      return "no answer from the device";
    case EndReason::PortLost:
      return "the port disappeared (cable unplugged or device gone)";
    case EndReason::StoppedByUser:
      return "stopped by the user";
    case EndReason::GaveUp:
      return "gave up";
    case EndReason::Declined:
      return "declined";
    case EndReason::Conflict:
      return "versions conflict";
    case EndReason::Failed:
      return "the device's answer was wrong";
  }
  return {};
}

// Takes the most specific cause at hand: the recorded text first, then the exit code for a
// completed cycle, since "completed" alone would not tell an updated device from one already up to
// date, and otherwise the reason. Stage Comparison, reason Completed and code AlreadyUpToDate with
// no text give "Comparing: already up to date".
std::string CycleEnd::Summary() const {
  std::string why;
  if (!text.empty())
    why = text;
  else if (reason == EndReason::Completed)
    why = ExitCodeText(exitCode);
  else
    why = EndReasonText(reason);
  const std::string_view name = CycleStageName(stage);
  if (name.empty()) return why;
  return std::string(name) + ": " + why;
}

// Formats whatever counts it is given, zeros included, and does not judge them: IprogramClick
// builds the text in advance and shows it only when lineCause is set.
std::string LineVerdict(const link::LineQuality& line) {
  return "the line damaged " + std::to_string(line.recordsDamaged) + " of " +
         std::to_string(line.recordsSent) + " records: check the cable, or use Slow mode";
}

std::string EntryLineVerdict(const link::LineQuality& line) {
  // RetryPolicy::LineToBlame accepts either sign at the entry. Mostly damaged ready texts take
  // precedence here, so the stray-byte wording appears only when flooding is the sole sign; if
  // neither holds, the ready-text counts below are given.
  if (!line.EntryMostlyDamaged() && line.EntryFlooded())
    return "the line brought " + std::to_string(line.entryStrayBytes) +
           " bytes but no sign of the loader: check the cable, and that nothing else sends on "
           "the port";
  // The entry runs at its own fixed speed: Slow mode would not change it.
  return "the line damaged " + std::to_string(line.readyTextsDamaged) + " of " +
         std::to_string(line.readyTexts) + " ready texts of the loader: check the cable";
}

}  // namespace isp::cycle
