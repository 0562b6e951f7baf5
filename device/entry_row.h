// One row of the entry table: a kind and its procedure, given as that procedure's parameters.
// Complete only after the wireless parameter structs, so it is reached through
// device/entry_table.h.
#pragma once

#ifndef ISP_DEVICE_WIRELESS_PARAMS_DECLARED
#error "include device/entry_table.h"
#endif

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <variant>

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

struct EntryRow {
  std::uint8_t kind = 0;
  EntryParams procedure{};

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
constexpr decltype(auto) Dispatch(const ProcedureTable<Entry>& table, const EntryRow& row, F&& f) {
  return std::visit(
      [&](const auto& params) -> decltype(auto) {
        return f(std::get<Entry<std::remove_cvref_t<decltype(params)>>>(table), params);
      },
      row.procedure);
}

}  // namespace isp::device
