// One row of the kind table: everything the tool knows of a hardware kind, its entry procedure
// given as that procedure's parameters. Complete only after the wireless parameter structs, so
// it is reached through device/kind_table.h.
#pragma once

#ifndef ISP_DEVICE_WIRELESS_PARAMS_DECLARED
#error "include device/kind_table.h"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "device/device_constants.h"
#include "device/entry_procedures.h"

namespace isp::device {

// The entry procedures, one alternative each: the alternative a row holds is its procedure.
using EntryParams =
    std::variant<SingleStringParams, SpeedScanParams, SpeedSteppingParams, ServiceFunctionParams,
                 BothModeStringParams, HandshakeParams, ShortStringParams, ModemPreludeParams,
                 TripleAttemptParams, TesterParams, CardBusParams, MultiSpeedParams, HexFrameParams,
                 CharByCharParams, EthernetParams,
                 // Wireless, relay and USB devices.
                 KeyExchangeParams, WirelessParams, RelayParams, UsbParams>;

// The link speed set up right after the loader answered: the status line, the speed command's
// arguments and the port's new speed.
struct SpeedSetup {
  std::string_view line;
  SpeedSetting speed{};
  std::uint16_t baudCode = 0;
};

// "Increase RS speed" once the loader's version is known.
struct SpeedIncrease {
  std::uint16_t speedWord = 0;
  std::uint16_t baudCode = 0;
};

struct KindRow {
  std::uint8_t kind = 0;
  // Shown to the user; in the choose-device list; in the caption and the program list (both
  // the name unless the row gives another); appended to the program-list entry.
  std::string_view name;
  std::string_view listText;
  std::string_view caption;
  std::string_view chipNote;

  // --- ISP entry ---
  EntryParams procedure{};
  std::string_view entryString;              // the order the running application takes
  std::array<std::uint8_t, 6> usbMessage{};  // a USB board's order, in a relay envelope
  std::uint8_t relayChannel = 0;             // 0: no relay; else envelopes on this channel
  // Shown before the entry without RestartEntry: the user works the device's menus.
  std::string_view servicePrompt;
  bool powerCycle = false;          // RestartEntry asks for power off and on, not a wait
  bool forcedRestart = false;       // entry at the device's own restart, always
  bool fullAutoRestart = false;     // ... and only in the FULLAUTO modes
  bool cardAddressAfterOk = false;  // the card's address follows "ok"
  bool directOption = false;        // "&Direct connection" is offered (relayed kinds)

  // --- Link speed ---
  std::optional<SpeedSetup> speedSetup;
  std::optional<SpeedIncrease> speedIncrease;

  // --- Cycle ---
  bool randomPair = false;         // the random pair and its complement go into the image
  bool moduleUpdate = false;       // the ISP module may need new module firmware
  bool everyPage = false;          // every page is sent, blank or not
  bool verifyWithC = false;        // verification asks with "C" instead of "L"
  bool extraErase = false;         // extra commands around erase and after programming
  bool pauseAfterRestart = false;  // a short pause after the restart command
  bool defaultSettings = false;    // default settings restored through the new program
  bool settingsLoss = false;       // settings-loss question when the device runs 1.00

  // --- Compatibility ---
  std::uint8_t takesProgramOf = 0;  // a device of this kind may take that kind's program
  bool generationLetter = false;    // checksum identities must agree in their generation letter
  bool noChecksumMix = false;       // never mixes with checksum identities

  template <typename Params>
  constexpr bool Uses() const {
    return std::holds_alternative<Params>(procedure);
  }
  template <typename Params>
  constexpr const Params& Get() const {
    return std::get<Params>(procedure);
  }
};

// A table with one entry per procedure, in the order of EntryParams: entry i has the type
// Entry<alternative i>. A table written with an entry missing, extra or out of place does
// not compile.
template <template <typename> class Entry, typename Params = EntryParams>
struct ProcedureTableOf;
template <template <typename> class Entry, typename... Params>
struct ProcedureTableOf<Entry, std::variant<Params...>> {
  using Type = std::tuple<Entry<Params>...>;
};
template <template <typename> class Entry>
using ProcedureTable = typename ProcedureTableOf<Entry>::Type;

// Calls f(entry, params) with the table's entry for the row's procedure and its parameters.
template <template <typename> class Entry, typename F>
constexpr decltype(auto) Dispatch(const ProcedureTable<Entry>& table, const KindRow& row, F&& f) {
  return std::visit(
      [&](const auto& params) -> decltype(auto) {
        return f(std::get<Entry<std::remove_cvref_t<decltype(params)>>>(table), params);
      },
      row.procedure);
}

}  // namespace isp::device
