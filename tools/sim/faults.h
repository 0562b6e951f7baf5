// Seeded line and device faults of the simulator, parsed from "--faults":
//   drop=P    each byte (either direction) is lost with probability P
//   flip=P    each byte has one bit flipped with probability P
//   noise=P   after each byte a random extra byte appears with probability P
//   nak=P     an acknowledged command is answered "-" (and not carried out) with probability P
//   burst=S   about every S seconds (the first within S, then 0.5 S to 1.5 S apart) the next
//             20 to 200 bytes to cross the line, either way, are damaged: lost, garbled or
//             followed by a stray byte
//   silent-after=STAGE[:N]  the device answers nothing more once the N-th command of STAGE
//                           has been answered (N defaults to 1), until it is power-cycled
//                           (N = 0: silent from the start)
//   nak-at=STAGE[:N]        the N-th command of STAGE is answered "-" and not carried out
//   unplug-at=STAGE[:N]     the link is unplugged when the N-th command of STAGE arrives
//   corrupt-at=program[:N]  the N-th page record since power-on is written with one bit of
//                           one programmed byte wrong, so that page's check no longer matches
// Items are separated by commas, e.g. "drop=0.001,nak=0.02,silent-after=program:40".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isp::tools::sim {

// What the device is doing, for fault triggers and the trace.
enum class Stage : std::uint8_t {
  Entry,     // the application accepted the entry string (or a power cycle)
  Ready,     // start string answered with the ready text
  Key,       // kCmdKeyHandOver
  Speed,     // kCmdSpeed
  Version,   // kCmdVersion
  KeyBlock,  // kCmdKeyBlockA / kCmdKeyBlockB key block of the classic loaders
  Options,   // option registers and option bytes
  Timing,    // kCmdTimingCount, kCmdTimingZ
  Header,    // kCmdHeader
  Identity,  // kCmdReadL with kIdentityReadArgs of the classic loaders
  Compare,   // page checks before anything was programmed
  Erase,     // erase keys and kCmdErase
  Blank,     // kCmdBlankCheck
  Program,   // kCmdPage, kCmdExtra
  Verify,    // page checks after programming, kCmdVerified
  Restart,   // kCmdRestart
  Defaults,  // the application's "$" lines
};

std::string_view StageName(Stage stage);
std::optional<Stage> StageFromName(std::string_view name);

struct StageTrigger {
  Stage stage = Stage::Entry;
  std::uint32_t count = 1;
};

struct FaultPlan {
  double drop = 0;
  double flip = 0;
  double noise = 0;
  double nak = 0;
  double burstEverySeconds = 0;  // 0: no bursts
  std::optional<StageTrigger> silentAfter;
  std::optional<StageTrigger> nakAt;
  std::optional<StageTrigger> unplugAt;
  std::optional<StageTrigger> corruptAt;  // stage is always Program
};

// Parses a fault list; nullopt with the reason in `error` on a malformed item.
std::optional<FaultPlan> ParseFaults(std::string_view text, std::string* error = nullptr);

}  // namespace isp::tools::sim
