// One programming cycle: port, program and card address, ISP entry, link speed, and the order
// of the stages with every way out of them.
#include <optional>
#include <random>
#include <string>

#include "cycle/loader.h"
#include "cycle/loading.h"
#include "cycle/session.h"
#include "cycle/steps.h"
#include "cycle/tables.h"
#include "device/entry_table.h"
#include "device/loader_commands.h"
#include "firmware/kinds.h"

namespace isp::cycle {
namespace {

using components::BoxKind;
using components::kPlain;

// Step 3: the port dialog, when no port is selected. False: the cycle ends, stopped.
bool ChoosePort(Session& s) {
  auto& port = s.port;
  if (!port.SelectedPort.empty()) return true;
  port.AMinit();
  port.CheckAvail(s.options.doNotScan);
  components::PortDialogRequest request;
  for (const auto& button : port.Buttons()) {
    if (button.name.empty()) continue;  // the "none" choice
    request.ports.push_back(button.name);
    request.enabled.push_back(button.enabled);
  }
  request.showDirect = device::RowOf(s.program.hardwareKind).directOption &&
                       firmware::ServiceMarkerPresent(s.settings.marker);
  request.slow = s.options.slow;
  request.restart = s.options.restart;
  request.direct = s.options.direct;
  s.options.directVisible = request.showDirect;
  components::PortDialogResult result;
  if (!s.terminateApp) result = s.ui.ChoosePort(request);
  if (result.confirmed) {
    port.SelectedPort = result.selectedPort;
    s.options.slow = request.slow;
    s.options.restart = request.restart;
    s.options.direct = request.direct;
  } else {
    s.options.slow = false;
    s.options.restart = false;
    s.options.manualSelect = false;
    port.SelectedPort.clear();
  }
  if (port.SelectedPort.empty()) {
    s.link.wait.stoppedByUser = true;
    return false;
  }
  return true;
}

// A cancelled dialog stops the Program action as Stop would. Without that, an action whose
// exit code is still 3 from an earlier press would go on to the next program index and ask
// again, up to 65,535 times.
bool Cancelled(Session& s) {
  s.link.wait.stoppedByUser = true;
  return false;
}

// Step 7: which of several programs. False: cancelled.
bool ChooseProgram(Session& s) {
  auto& program = s.program;
  const bool wanted = program.programList.size() > 1 &&
                      (s.options.manualSelect || s.state.restartEntry) &&
                      s.state.chosenProgram == 0;
  if (!wanted) return true;
  components::ChooseRequest request;
  request.caption = "Choose program";
  request.info = "File contains several programs. Please choose program to use.";
  for (std::size_t i = 0; i < program.programList.size(); ++i)
    request.items.push_back({program.programList[i], static_cast<int>(i + 1)});
  const auto chosen = s.terminateApp ? std::nullopt : s.ui.Choose(request);
  if (!chosen) return Cancelled(s);
  s.state.chosenProgram = static_cast<std::uint16_t>(*chosen);
  program.severalPrograms = false;
  return true;
}

// Step 17: the receiver card's address. False: cancelled.
bool ChooseCardAddress(Session& s) {
  if (!device::EntryUses<device::CardBusParams>(s.program.hardwareKind) || s.state.restartEntry)
    return true;
  components::ChooseRequest request;
  request.caption = "Choose card address";
  request.items.push_back({"auto", 255});
  for (int a = 0; a <= 15; ++a) request.items.push_back({std::to_string(a), a});
  const auto choice = s.program.cardAddressChoice;
  request.preselected = choice > 15 ? 0 : static_cast<std::size_t>(choice) + 1;
  const auto chosen = s.terminateApp ? std::nullopt : s.ui.Choose(request);
  if (!chosen) return Cancelled(s);
  s.program.cardAddressChoice = static_cast<std::uint8_t>(*chosen);
  return true;
}

void SeedLinkKey(Session& s) {
  std::uniform_int_distribution<std::uint32_t> low(0, 65534);
  s.link.cipher.key = ((s.clock.TickMs() & 0xFFFFu) << 16) | low(s.random);
}

// Step 14: every board of these kinds gets its own pair.
void WriteRandomPair(Session& s) {
  if (!device::RowOf(s.program.hardwareKind).randomPair) return;
  std::uniform_int_distribution<int> a(0, 255);
  std::uniform_int_distribution<int> b(0, 227);
  const auto first = static_cast<std::uint8_t>(a(s.random));
  const auto second = static_cast<std::uint8_t>(28 + b(s.random));
  auto* at = s.program.image.data() + device::kRandomPairOffset;
  at[0] = first;
  at[1] = second;
  at[2] = static_cast<std::uint8_t>(~first);
  at[3] = static_cast<std::uint8_t>(~second);
}

// Step 22. False: the cycle ends.
bool LinkSpeedSetup(Session& s) {
  if (s.options.slow) return true;
  const auto& setup = device::RowOf(s.program.hardwareKind).speedSetup;
  if (!setup) return true;
  s.state.stage = CycleStage::LinkSpeed;
  s.ui.AMadd(setup->line);
  const std::uint8_t command[] = {device::kCmdSpeed, setup->speed.arg0, setup->speed.arg1};
  LoaderCommand(s.link, s.ui, command, false, &s.state.autoRetries);
  if (Stopped(s)) return false;
  s.port.RSinit(setup->baudCode, 'N');
  s.port.RSclear(0);
  s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
  return true;
}

// A program whose signature fails is never written: nothing is sent to the device for it, and
// the action goes on to the next carried program unless one was chosen.
Next RefuseProgram(Session& s) {
  auto& state = s.state;
  const std::string text = firmware::RefusalText(s.program.programIndex, s.program.trust);
  s.ui.Notice({.kind = components::ProgramNotice::Kind::Refused,
               .program = s.program.programIndex,
               .keyword = std::string(firmware::TrustKeyword(s.program.trust.trust)),
               .text = text});
  state.programRefused = true;
  ++state.programsRefused;
  state.lastRefusal = text;
  s.exitCode = ExitCode::NothingToProgram;
  state.endReason = EndReason::NothingToProgram;
  state.endText = text;
  return Next::End;
}

// Steps 2 to 22: up to the loader's first answer and the link speed.
Next CycleStart(Session& s) {
  auto& state = s.state;
  auto& program = s.program;
  state.moduleUpdatePending = false;
  if (!ChoosePort(s)) return Next::End;
  if (!s.options.directVisible) s.options.direct = false;
  s.ui.SetPortPanel(" " + s.port.SelectedPort);
  state.restartEntry = s.modes.rstArgument || s.options.restart || state.moduleUpdateDone;
  if (!state.moduleUpdateDone && !ChooseProgram(s)) return Next::End;
  if (state.chosenProgram != 0) program.programIndex = state.chosenProgram;
  state.programRefused = false;
  OpenFile(program, s.settings, s.ui);
  if (program.programIndex == 0) return Next::End;
  if (!firmware::Usable(program.trust.trust)) return RefuseProgram(s);
  state.programAccepted = true;
  if (program.loadedFileName.empty() || program.hardwareKind == 0 || !program.layout) {
    s.exitCode = ExitCode::NothingToProgram;
    if (s.modes.fullAutoMode) s.terminateApp = true;
    return Next::End;
  }
  SyncLink(s);
  state.terminateRequest = false;
  state.programmingStarted = false;
  state.outcomeShown = false;
  state.verifiedOk = false;
  state.wouldUpdate = false;
  // A call that finds no further program leaves the stage of the cycle before it.
  state.stage = CycleStage::None;
  state.endReason.reset();
  state.endText.clear();
  SeedLinkKey(s);
  WriteRandomPair(s);
  const auto kind = program.hardwareKind;
  if ((s.modes.fullAutoMode && device::RowOf(kind).fullAutoRestart) ||
      device::RowOf(kind).forcedRestart)
    state.restartEntry = true;
  if (!ChooseCardAddress(s)) return Next::End;
  state.cardAddressUsed = program.cardAddressChoice;
  if (!EnterIspMode(s)) return Next::End;
  s.link.Resync();
  if (Stopped(s)) return Next::End;
  state.loaderReached = true;
  if (!LinkSpeedSetup(s)) return Next::End;
  return Next::Continue;
}

// Going back to the cycle start leaves the programming stage: Stop may be pressed again
// interactively, since the entry that follows can wait without a time-out.
Next BackToCycleStart(Session& s) {
  if (!AnotherRound(s, s.state.rounds.cycleRestarts, s.bounds.optionRounds, "Programming",
                    "restarts of the cycle"))
    return Next::End;
  if (!s.modes.autoMode) AllDisable(s, false);
  return Next::CycleStart;
}

}  // namespace

void FinishStep(Session& s) {
  if (s.exitCode != ExitCode::AlreadyUpToDate && s.state.verifiedOk)
    s.exitCode = ExitCode::UpdatedAndVerified;
  s.state.outcomeShown = true;
  if (s.modes.autoMode) s.state.terminateRequest = true;
}

void Programowanie(Session& s) {
  auto& state = s.state;
  AllDisable(s, s.modes.autoMode);
  state.loaderReached = false;
  state.moduleUpdateDone = false;
  state.olderAccepted = false;
  state.unprotectSent = false;
  state.keysSent = false;
  state.rounds = {};
  state.autoRetries = {.limit = s.bounds.unattendedRetries,
                       .startMs = state.actionStartMs,
                       .boundMs = ActionBoundMs(s)};

  Next next = Next::CycleStart;
  while (next != Next::End) {
    switch (next) {
      case Next::CycleStart:
        next = CycleStart(s);
        if (next == Next::Continue) next = VersionAndIdentity(s);
        if (next == Next::Continue) next = SpeedModuleAndDecision(s);
        break;
      case Next::Programming:
        next = ProgrammingStages(s);
        if (next == Next::CycleStart) next = BackToCycleStart(s);
        break;
      case Next::Restart:
        next = RestartStage(s);
        if (next == Next::CycleStart) next = BackToCycleStart(s);
        break;
      case Next::Finish:
        FinishStep(s);
        next = Next::End;
        break;
      case Next::Continue:
      case Next::End:
        next = Next::End;
        break;
    }
  }
}

}  // namespace isp::cycle
