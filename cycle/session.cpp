// The Program and Stop actions, the busy and idle states, and small helpers of the cycle.
#include "cycle/session.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cycle/loader.h"
#include "cycle/steps.h"

namespace isp::cycle {

using components::UserInterface;

Session::Session(components::PortBackend& backend, components::Clock& clock,
                 components::UserInterface& ui, firmware::LoadSettings settings)
    : clock(clock),
      ui(ui),
      port(backend, clock, ui),
      link(port, clock, ui),
      settings(std::move(settings)) {}

Session::Session(components::PortBackend& backend, components::Clock& clock,
                 components::UserInterface& ui, firmware::LoadSettings settings,
                 firmware::LoadedProgram program)
    : clock(clock),
      ui(ui),
      port(backend, clock, ui),
      link(port, clock, ui),
      settings(std::move(settings)),
      program(std::move(program)) {}

ExitCode CheckExitCode(const Session& s) {
  if (s.state.wouldUpdate) return ExitCode::NothingRun;
  switch (s.exitCode) {
    case ExitCode::NothingToProgram:
    case ExitCode::PortNotOpened:
    case ExitCode::AlreadyUpToDate:
      return s.exitCode;
    default:
      return ExitCode::NoUpdateDecision;
  }
}

void AllDisable(Session& s, bool stopDisabled) {
  s.ui.SetButtons(stopDisabled ? UserInterface::ButtonState::BusyLocked
                               : UserInterface::ButtonState::BusyStoppable);
  s.stopEnabled = !stopDisabled;
  s.ui.ProcessMessages();
  s.link.wait.stopRequested = false;
  s.link.wait.stoppedByUser = false;
  s.link.wait.portLost = false;
}

void AllEnable(Session& s) {
  s.ui.SetButtons(UserInterface::ButtonState::Idle);
  s.stopEnabled = false;
  s.ui.ProcessMessages();
  const bool keepPort = ReachedDecision(s.exitCode) && !s.link.wait.stoppedByUser;
  if (!keepPort) {
    s.port.SelectedPort.clear();
    s.ui.SetPortPanel(" ");
  }
  s.link.wait.stopRequested = false;
  s.link.wait.stoppedByUser = false;
}

void IstopClick(Session& s) {
  if (s.stopEnabled) s.link.Stop();
}

namespace {

// A cycle that ended inside a wait, not by Stop nor at its normal end.
bool EndedInWait(const Session& s) {
  return s.link.wait.lastWaitTimed && !s.state.outcomeShown;
}

// Unattended, an action in which no carried program reached the loader (the line lost the
// entry's bytes or the loader's answer) starts again, as a loader command is sent again. Not
// a port that failed to open or went away, a stop, a wait that gave up with its reason, or a
// wait for a person: those would only end the same way.
bool ActionRetried(Session& s, AutoRetries& retries) {
  const auto& wait = s.link.wait;
  if (s.exitCode != ExitCode::NoUpdateDecision || s.state.loaderReached || !EndedInWait(s) ||
      wait.stoppedByUser || wait.portLost || s.program.hardwareKind == 0 || EntryWaitsForPerson(s))
    return false;
  // The failed entry of an automatic mode has asked the application to end; that is the
  // request a retry takes back (a user's ending stops the link, ruled out above).
  const bool ending = std::exchange(s.terminateApp, false);
  if (!CanRetryForNobody(s.link, s.ui, retries)) {
    s.terminateApp = ending;
    return false;
  }
  s.ui.AMstatus("?", components::kOutcomeWidth, components::kPlain);
  RetryForNobody(s.link, s.ui, retries);
  s.link.wait.stopRequested = false;
  s.link.ForgetWait();
  return true;
}

void Add(link::LineQuality& to, const link::LineQuality& more) {
  to.recordsSent += more.recordsSent;
  to.recordsDamaged += more.recordsDamaged;
  to.sendingsRepeated += more.sendingsRepeated;
  to.repliesDamaged += more.repliesDamaged;
  to.bytesLost += more.bytesLost;
  to.bytesGarbled += more.bytesGarbled;
  to.resyncs += more.resyncs;
  to.recordsIgnored += more.recordsIgnored;
  to.readyTexts += more.readyTexts;
  to.readyTextsDamaged += more.readyTextsDamaged;
  to.entryStrayBytes += more.entryStrayBytes;
}

// Why the action ended: what the cycle said itself, else what the link's flags tell.
// `refused`: the automatic answers' budget said No, which ends the link as a person's No would.
EndReason ReasonOf(const Session& s, bool endedInWait, bool refused) {
  const auto code = s.exitCode;
  if (code == ExitCode::AlreadyUpToDate || code == ExitCode::UpdatedAndVerified)
    return EndReason::Completed;
  if (code == ExitCode::NothingToProgram) return EndReason::NothingToProgram;
  if (code == ExitCode::PortNotOpened) return EndReason::PortNotOpened;
  if (s.link.wait.portLost) return EndReason::PortLost;
  if (s.link.wait.stoppedByUser) return refused ? EndReason::GaveUp : EndReason::StoppedByUser;
  if (endedInWait) return EndReason::NoAnswer;
  if (s.state.endReason) return *s.state.endReason;
  if (s.modes.checkOnly || code == ExitCode::NothingRun) return EndReason::Completed;
  return EndReason::Failed;
}

// Why nobody's answers stopped, for a run that ended on their No.
std::string RefusalText(const AutoRetries& retries) {
  switch (retries.spent) {
    case RetriesSpent::Time:
      return "the action ran past its bound of " + std::to_string(retries.boundMs / 60000) +
             " min: no more automatic repeats";
    case RetriesSpent::Command:
      return "one command failed " + std::to_string(retries.limit + 1) +
             " series in a row: no more automatic repeats";
    case RetriesSpent::Line:
      return "the line damaged most records: no more automatic repeats";
    case RetriesSpent::None:
      break;
  }
  return {};
}

// Unattended, an action that failed after the link speed was raised, on a line that damaged
// records since, is made once more at the entry speed, as "&Slow mode" would make it.
bool SlowRetried(Session& s, bool& tried) {
  const auto& wait = s.link.wait;
  const bool failed =
      s.exitCode == ExitCode::NoUpdateDecision || s.exitCode == ExitCode::UpdateNotVerified;
  const bool personStopped = wait.stoppedByUser && !s.state.autoRetries.refused;
  if (tried || s.options.slow || !s.state.speedRaised || !failed || personStopped ||
      wait.portLost || s.terminateApp || !s.ui.Unattended() ||
      s.link.line.recordsDamaged <= s.state.damagedAtSpeedUp ||
      s.clock.TickMs() - s.state.actionStartMs >= ActionBoundMs(s))
    return false;
  tried = true;
  s.options.slow = true;
  s.ui.AMadd("The line damages records at the higher speed: trying again in Slow mode");
  s.link.ForgetWait();
  return true;
}

}  // namespace

CycleEnd IprogramClick(Session& s) {
  s.random.seed(s.clock.TickMs());
  s.state.stage = CycleStage::None;
  s.state.endReason.reset();
  s.state.actionStartMs = s.clock.TickMs();
  s.state.speedRaised = false;
  s.link.line = {};
  s.state.programsRefused = 0;
  s.state.programAccepted = false;
  s.state.lastRefusal.clear();
  s.state.olderWritten = false;
  auto& program = s.program;
  AutoRetries retries{.limit = s.bounds.unattendedRetries,
                      .startMs = s.state.actionStartMs,
                      .boundMs = ActionBoundMs(s)};
  const bool slowBefore = s.options.slow;
  bool slowTried = false;
  std::optional<ExitCode> beforeSlow;
  // Each carried program's own line counts, by its number: the action's are those of the
  // program that reached the loader, the entries of the programs passed over are not its.
  std::vector<link::LineQuality> lines;
  s.state.entryFailedUnattended = false;
  for (;;) {
    program.programIndex = 0;
    // A passed-over program's failed entry ends the application only when no later one
    // reaches the loader.
    bool entryEnded = false;
    bool lastEntryFailed = false;
    for (;;) {
      ++program.programIndex;  // 16-bit, wraps to 0
      const std::uint16_t tried =
          s.state.chosenProgram != 0 ? s.state.chosenProgram : program.programIndex;
      if (lines.size() <= tried) lines.resize(tried + 1u);
      s.link.line = lines[tried];
      Programowanie(s);
      lines[tried] = s.link.line;
      lastEntryFailed = std::exchange(s.state.entryFailedUnattended, false);
      entryEnded = entryEnded || lastEntryFailed;
      // A refused program is passed over for the next one the tool carries.
      if (s.state.programRefused && s.state.chosenProgram == 0 && !s.link.wait.stoppedByUser)
        continue;
      if (s.link.wait.stoppedByUser || s.link.wait.portLost || s.state.loaderReached ||
          s.exitCode != ExitCode::NoUpdateDecision || program.programIndex == 0 ||
          s.state.chosenProgram != 0 || program.hardwareKind == 0)
        break;
    }
    if (!s.state.loaderReached) {
      // Nothing reached the loader: every entry tried is the line's.
      s.link.line = {};
      for (const auto& each : lines) Add(s.link.line, each);
      if (entryEnded) s.terminateApp = true;
    } else if (lastEntryFailed) {
      s.terminateApp = true;
    }
    if (SlowRetried(s, slowTried)) {
      beforeSlow = s.exitCode;
      continue;
    }
    if (!ActionRetried(s, retries)) break;
  }
  if (slowTried) s.options.slow = slowBefore;
  const bool onlyRefused = s.state.programsRefused > 0 && !s.state.programAccepted;
  if (onlyRefused) {
    // No program fit to write: nothing to program, and the refusal is why.
    s.exitCode = ExitCode::NothingToProgram;
    s.state.endReason = EndReason::NothingToProgram;
    s.state.endText = s.state.lastRefusal;
    if (s.modes.fullAutoMode) s.terminateApp = true;
  } else if (!s.link.wait.stoppedByUser && program.programIndex == 0) {
    s.exitCode = ExitCode::NoUpdateDecision;
  }
  // A device written in the first attempt stays "update begun" when the slow one ends sooner.
  if (beforeSlow == ExitCode::UpdateNotVerified && s.exitCode == ExitCode::NoUpdateDecision)
    s.exitCode = ExitCode::UpdateNotVerified;
  s.port.RSdone();
  const bool endedInWait = EndedInWait(s);
  if (endedInWait) s.ui.AMstatus("?", components::kOutcomeWidth, components::kPlain);
  const bool refused = s.state.autoRetries.refused || retries.refused;
  CycleEnd& end = s.lastEnd;
  end = {.exitCode = s.exitCode,
         .stage = s.state.stage,
         .reason = ReasonOf(s, endedInWait, refused),
         .loaderReached = s.state.loaderReached,
         .retriesUsed = retries.used + s.state.autoRetries.used,
         .line = s.link.line};
  if (s.state.endReason == end.reason) end.text = s.state.endText;
  const bool gaveUp =
      s.exitCode == ExitCode::NoUpdateDecision || s.exitCode == ExitCode::UpdateNotVerified;
  // The line is to blame when the action failed for want of good answers, not by a person,
  // a lost port or a check, and the line damaged the records.
  const bool hopeless = s.state.autoRetries.LineHopeless() || retries.LineHopeless();
  const bool forAnswers = end.reason == EndReason::NoAnswer || end.reason == EndReason::GaveUp ||
                          end.reason == EndReason::Failed;
  const bool atEntry = end.stage == CycleStage::Entry;
  end.lineCause = gaveUp && forAnswers && RetryPolicy::LineToBlame(end.line, hopeless, atEntry);
  const std::string lineVerdict = atEntry ? EntryLineVerdict(end.line) : LineVerdict(end.line);
  // Nobody's answers ran out: the cause is the line when it is to blame, else the budget.
  if (refused && s.link.wait.stoppedByUser)
    end.text = end.lineCause
                   ? lineVerdict
                   : RefusalText(s.state.autoRetries.refused ? s.state.autoRetries : retries);
  // A port that went away or a device that never answered is said in every mode: the
  // panel's "?" alone does not tell them apart. Nobody watches an automatic run, so there a
  // stop is said too.
  const bool said = end.reason == EndReason::PortLost || end.reason == EndReason::NoAnswer ||
                    (s.modes.autoMode && end.reason == EndReason::StoppedByUser);
  if (gaveUp && end.lineCause)
    s.ui.AMwhyEnded("Gave up: " + lineVerdict);
  else if (gaveUp && said)
    s.ui.AMwhyEnded("Gave up: " + std::string(EndReasonText(end.reason)));
  else if (gaveUp && refused && !end.text.empty())
    s.ui.AMwhyEnded("Gave up: " + end.text);
  AllEnable(s);
  if (s.state.terminateRequest || (s.state.loaderReached && s.modes.fullAutoMode))
    s.terminateApp = true;
  s.modes.autoMode = false;
  return end;
}

void SyncLink(Session& s) {
  s.link.config.hardwareKind = s.program.hardwareKind;
  s.link.config.directRS = s.options.direct;
  if (s.program.layout) s.layout = *s.program.layout;
  s.link.config.dialect = device::DialectOf(s.layout);
}

bool Query(Session& s, std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) {
  s.link.SendRecord(command);
  return s.link.ReadExactly(reply, link::kReplyMs).complete();
}

void ResyncBeforeRepeat(Session& s) {
  s.link.DiscardLateBytes();
  s.link.ResyncToRepeat();
}

void PauseReading(Session& s, std::uint32_t ms, std::uint32_t floor) {
  if (Stopped(s)) return;
  s.link.Await({.ms = ms, .endBelowMs = floor}, [](std::optional<std::uint8_t>) { return false; });
}

void QuietLine(Session& s) {
  const std::uint32_t limit = s.modes.autoMode ? s.bounds.quietLineMs : 0;
  if (!s.link.WaitLineQuiet(limit))
    GiveUp(s, "The device did not fall silent within " + std::to_string(limit / 1000) + " s");
}

bool Ask(Session& s, std::string_view text, components::BoxKind kind) {
  if (s.terminateApp) return false;
  return s.ui.MessageBox(text, kind);
}

std::uint32_t ActionBoundMs(const Session& s) {
  const auto layout = s.program.layout.value_or(s.layout);
  return std::max(s.bounds.runMs, device::Info(layout).pages * s.bounds.runMsPerPage);
}

bool BoundReached(const Session& s, int done, int limit) {
  return s.modes.autoMode && done >= limit;
}

void GiveUp(Session& s, std::string_view what) {
  s.state.endReason = EndReason::GaveUp;
  s.state.endText = what;
  s.ui.AMadd(what);
  s.ui.AMstatus("error", components::kOutcomeWidth, components::kRedBold);
  s.link.wait.stopRequested = true;
  s.state.outcomeShown = true;
}

bool GaveUpAfter(Session& s, int done, int limit, std::string_view what, std::string_view unit) {
  if (!BoundReached(s, done, limit)) return false;
  GiveUp(s, std::string(what) + " gave up after " + std::to_string(done) + " " + std::string(unit));
  return true;
}

bool AnotherRound(Session& s, int& done, int limit, std::string_view what, std::string_view unit) {
  if (GaveUpAfter(s, done, limit, what, unit)) return false;
  ++done;
  return true;
}

}  // namespace isp::cycle
