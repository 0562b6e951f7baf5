// Between ISP entry and the first write: loader version, key block, option check, the
// identification of the device's program, the compatibility rules, link speed, module update,
// comparison and the update decision.
#include <array>
#include <numeric>
#include <optional>
#include <random>
#include <string>

#include "cycle/loader.h"
#include "cycle/loading.h"
#include "cycle/retry.h"
#include "cycle/session.h"
#include "cycle/steps.h"
#include "cycle/tables.h"
#include "cycle/version_rules.h"
#include "device/loader_commands.h"
#include "device/text.h"
#include "firmware/container.h"
#include "firmware/identity.h"
#include "firmware/kinds.h"

namespace isp::cycle {
namespace {

using components::BoxKind;
using components::kPlain;
using components::kRed;
using components::kRedBold;
using firmware::IdentityForm;

// Adds in unsigned and keeps the low byte: 0xF0 and 0x20 make 0x110, so the result is 0x10. An
// empty span gives 0.
std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Characters [0, n) of a text; shorter texts compare as they are.
std::string Head(const std::string& text, std::size_t n) {
  // Position 0 is valid in any string, so a short or empty text comes back whole instead of
  // throwing.
  return text.substr(0, n);
}

// The 0x28/0x54 key block of the classic loaders: eight random bytes with a fixed sum.
bool SendKeyBlock(Session& s, std::uint8_t sum) {
  // Drawn as int, since the standard does not allow uniform_int_distribution over a byte type;
  // each draw is cast down afterwards.
  std::uniform_int_distribution<int> byte(0, 255);
  std::array<std::uint8_t, 9> block{device::kCmdKeyBlockA};
  std::uint8_t total = 0;
  for (int i = 1; i <= 7; ++i) {
    block[i] = static_cast<std::uint8_t>(byte(s.random));
    total = static_cast<std::uint8_t>(total + block[i]);
  }
  // Makes bytes 1 to 8 add up to `sum` modulo 256; the command byte is not counted. With `sum`
  // 0x10 and the seven random bytes totalling 0x30, the last byte is 0xE0, and 0x30 + 0xE0 = 0x110
  // leaves 0x10.
  block[8] = static_cast<std::uint8_t>(sum - total);
  LoaderCommand(s.link, s.ui, block, false, &s.state.autoRetries);
  if (Stopped(s)) return false;
  // The loader takes the complement only right after its block: nobody's Yes sends both.
  auto complement = block;
  complement[0] = device::kCmdKeyBlockB;
  // The command byte is replaced, not inverted, so the loop starts at 1. The inverted bytes have a
  // fixed sum too: 8 * 255 less the first sum, so a block summing to 0x10 has a complement summing
  // to 0xE8.
  for (int i = 1; i <= 8; ++i) complement[i] = static_cast<std::uint8_t>(~block[i]);
  LoaderCommand(s.link, s.ui, complement, s.state.autoRetries, block);
  return !Stopped(s);
}

// The three option bytes that Image7000 and ImageE000 devices must hold.
Next CheckVersionOptions(Session& s) {
  static constexpr std::uint8_t kUnlockA[] = {device::kCmdOptionUnlockA, device::kOptionUnlockAArg};
  static constexpr std::uint8_t kUnlockB[] = {device::kCmdOptionUnlockB, device::kOptionUnlockBArg};
  static constexpr std::uint8_t kRead[] = {device::kCmdOptionRead};
  LoaderCommand(s.link, s.ui, kUnlockA, false, &s.state.autoRetries);
  if (Stopped(s)) return Next::End;
  LoaderCommand(s.link, s.ui, kUnlockB, false, &s.state.autoRetries);
  if (Stopped(s)) return Next::End;
  s.ui.AMadd("Option registers");
  constexpr auto& kWanted = device::kW78OptionRegisters;
  // The second register has two accepted values, the other two just one each.
  const auto wanted = [](const std::array<std::uint8_t, 3>& c) {
    return c[0] == kWanted[0] && (c[1] == kWanted[1] || c[1] == device::kW78OptionRegister1Alt) &&
           c[2] == kWanted[2];
  };
  // The reply carries no check value: a byte the line damaged or slipped in reads as wrong
  // registers. Wrong ones count when two readings agree, or after readings that never agree.
  std::array<std::uint8_t, 3> c{};
  std::optional<std::array<std::uint8_t, 3>> last;
  // Ends on the wanted values, on two equal readings in a row, or at the bound. `last` is empty
  // during the first pass and an empty optional equals no value, so a single wrong reading cannot
  // pass for an agreement. Wrong readings A, B, B count one damaged reply, for the A/B mismatch,
  // and stop at the second B if the bound allows three.
  for (int reads = 0;; ++reads) {
    if (reads > 0) ResyncBeforeRepeat(s);
    if (!QueryThrice(s, kRead, c)) return Next::End;
    if (wanted(c) || last == c || reads + 1 >= RetryPolicy::kDifferingReads) break;
    if (last) s.link.CountDamagedReply();
    last = c;
  }
  // Tested again because the loop is also left with wrong registers, either confirmed by a second
  // reading or out of tries.
  if (wanted(c)) {
    s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
    return Next::Continue;
  }
  s.state.endReason = EndReason::Failed;
  s.ui.AMstatus("(0x" + device::Hex2(c[0]) + ", 0x" + device::Hex2(c[1]) + ", 0x" +
                    device::Hex2(c[2]) + ")  ?",
                4, kRedBold);
  s.state.outcomeShown = true;
  return Next::End;
}

// Leaves the version as three characters in `loaderVersion`, which the later steps compare as text
// with their minimum versions. A loader that cannot tell its version still continues; End means a
// stop, a failed option check or no usable answer in the allowed tries.
Next LoaderVersion(Session& s) {
  static constexpr std::uint8_t kVersion[] = {device::kCmdVersion};
  constexpr auto& kOldLoader = device::kOldLoaderVersion;
  s.state.stage = CycleStage::LoaderVersion;
  s.ui.AMadd("ISP module version");
  std::array<std::uint8_t, 6> b{};
  bool ok = false;
  bool unknown = false;  // a refusal, or an old loader that cannot tell its version
  for (int attempt = 0; RetryPolicy::Another(attempt, RetryPolicy::kQueries) && !ok; ++attempt) {
    if (attempt > 0) ResyncBeforeRepeat(s);
    if (Stopped(s)) return Next::End;
    // Cleared for each attempt, so bytes left from an earlier reply cannot complete a short one.
    b.fill(0);
    s.link.SendRecord(kVersion);
    // Four bytes are enough to recognise the old loader's answer; the other two are asked for when
    // the answer is not that one.
    const auto first = s.link.ReadExactly(std::span(b).first(4), link::kReplyMs);
    const bool oldLoader =
        first.complete() && std::equal(b.begin(), b.begin() + 4, kOldLoader.begin());
    // Recasts the old loader's answer as a refusal, so that the test below accepts it through its
    // second branch.
    if (oldLoader) b[0] = device::kNak;
    if (first.complete() && !oldLoader) s.link.ReadExactly(std::span(b).subspan(4, 2), {});
    if (Stopped(s)) return Next::End;
    unknown = oldLoader || RanOut(s);
    // A version reply is 'v', digit, '.', digit, digit, sum. For "v1.03" the characters add up to
    // 0x138, so the sixth byte must be 0x38. A refusal is accepted just when `unknown` is set as
    // well; otherwise the query is repeated.
    ok = (b[0] == 'v' && b[2] == '.' && b[5] == Sum(std::span(b).first(5)) && !unknown) ||
         (b[0] == device::kNak && unknown);
  }
  if (!ok) return Next::End;
  auto& version = s.state.loaderVersion;
  // Stays in place for an unknown loader. It sorts no higher than any three-digit version, so the
  // minimum-version tests treat such a loader as the oldest.
  version = "000";
  if (unknown) {
    s.ui.AMstatus("unknown", components::kOutcomeWidth, kRedBold);
    s.link.config.doubleTiming = true;
    return Next::Continue;
  }
  // Drops the 'v' and the point: "v1.03" becomes "103". With three digits each, comparing as text
  // gives the numeric order.
  version = {static_cast<char>(b[1]), static_cast<char>(b[3]), static_cast<char>(b[4])};
  const auto& layout = CycleLayout(s.layout);
  if (layout.keyBlockSum && version >= "103" && !SendKeyBlock(s, *layout.keyBlockSum))
    return Next::End;
  s.ui.AMstatus(device::PrintableAscii(std::string{version[0], '.', version[1], version[2]}),
                components::kOutcomeWidth, kPlain);
  if (layout.versionOptionCheck && CheckVersionOptions(s) == Next::End) return Next::End;
  // Set after the key block and the option check, which therefore run with the timing in force
  // before. VersionAndIdentity may replace it once both clocks are known.
  s.link.config.doubleTiming = true;
  return Next::Continue;
}

// One read of the 64-byte header and its check byte. True when valid.
bool ReadHeader(Session& s, std::array<std::uint8_t, 65>& reply) {
  static constexpr std::uint8_t kHeader[] = {device::kCmdHeader};
  if (!Query(s, kHeader, reply)) return false;
  // The constant 13 keeps an all-zero reply from passing: its sum is 0, but the check byte would
  // have to be 13.
  if (reply[64] == static_cast<std::uint8_t>(13 + Sum(std::span(reply).first(64)))) return true;
  s.link.CountDamagedReply();
  return false;
}

// Identification reads repeat until valid; unattended they give up after a bound.
bool IdentificationBound(Session& s, int& reads) {
  // `reads` goes by reference, and IdentifyDevice does not raise it itself; its `reads > 1` tests
  // expect the count to include the round about to start.
  return AnotherRound(s, reads, s.bounds.identificationReads, "Device identification", "reads");
}

// Non-classic devices are identified by the header alone. Classic ones give four identity bytes,
// preceded by the header if the loader is new enough to read it; IdentifyProgram then gets both.
// After each read the stop is tested before the validity, so a stop ends the step even when the
// reply was good.
Next IdentifyDevice(Session& s) {
  auto& state = s.state;
  state.stage = CycleStage::Identification;
  const auto& info = device::Info(s.layout);
  std::array<std::uint8_t, 65> reply{};
  int reads = 0;
  if (!info.classic) {
    for (;;) {
      if (!IdentificationBound(s, reads)) return Next::End;
      if (reads > 1) ResyncBeforeRepeat(s);
      if (Stopped(s)) return Next::End;
      const bool valid = ReadHeader(s, reply);
      if (Stopped(s)) return Next::End;
      if (valid) break;
    }
    firmware::ParseProgramHeader(std::span(reply).first(64), state.deviceIdentity,
                                 state.deviceLanguage);
    return Next::Continue;
  }
  bool haveHeader = false;
  if (state.loaderVersion >= device::kHeaderReadLoaderMin) {
    for (;;) {
      if (!IdentificationBound(s, reads)) return Next::End;
      if (reads > 1) ResyncBeforeRepeat(s);
      SetLoaderTiming(s.link, s.ui, 5, &s.state.autoRetries);
      if (Stopped(s)) return Next::End;
      const bool valid = ReadHeader(s, reply);
      if (Stopped(s)) return Next::End;
      if (valid) break;
    }
    haveHeader = true;
  }
  static constexpr std::uint8_t kIdentity[] = {device::kCmdReadL, device::kIdentityReadArgs[0],
                                               device::kIdentityReadArgs[1]};
  std::array<std::uint8_t, 4> d{};
  // Separate from `reads`, which carries on from the header loop so that one bound covers both.
  // Testing `reads` here could resynchronise before the first identity read, when there is nothing
  // to repeat.
  int identityReads = 0;
  for (;;) {
    if (!IdentificationBound(s, reads)) return Next::End;
    if (identityReads++ > 0) ResyncBeforeRepeat(s);
    SetLoaderTiming(s.link, s.ui, 5, &s.state.autoRetries);
    if (Stopped(s)) return Next::End;
    const bool complete = Query(s, kIdentity, d);
    if (Stopped(s)) return Next::End;
    // Bytes 2 and 3 repeat bytes 0 and 1 inverted, and one matching pair is enough: 12 34 ED 00
    // passes because ~0x12 is 0xED. Four zeros fail. The casts matter, as ~ works on int and its
    // negative result would equal no byte.
    if (complete &&
        (d[2] == static_cast<std::uint8_t>(~d[0]) || d[3] == static_cast<std::uint8_t>(~d[1])))
      break;
  }
  const auto header =
      haveHeader ? std::span<const std::uint8_t>(reply).first(64) : std::span<const std::uint8_t>();
  // High byte first: 0x12, 0x34 give 0x1234. An empty header span stands for a loader whose header
  // was not read.
  firmware::IdentifyProgram(header, static_cast<std::uint16_t>(d[0] << 8 | d[1]),
                            state.deviceIdentity, state.deviceLanguage, state.deviceClock24MHz);
  return Next::Continue;
}

bool Identified(IdentityForm form) {
  return form == IdentityForm::ByChecksum || form == IdentityForm::ByHeader;
}

// Evaluated afresh at each call. ModuleUpdateCheck can put the module image into `s.program`
// between the two calls, so a verdict kept from the first would concern the wrong file.
VersionVerdict Judge(const Session& s) {
  return JudgeVersions({.device = s.state.deviceIdentity,
                        .file = s.program.identity,
                        .loaderVersion = s.state.loaderVersion,
                        .deviceClock24MHz = s.state.deviceClock24MHz,
                        .fileClock24MHz = s.program.fileClock24MHz});
}

// Shows a conflict that stops the update; the service override lets it pass.
bool VersionsConflict(Session& s, const VersionVerdict& verdict) {
  // Shown whether or not a conflict follows, and also under the service override.
  if (verdict.cardUpgrade) s.ui.AMadd("Overriding Vrek Tivar by Vrek Qaz !!!");
  if (!verdict.conflict || s.program.serviceOverride) return false;
  s.state.endReason = EndReason::Conflict;
  s.ui.AMadd("Hardware");
  s.ui.AMstatus(firmware::HardwareKindName(s.state.deviceIdentity.kind), components::kOutcomeWidth,
                kRed);
  s.ui.AMadd("");
  s.ui.AMstatus("Versions conflict !!!", components::kOutcomeWidth, kRedBold);
  return true;
}

// Step 24. Continue, or End after four unanswered tries.
Next IncreaseRsSpeed(Session& s) {
  // Nothing is sent when the user asked for slow, the loader is too old, the hardware has no
  // faster speed listed, or the link already runs at it.
  if (s.options.slow || s.state.loaderVersion < kSpeedIncreaseLoaderMin) return Next::Continue;
  const auto& row = device::RowOf(s.program.hardwareKind).speedIncrease;
  if (!row || row->speedWord == s.state.linkSpeedWord) return Next::Continue;
  s.state.stage = CycleStage::SpeedIncrease;
  s.ui.AMadd("Increase RS speed");
  // The speed word goes low byte first: 0x1234 is sent as 34 12.
  const std::uint8_t command[] = {device::kCmdSpeed, static_cast<std::uint8_t>(row->speedWord),
                                  static_cast<std::uint8_t>(row->speedWord >> 8)};
  for (int attempts = 0;;) {
    // The device may have switched while its answer was lost.
    if (attempts == 2) s.port.RSinit(row->baudCode, 'N');
    if (attempts > 0) ResyncBeforeRepeat(s);
    if (Stopped(s)) return Next::End;
    s.link.SendRecord(command);
    auto b = s.link.WaitByte(link::kReplyMs);
    // A missing or wrong first byte gets one more wait, so a stray byte ahead of the
    // acknowledgement does not cost a whole try.
    if (b != device::kAck && !Stopped(s)) b = s.link.WaitByte(link::kReplyMs);
    if (Stopped(s)) return Next::End;
    ++attempts;
    if (b == device::kAck) {
      // Switched after the acknowledgement is in, because on the first two tries it arrives at the
      // old speed. On later tries the port is already at the new one.
      s.port.RSinit(row->baudCode, 'N');
      s.state.speedRaised = true;
      // A snapshot of the running count, from which damage at the raised speed can be told apart
      // from earlier damage.
      s.state.damagedAtSpeedUp = s.link.line.recordsDamaged;
      s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
      return Next::Continue;
    }
    if (!RetryPolicy::Another(attempts, RetryPolicy::kSpeedAttempts)) return Next::End;
  }
}

// Start of step 25: ISP modules with an old loader get new module firmware first.
Next ModuleUpdateCheck(Session& s) {
  if (!device::RowOf(s.program.hardwareKind).moduleUpdate ||
      s.state.loaderVersion >= device::kModuleLoaderMin)
    return Next::Continue;
  if (s.state.moduleUpdateDone) {
    // The module firmware was written in this call, yet the loader still reports the old
    // version: going on would compare the device with the module image and call it "the same".
    s.state.stage = CycleStage::ModuleUpdate;
    s.state.endReason = EndReason::Failed;
    s.ui.AMadd("ISP module update did not take");
    s.ui.AMstatus("error", components::kOutcomeWidth, kRedBold);
    s.state.outcomeShown = true;
    return Next::End;
  }
  if (s.modes.checkOnly) {
    // The module image is not loaded: the comparison that follows is with the program.
    s.ui.AMadd("Check: the ISP module would be updated first");
    s.state.wouldUpdate = true;
    return Next::Continue;
  }
  // Replaces the program in `s.program` with the module image; the version pair, the comparison
  // and the decision that follow all concern that image.
  OpenFile(s.program, s.settings, s.ui, firmware::kZantorResource, firmware::kZantorBlockLength);
  if (!s.program.layout || s.program.hardwareKind == 0) {
    // Writing whatever the buffer holds would ruin the module.
    s.state.stage = CycleStage::ModuleUpdate;
    s.state.endReason = EndReason::Failed;
    s.ui.AMadd("ISP module firmware");
    s.ui.AMstatus("error", components::kOutcomeWidth, kRedBold);
    s.state.outcomeShown = true;
    return Next::End;
  }
  SyncLink(s);
  ShowVersionPair(s);
  // Makes UpdateDecision ask about the module instead of the program.
  s.state.moduleUpdatePending = true;
  return Next::Continue;
}

// A device without a recorded language conflicts with nothing, and the service marker lifts the
// check altogether.
bool LanguageConflict(const Session& s) {
  const auto language = s.state.deviceLanguage;
  return language != firmware::kNoLanguage && language != s.program.fileLanguage &&
         !firmware::ServiceMarkerPresent(s.settings.marker);
}

// "the same" leaves the device alone; otherwise go on to the decision.
Next SameOrNew(Session& s) {
  // Versions that already differ make reading the device needless. Equal ones do not prove equal
  // contents, so the device is then compared with the file.
  if (Judge(s).differs) return Next::Continue;
  s.state.stage = CycleStage::Comparison;
  switch (CompareDevice(s, "Comparing", false)) {
    case CompareOutcome::Same:
      s.ui.AMstatus("the same", components::kOutcomeWidth, kPlain);
      s.exitCode = ExitCode::AlreadyUpToDate;
      return Next::Restart;
    case CompareOutcome::Differs:
      s.ui.AMstatus("new", components::kOutcomeWidth, kPlain);
      return Next::Continue;
    case CompareOutcome::Stopped:
      break;
  }
  return Next::End;
}

// The check ends where an update would begin: the device is restarted as it is.
Next CheckDecision(Session& s) {
  if (LanguageConflict(s)) {
    s.ui.AMadd("Check: no update, the languages conflict");
    return Next::Restart;
  }
  // Set after the language test, since a conflict would keep the update from taking place.
  s.state.wouldUpdate = true;
  s.ui.AMadd("Check: an update would erase the device and write the file's program");
  return Next::Restart;
}

Next UpdateDecision(Session& s) {
  if (s.modes.checkOnly) return CheckDecision(s);
  s.state.stage = CycleStage::Decision;
  // Set ahead of the question and the language check, so a No or a conflict leaves with this code
  // too.
  s.exitCode = ExitCode::UpdateNotVerified;
  const auto& state = s.state;
  if (!s.modes.autoMode && !state.moduleUpdateDone) {
    const auto& dv = state.deviceIdentity.text;
    const auto& fv = s.program.identity.text;
    // Stays null when there is nothing to ask. The order below sets the priority: module update,
    // then settings loss, then the plain question. A device at "1.00b" and a file at "1.20" bring
    // the settings warning if the hardware loses settings; a file at "1.00c" does not.
    // `olderAccepted` drops just the plain question, as the user has already agreed to go on.
    const char* question = nullptr;
    if (state.moduleUpdatePending)
      question = "ISP module should be updated.  Continue ?";
    else if (device::RowOf(s.program.hardwareKind).settingsLoss && Head(dv, 4) == "1.00" &&
             Head(dv, 4) != Head(fv, 4))
      question = "Updating firmware will result in settings loss.  Continue ?";
    else if (!state.olderAccepted)
      question = "Continue ?";
    if (question != nullptr && !Ask(s, question, BoxKind::Confirmation)) {
      s.state.endReason = EndReason::Declined;
      return Next::Restart;
    }
  }
  // Tested last, so it also stops updates that were confirmed or that run without questions.
  if (!LanguageConflict(s)) return Next::Programming;
  s.state.endReason = EndReason::Conflict;
  s.ui.AMadd("");
  s.ui.AMstatus("Language versions conflict !!!", components::kOutcomeWidth, kRedBold);
  return Next::Restart;
}

}  // namespace

void NoteOlderProgram(Session& s) {
  s.state.olderWritten = true;
  s.ui.Notice({.kind = components::ProgramNotice::Kind::OlderWritten,
               .program = s.program.programIndex,
               .text = "program " + std::to_string(s.program.programIndex) + " (" +
                       s.program.identity.text + ") is older than the program in the device (" +
                       s.state.deviceIdentity.text + "): it is written over it"});
}

void ShowVersionPair(Session& s) {
  std::string dev = device::PrintableAscii(s.state.deviceIdentity.text);
  std::string file = device::PrintableAscii(s.program.identity.text);
  // Both texts are padded to the longer one so that they line up: "1.00" beside "1.00b" gets one
  // trailing space.
  const auto width = std::max(dev.size(), file.size());
  dev.resize(width, ' ');
  file.resize(width, ' ');
  s.ui.AMadd("Program version in hardware");
  s.ui.AMstatus(dev, components::kOutcomeWidth, kPlain);
  s.ui.AMadd("Program version in file");
  s.ui.AMstatus(file, components::kOutcomeWidth, kPlain);
}

Next VersionAndIdentity(Session& s) {
  if (LoaderVersion(s) == Next::End) return Next::End;
  if (IdentifyDevice(s) == Next::End) return Next::End;
  ShowVersionPair(s);
  // When file and device agree on the clock, that clock decides the timing. When they disagree,
  // the double timing set by LoaderVersion stays.
  if (s.program.fileClock24MHz == s.state.deviceClock24MHz)
    s.link.config.doubleTiming = s.program.fileClock24MHz != 0;
  // Without a recognised identity there is nothing to judge, so the conflict and older-file rules
  // are passed over.
  if (!Identified(s.state.deviceIdentity.form)) return Next::Continue;
  const VersionVerdict verdict = Judge(s);
  if (VersionsConflict(s, verdict)) return Next::Restart;
  // FULLAUTODEFAULT writes an older program without asking (lines rely on it), but says so.
  if (s.modes.defaultSettingsMode && s.modes.fullAutoMode) {
    if (verdict.fileOlder && !s.modes.checkOnly) NoteOlderProgram(s);
    return Next::Continue;
  }
  if (verdict.fileOlder) {
    // Set before the answer is known; a No returns Restart below, so UpdateDecision is not reached
    // with it.
    s.state.olderAccepted = true;
    if (s.modes.checkOnly) {
      s.ui.AMadd("Check: the file is older than the device's program; an update would ask first");
    } else if (!Ask(s, "File version is older than device version.\n\nContinue ?",
                    BoxKind::Warning)) {
      s.state.endReason = EndReason::Declined;
      return Next::Restart;
    } else {
      NoteOlderProgram(s);
    }
  }
  return Next::Continue;
}

// The speed is raised first so that the comparison runs at it, and the module check precedes the
// comparison because it may change the file being compared. SameOrNew's Restart or End is handed
// on as it is, and just Continue leads to the decision.
Next SpeedModuleAndDecision(Session& s) {
  if (IncreaseRsSpeed(s) == Next::End) return Next::End;
  if (ModuleUpdateCheck(s) == Next::End) return Next::End;
  const Next next = SameOrNew(s);
  if (next != Next::Continue) return next;
  return UpdateDecision(s);
}

}  // namespace isp::cycle
