// The stages that change the device: option bytes or registers, erase, blank check,
// programming, verify, restart, and the default settings of freshly programmed modules.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "cycle/loader.h"
#include "cycle/session.h"
#include "cycle/steps.h"
#include "cycle/tables.h"
#include "device/loader_commands.h"
#include "link/codec.h"

namespace isp::cycle {
namespace {

using components::BoxKind;
using components::kGreenBold;
using components::kPlain;
using components::kRedBold;
using device::Info;
using device::OptionStage;

using device::kAck;
using device::kBlankDot;
constexpr std::uint32_t kBlankProgressTotal = 8192;

const device::LayoutInfo& LayoutOf(const Session& s) {
  return Info(s.layout);
}

// Characters [from, from + n) of a text, or what there is of them.
std::string Mid(const std::string& text, std::size_t from, std::size_t n) {
  // substr throws when its start lies past the end of the text, so a text that is too short gives
  // an empty result here.
  return from < text.size() ? text.substr(from, n) : std::string();
}

// The result says only whether a stop has been requested; what LoaderCommand itself reports is not
// passed on. Callers must leave their stage at once on false, or they would go on sending to a
// device after the cycle was told to end.
bool Command(Session& s, std::span<const std::uint8_t> command, bool longWait = false) {
  LoaderCommand(s.link, s.ui, command, longWait, &s.state.autoRetries);
  return !Stopped(s);
}

// Two keys the loader takes only in order: nobody's Yes for the second sends the first again.
bool KeyPair(Session& s, std::span<const std::uint8_t> first,
             std::span<const std::uint8_t> second) {
  if (!Command(s, first)) return false;
  // The first key goes along as an argument so that a repeat can start from it; sending the second
  // alone again would break the order the loader needs.
  LoaderCommand(s.link, s.ui, second, s.state.autoRetries, first);
  return !Stopped(s);
}

// The flash key pair of the option-register layouts; the loader takes it once per session.
bool SendFlashKeys(Session& s) {
  static constexpr auto kKey1 = device::WithCommand(device::kCmdFlashKey, device::kKey1Low);
  static constexpr auto kKey2 = device::WithCommand(device::kCmdFlashKey, device::kKey2Low);
  if (!KeyPair(s, kKey1, kKey2)) return false;
  s.state.keysSent = true;
  return true;
}

bool Timing(Session& s, std::uint16_t n) {
  SetLoaderTiming(s.link, s.ui, n, &s.state.autoRetries);
  return !Stopped(s);
}

// A round of erase or programming failed: go round again, or give up unattended.
Next RoundFailed(Session& s, int& rounds, int limit, std::string_view what) {
  // The failed round is counted before the bound is tested. With the default limit of 3, an
  // unattended cycle goes back to the start of programming after failures one and two and ends at
  // the third.
  ++rounds;
  return GaveUpAfter(s, rounds, limit, what, "rounds") ? Next::End : Next::Programming;
}

// Every write to the option bytes, unprotecting included, is one round. False: gave up.
bool NextOptionRound(Session& s) {
  return AnotherRound(s, s.state.rounds.optionRounds, s.bounds.optionRounds, "Option bytes",
                      "writes");
}

// Brings the option bytes in line with the image by a loop of read, compare and, if needed, one
// change. Every change that stays in ISP mode is followed by a fresh read, so "ok" rests on what
// the device reports and not on what was sent.
Next OptionByteStage(Session& s) {
  static constexpr auto kUnlockData =
      device::WithCommand(device::kCmdOptionMemoryUnlock, device::kDataUnlock);
  static constexpr auto kUnlockProgram =
      device::WithCommand(device::kCmdOptionMemoryUnlock, device::kProgUnlock);
  static constexpr std::uint8_t kRead[] = {device::kCmdOptionRead};
  static constexpr std::uint8_t kUnprotect[] = {device::kCmdUnprotect, device::kUnprotected};
  constexpr std::uint8_t kUnprotected = device::kUnprotected;
  auto& state = s.state;
  const auto& image = s.program.image;
  const std::uint32_t base = LayoutOf(s).optionBase;
  const int pairs = CycleLayout(s.layout).optionPairs;

  s.state.stage = CycleStage::OptionRegisters;
  s.ui.AMadd("Option registers");
  if (!Command(s, kUnlockData) || !Command(s, kUnlockProgram)) return Next::End;
  for (;;) {
    // The reply holds the protection byte in r[0], seven pairs of value and complement in r[1] to
    // r[14], and two check bytes over those fifteen. A reply that fails the check is asked for
    // again by QueryThrice.
    std::array<std::uint8_t, 17> r{};
    const auto checked = [&r] {
      const auto check = device::RunningCheck(std::span(r).first(15));
      return r[15] == check.a && r[16] == check.b;
    };
    if (!QueryThrice(s, kRead, r, checked)) return Next::End;
    // A protected device is unprotected first and then read again. unprotectSent remembers this,
    // because only then may the option bytes be rewritten further down.
    if (r[0] != kUnprotected) {
      if (!NextOptionRound(s) || !Command(s, kUnprotect)) return Next::End;
      state.unprotectSent = true;
      s.ui.AMstatus("protected", components::kOutcomeWidth, kPlain);
      s.ui.AMadd("");
      continue;
    }
    bool match = true;
    for (int k = 0; k < pairs; ++k) {
      const std::uint8_t first = r[1 + 2 * k], second = r[2 + 2 * k];
      // Each value must equal the image's byte and be followed by its complement: 0xA5 needs 0x5A.
      // The cast matters, since ~ works on int and ~0xA5 would be -166, which equals no byte.
      if (second != static_cast<std::uint8_t>(~first) || first != image[base + k]) match = false;
    }
    if (match) {
      s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
      return Next::Continue;
    }
    // Without an unprotect sent before, a mismatch is shown but does not end the cycle: the stage
    // hands on to the erase with the option bytes unchanged.
    if (!state.unprotectSent) {
      s.ui.AMstatus("error", components::kOutcomeWidth, kRedBold);  // left as they are
      return Next::Continue;
    }
    // Kept from before the write, because the choice between reading again and restarting the
    // cycle depends on the old first value.
    const std::uint8_t old = r[1];
    std::array<std::uint8_t, 15> write{device::kCmdOptionWrite};
    // All seven pairs are sent whatever the layout, filling the 15-byte record: the command and 14
    // bytes. Image2100 compares only five pairs, so its last two are written without being checked
    // by the loop above.
    for (int k = 0; k < 7; ++k) {
      write[1 + 2 * k] = image[base + k];
      write[2 + 2 * k] = static_cast<std::uint8_t>(~image[base + k]);
    }
    if (!NextOptionRound(s) || !Command(s, write)) return Next::End;
    s.ui.AMstatus("written", components::kOutcomeWidth, kPlain);
    s.ui.AMadd("");
    // If the first value rises or stays, the loop reads back and compares. If it falls, say from
    // 0x20 to 0x10, the cycle starts again from the port choice.
    if (old <= image[base]) continue;
    // The device must leave and re-enter ISP mode before the change takes effect.
    Ask(s, "Programming must restart in order to unprotect device.", BoxKind::Information);
    return Next::CycleStart;
  }
}

Next OptionRegisterStage(Session& s) {
  // Versions are three digits, so comparing them as text gives the numeric order: "106" sorts
  // below "200". The initial "000" counts as an old loader.
  const bool newLoader = s.state.loaderVersion >= "200";
  const auto& expected = LayoutOf(s).optionRegisters;
  s.state.stage = CycleStage::OptionRegisters;
  s.ui.AMadd("Option registers");
  std::array<std::uint8_t, 3> regs{};
  const std::uint8_t read[] = {static_cast<std::uint8_t>(newLoader ? device::kCmdRegistersRead
                                                                   : device::kCmdRegistersReadOld)};
  const std::size_t count = newLoader ? 3 : 2;
  if (!QueryThrice(s, read, std::span(regs).first(count))) return Next::End;
  // An old loader sends two registers, which belong in the first and last places. The middle one
  // is filled with 0xF8, so a reply {a, b} becomes {a, 0xF8, b}, and fix2 goes out only if the
  // layout expects another middle value.
  if (!newLoader) regs = {regs[0], 0xF8, regs[1]};
  if (regs == expected) {
    s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
    return Next::Continue;
  }
  // The keys must precede the register fixes. They are skipped when this state already records
  // them as sent, since a failed round can bring the cycle back through this stage.
  if (!s.state.keysSent && !SendFlashKeys(s)) return Next::End;
  const std::uint8_t fix1[] = {static_cast<std::uint8_t>(newLoader ? device::kCmdRegisterFix1
                                                                   : device::kCmdRegisterFix1Old)};
  const std::uint8_t fix2[] = {device::kCmdRegisterFix2};
  const std::uint8_t fix3[] = {static_cast<std::uint8_t>(newLoader ? device::kCmdRegisterFix3
                                                                   : device::kCmdRegisterFix3Old)};
  // Each register has its own command, sent only when that register differs from the layout's
  // value.
  if (regs[0] != expected[0] && !Command(s, fix1)) return Next::End;
  if (regs[1] != expected[1] && !Command(s, fix2)) return Next::End;
  if (regs[2] != expected[2] && !Command(s, fix3)) return Next::End;
  s.ui.AMstatus("protected", components::kOutcomeWidth, kPlain);
  s.ui.AMadd("");
  s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
  return Next::Continue;
}

// Erases in a fixed order: a resynchronised link, the layout's keys, an extra command for some
// kinds, the timing, then the erase itself. False means a stop, and the caller ends the cycle.
bool Erase(Session& s) {
  static constexpr auto k2854a = device::WithCommand(device::kCmdKeyBlockA, device::kKey1High);
  static constexpr auto k2854b = device::WithCommand(device::kCmdKeyBlockB, device::kKey2High);
  static constexpr std::uint8_t k2860a[] = {device::kCmdKeyBlockA, device::kEraseKey2860A};
  static constexpr std::uint8_t k2860b[] = {device::kCmdKeyBlockB, device::kEraseKey2860B};
  static constexpr std::uint8_t kBeforeErase[] = {device::kCmdExtra, device::kExtraBeforeErase};
  static constexpr std::uint8_t kErase[] = {device::kCmdErase};
  const auto& info = LayoutOf(s);
  s.state.stage = CycleStage::Erase;
  s.ui.AMadd("Erasing");
  // The loader's cipher moves with every byte it deciphers, so damage in an earlier round can
  // leave the two ends apart. Resynchronising comes before the keys, which have to arrive readable
  // and in order.
  s.link.Resync();
  if (Stopped(s)) return false;
  switch (info.eraseKeys) {
    case device::EraseKeys::FlashKeys2854:
      if (!KeyPair(s, k2854a, k2854b)) return false;
      break;
    case device::EraseKeys::FlashKeysCC:
      if (!SendFlashKeys(s)) return false;
      break;
    case device::EraseKeys::Keys2860:
      if (!KeyPair(s, k2860a, k2860b)) return false;
      break;
    case device::EraseKeys::None:
      break;
  }
  if (device::RowOf(s.program.hardwareKind).extraErase) {
    if (!Command(s, kBeforeErase)) return false;
    s.clock.Sleep(std::chrono::milliseconds(175));
  }
  // The timing value is set just before the command that needs it. BlankCheck and ProgramPages set
  // their own, 5 and 56, so this one does not carry over into them.
  if (!Timing(s, 15000) || !Command(s, kErase, true)) return false;
  // Classic layouts are erased a second time, with a slightly lower timing value.
  if (info.classic && (!Timing(s, 14000) || !Command(s, kErase, true))) return false;
  s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
  return true;
}

// The loader sends its dots back to back while it checks: they are taken a batch at a time,
// and its verdict is seen at most this many bytes' wire time late.
constexpr std::size_t kDotsInARow = 16;

Next BlankCheck(Session& s) {
  static constexpr std::uint8_t kBlankCheck[] = {device::kCmdBlankCheck};
  // Each dot advances the bar by the layout's step against one fixed total. The step must not be
  // 0, because a progress of 0 after a dot would end the loop as if "+" had come.
  const auto step = static_cast<std::int32_t>(LayoutOf(s).blankCheckStep);
  s.state.stage = CycleStage::BlankCheck;
  s.ui.AMadd("Blank checking");
  if (!Timing(s, 5)) return Next::End;
  // Sent directly and not through Command, because the answer is a run of dots with a verdict at
  // the end, which the loop below reads itself.
  s.link.SendRecord(kBlankCheck);
  std::int32_t progress = 0;
  int dots = 0;
  bool strayByte = false;
  do {
    const auto b = s.link.WaitByte(link::kReplyMs, kDotsInARow);
    if (Stopped(s)) return Next::End;
    // In the automatic modes a device that sends dots without end is cut off here and handled as a
    // failed round, even though the byte just read may be a good dot.
    const bool endless = BoundReached(s, dots, s.bounds.blankCheckDots);
    // The loader's verdict is "+", "-" or its silence; any other byte is a dot the line
    // damaged, and one damaged dot among thousands must not cost a whole erase round.
    if (b && *b != kBlankDot && *b != kAck && *b != device::kNak && !endless) {
      ++s.link.line.bytesGarbled;
      strayByte = true;
      ++dots;
      continue;
    }
    if (!b || *b == device::kNak || endless) {
      // The count is noted before QuietLine, so growth during that wait shows that the device was
      // still sending. Waiting for silence also keeps leftover dots from being taken for the
      // answer to the next round's first command.
      const auto garbled = s.link.line.bytesGarbled;
      QuietLine(s);
      if (Stopped(s)) return Next::End;
      // The loader stops at its verdict: dots after a "-", a verdict that never came after
      // the dots, or stray bytes before either are the line's doing. Nothing at all is a
      // silent device.
      const bool busyAfterNak = b && s.link.line.bytesGarbled != garbled;
      if (!endless && (strayByte || busyAfterNak || (!b && dots > 0))) s.link.CountDamagedAnswer();
      return RoundFailed(s, s.state.rounds.eraseRounds, s.bounds.eraseRounds, "Blank check");
    }
    if (*b == kBlankDot) {
      progress += step;
      ++dots;
    } else {
      // "+" ends the loop by way of this zero. With a step of 64, three dots raise progress to
      // 192, and the "+" then sets it to 0, which the loop condition takes as the end.
      progress = 0;
    }
    s.ui.AMprogress(progress, kBlankProgressTotal, 1);
  } while (progress != 0);
  s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
  return Next::Continue;
}

// Sends the image page by page, each as one record of command, page address and data. It relies on
// the erase and blank check just done, and it leaves proof of the result to Verify.
bool ProgramPages(Session& s) {
  static constexpr std::uint8_t kAfterProgramming[] = {device::kCmdExtra,
                                                       device::kExtraAfterWriting};
  const auto layout = s.layout;
  const auto& info = Info(layout);
  const auto kind = s.program.hardwareKind;
  const bool everyPage =
      info.optionStage == OptionStage::OptionBytes || device::RowOf(kind).everyPage;
  s.state.stage = CycleStage::Programming;
  s.ui.AMadd("Programming");
  if (!Timing(s, 56)) return false;
  std::vector<std::uint8_t> record;
  for (std::uint32_t p = info.firstPage; p < info.pages; ++p) {
    const auto* data = s.program.image.data() + p * device::kPageSize;
    // An erased page already reads as all 0xFF, so sending it would change nothing and only cost
    // time. Layouts with option bytes and kinds marked everyPage get it all the same.
    const bool blank =
        std::all_of(data, data + device::kPageSize, [](std::uint8_t b) { return b == 0xFF; });
    if (everyPage || !blank) {
      std::array<std::uint8_t, 3> address{};
      // The number of address bytes depends on the layout, and only the first n of the three go
      // into the record.
      const auto n = device::PageAddressBytes(layout, p, address);
      record.assign({device::kCmdPage});
      record.insert(record.end(), address.begin(), address.begin() + n);
      record.insert(record.end(), data, data + device::kPageSize);
      if (!Command(s, record)) return false;
    }
    // The bar also moves for skipped pages. With 100 pages the last index is 99 and the total 99,
    // so it ends exactly full.
    s.ui.AMprogress(static_cast<std::int32_t>(p), info.pages - 1, 1);
  }
  if (device::RowOf(kind).extraErase) {
    if (!Command(s, kAfterProgramming)) return false;
    s.clock.Sleep(std::chrono::milliseconds(800));
  }
  s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
  return true;
}

Next Verify(Session& s) {
  static constexpr std::uint8_t kVerified[] = {device::kCmdVerified};
  s.state.stage = CycleStage::Verify;
  switch (CompareDevice(s, "Verifying", true)) {
    case CompareOutcome::Stopped:
      return Next::End;
    case CompareOutcome::Differs:
      s.ui.AMstatus("error", components::kOutcomeWidth, kRedBold);
      // A mismatch does not resend single pages: the whole round is repeated from the option
      // stage, erase included, until the bound of an unattended cycle is used up.
      return RoundFailed(s, s.state.rounds.programRounds, s.bounds.programRounds, "Programming");
    case CompareOutcome::Same:
      break;
  }
  if (LayoutOf(s).optionStage == OptionStage::OptionBytes && !Command(s, kVerified))
    return Next::End;
  s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
  // Set only after the compare matched and, for option-byte layouts, the loader was told so.
  // RestartStage needs it before it reports success.
  s.state.verifiedOk = true;
  return Next::Restart;
}

// Collects a "$" line until `done` accepts it, the time runs out or a stop.
template <typename Done>
bool CollectLine(Session& s, std::uint32_t timeoutMs, Done done) {
  std::string reply;
  return AwaitByte(s, {.ms = timeoutMs}, [&](std::uint8_t b) {
           if (b == '$')
             reply = "$";
           else if (reply.size() < 255)
             reply.push_back(static_cast<char>(b));
           return done(reply);
         }) == link::WaitEnd::Matched;
}

void SendText(Session& s, std::string_view text) {
  s.link.LinkSend(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0);
}

}  // namespace

// Runs the stages in order and moves on only at Next::Continue. Any other value goes straight back
// to the cycle, which ends, repeats programming or returns to the port choice as it says.
Next ProgrammingStages(Session& s) {
  // Set before the first command to the device. RestartStage is also reached when nothing was
  // written, and this flag is how it tells the two cases apart.
  s.state.programmingStarted = true;
  AllDisable(s, true);
  Next next = Next::Continue;
  switch (LayoutOf(s).optionStage) {
    case OptionStage::OptionBytes:
      next = OptionByteStage(s);
      break;
    case OptionStage::OptionRegisters:
      next = OptionRegisterStage(s);
      break;
    case OptionStage::None:
      break;
  }
  if (next != Next::Continue) return next;
  if (!Erase(s)) return Next::End;
  next = BlankCheck(s);
  if (next != Next::Continue) return next;
  if (!ProgramPages(s)) return Next::End;
  return Verify(s);
}

Next RestartStage(Session& s) {
  static constexpr std::uint8_t kRestart[] = {device::kCmdRestart};
  auto& state = s.state;
  const auto kind = s.program.hardwareKind;
  s.state.stage = CycleStage::Restart;
  s.ui.AMadd("Restarting");
  if (!Command(s, kRestart)) return Next::End;
  s.ui.AMstatus("ok", components::kOutcomeWidth, kPlain);
  if (device::RowOf(kind).pauseAfterRestart) {
    PauseReading(s, link::kRestartPauseMs, link::kWaitEndMs);
    if (Stopped(s)) return Next::End;
  }
  if (!state.programmingStarted) return Next::Finish;
  // A module update leads into another cycle, so this comes before the success message, which
  // belongs to the program itself.
  if (state.moduleUpdatePending) {
    state.moduleUpdateDone = true;
    return Next::CycleStart;
  }
  if (!state.verifiedOk) return Next::Finish;  // never report success unverified
  s.ui.AMadd("");
  s.ui.AMstatus("program successfully updated", 0, kGreenBold);
  // Characters three and four of the version decide, compared as text: "0215" gives "15". A text
  // of two characters or fewer gives an empty string, which sorts below any minimum that is not
  // empty.
  if (device::RowOf(kind).defaultSettings &&
      Mid(s.program.identity.text, 2, 2) >= device::kDefaultSettingsMinMinor) {
    // The automatic modes are not asked and restore only if the flag was set beforehand. A Yes is
    // kept in the session's modes and not in the cycle's state.
    if (!s.modes.defaultSettingsMode && !s.modes.autoMode &&
        Ask(s, "Restore default settings ?", BoxKind::Confirmation))
      s.modes.defaultSettingsMode = true;
    if (s.modes.defaultSettingsMode) {
      s.state.stage = CycleStage::DefaultSettings;
      s.ui.AMadd("Restoring default settings");
      const bool restored = RestoreDefaults(s);
      // A failed restore is shown as an error, but the stage still goes on to the finish step,
      // since the program itself has been verified.
      s.ui.AMstatus(restored ? "ok" : "error", 0, restored ? kPlain : kRedBold);
      PauseReading(s, link::kDefaultsPauseMs, link::kDefaultsPauseEndMs);
    }
  }
  return Next::Finish;
}

// Greets the restarted program until it answers, then asks it for the restore. Stops and failures
// only end the loops, so the port is shut down at the bottom on every path.
bool RestoreDefaults(Session& s) {
  static constexpr std::uint16_t kCodes[] = {6, 12, 24};
  static constexpr const auto& kLines = device::kDefaultSettingsLines;
  auto& port = s.port;
  bool greeted = false;
  for (int attempt = 0; attempt < 9 && !greeted && !Stopped(s); ++attempt) {
    // The three codes are tried in turn, 6, 12, 24, 6 and so on, three times each over nine
    // attempts. The loop ends at the first answer, which leaves the port on the setting that
    // worked.
    port.RSinit(kCodes[attempt % 3], 'N');
    port.RSclear(100);
    SendText(s, kLines.greeting);
    port.RSclear(0);
    greeted = CollectLine(s, link::kGreetingMs,
                          [](const std::string& r) { return r == kLines.greetingAnswer; });
  }
  bool restored = false;
  for (int attempt = 0; greeted && attempt < 3 && !restored && !Stopped(s); ++attempt) {
    s.link.WaitTick();
    SendText(s, kLines.restore);
    port.RSclear(0);
    restored = CollectLine(s, link::kRestoreMs, [](const std::string& r) {
      // The line may carry anything between its fixed start and the line end. Requiring "\r\n"
      // keeps a reply that is still arriving from being accepted early.
      return r.starts_with(kLines.restoredStart) && r.ends_with("\r\n");
    });
  }
  port.RSdone();
  return restored;
}

}  // namespace isp::cycle
