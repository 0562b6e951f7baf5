// Which ISP entry procedure each hardware kind uses, with its arguments. The tool runs the
// procedure; the device simulator answers it. The wireless, relay and USB rows live in
// device/entry_table_wireless.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/device_constants.h"
#include "device/entry_procedures.h"
#include "device/entry_table_wireless.h"
#include "device/kind_sets.h"

namespace isp::device {

namespace entry_rows {
constexpr EntryRow Single(std::uint8_t kind, SingleStringParams p) {
  return {.kind = kind, .procedure = p};
}
constexpr EntryRow Scan(std::uint8_t kind, bool pauseMode = false) {
  return {.kind = kind, .procedure = SpeedScanParams{.pauseMode = pauseMode}};
}
constexpr EntryRow Card(std::uint8_t kind, CardBusParams p) {
  return {.kind = kind, .procedure = p};
}
constexpr EntryRow Multi(std::uint8_t kind, MultiSpeedParams p) {
  return {.kind = kind, .procedure = p};
}
}  // namespace entry_rows

// clang-format off
inline constexpr EntryRow kEntryTable[] = {
    entry_rows::Single(1,   {.code = kBaud4800,  .restartCode = kBaud9600,  .speedWord = 0xFFB2, .drainAfterRestartOpen = true}),
    entry_rows::Single(58,  {.code = kBaud4800,  .restartCode = kBaud9600,  .speedWord = 0xFFB2, .drainAfterRestartOpen = true}),
    entry_rows::Single(5,   {.code = kBaud19200, .restartCode = kBaud9600,  .speedWord = 0xFFEC}),
    entry_rows::Single(9,   {.code = kBaud4800,  .restartCode = kBaud9600,  .speedWord = 0xFFB2}),
    entry_rows::Single(13,  {.code = kBaud19200, .restartCode = kBaud19200, .speedWord = 0xFFD9}),
    entry_rows::Single(18,  {.code = kBaud57600, .restartCode = kBaud19200, .speedWord = 0xFFF3, .reopenBeforeMark = true}),
    entry_rows::Single(47,  {.code = kBaud19200, .restartCode = kBaud9600,  .speedWord = 0xFFEC, .appendKindByte = true}),
    entry_rows::Single(48,  {.code = kBaud19200, .restartCode = kBaud9600,  .speedWord = 0xFFEC, .appendKindByte = true}),
    entry_rows::Single(66,  {.code = kBaud38400, .restartCode = kBaud9600,  .speedWord = 0xFFF6, .drainAfterRestartOpen = true}),
    // Kinds 254 and 255 open the same speed in both modes.
    entry_rows::Single(254, {.code = kBaud19200, .restartCode = kBaud19200, .speedWord = 0xFFD9}),
    entry_rows::Single(255, {.code = kBaud9600,  .restartCode = kBaud9600,  .speedWord = 0xFFD9}),

    entry_rows::Scan(12), entry_rows::Scan(25), entry_rows::Scan(26), entry_rows::Scan(27),
    entry_rows::Scan(28), entry_rows::Scan(29), entry_rows::Scan(30), entry_rows::Scan(33),
    entry_rows::Scan(34), entry_rows::Scan(36), entry_rows::Scan(40), entry_rows::Scan(41),
    entry_rows::Scan(42), entry_rows::Scan(61),
    entry_rows::Scan(37, true),

    {.kind = 3, .procedure = SpeedSteppingParams{}},
    {.kind = 8, .procedure = SpeedSteppingParams{}},

    {.kind = 2,  .procedure = ServiceFunctionParams{.code = kBaud38400, .restartCode = kBaud19200}},
    {.kind = 45, .procedure = ServiceFunctionParams{.code = kBaud38400, .restartCode = kBaud19200}},
    {.kind = 4,  .procedure = ServiceFunctionParams{.code = kBaud9600, .restartCode = kBaud19200, .openEndedWithRestart = true}},
    {.kind = 44, .procedure = ServiceFunctionParams{.code = kBaud9600, .restartCode = kBaud19200, .openEndedWithRestart = true}},

    {.kind = 6,  .procedure = BothModeStringParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2}},
    {.kind = 57, .procedure = BothModeStringParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2}},

    {.kind = 7,  .procedure = HandshakeParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2}},
    {.kind = 10, .procedure = ShortStringParams{.code = kBaud9600, .markCode = kBaud19200}},
    {.kind = 11, .procedure = ModemPreludeParams{.code = kBaud9600, .restartCode = kBaud19200, .speedWord = 0xFFB2}},

    {.kind = 19, .procedure = TripleAttemptParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2, .fallbacks = true, .fallbackKind = 9}},
    {.kind = 56, .procedure = TripleAttemptParams{.code = kBaud4800, .restartCode = kBaud9600, .speedWord = 0xFFB2}},

    {.kind = 17, .procedure = TesterParams{}},
    {.kind = 31, .procedure = TesterParams{}},
    {.kind = 32, .procedure = TesterParams{}},

    entry_rows::Card(14, {.requestKind = 14, .reply = "isp", .restartCode = kBaud19200, .normalCode = kBaud57600}),
    entry_rows::Card(15, {.requestKind = 15, .reply = "isj", .altRequestKind = 14, .altReply = "isp", .restartCode = kBaud19200, .normalCode = kBaud57600}),
    entry_rows::Card(16, {.requestKind = 16, .reply = "ist", .restartCode = kBaud9600, .normalCode = kBaud28800}),
    entry_rows::Card(20, {.requestKind = 20, .reply = "iss", .restartCode = kBaud19200, .normalCode = kBaud57600}),
    entry_rows::Card(59, {.requestKind = 59, .reply = "isa", .restartCode = kBaud115200, .normalCode = kBaud115200}),
    entry_rows::Card(60, {.requestKind = 60, .reply = "isb", .restartCode = kBaud115200, .normalCode = kBaud115200}),

    entry_rows::Multi(21,  {.restartCode = kBaud4800,   .steps = {{{kBaud4800, 0xDB00, 'N'}}}}),
    entry_rows::Multi(52,  {.restartCode = kBaud4800,   .steps = {{{kBaud4800, 0xDB00, 'N'}}}}),
    entry_rows::Multi(22,  {.restartCode = kBaud4800,   .steps = {{{kBaud38400, 0xC000, 'N'}}}}),
    entry_rows::Multi(23,  {.restartCode = kBaud4800,   .steps = {{{kBaud38400, 0xC000, 'N'}}}}),
    entry_rows::Multi(35,  {.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x9A0E, 'N'}}}}),
    entry_rows::Multi(103, {.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x9A0E, 'N'}}}}),
    entry_rows::Multi(49,  {.restartCode = kBaud4800,   .steps = {{{kBaud4800, 0xDB00, 'N'}, {kBaud19200, 0xC900, 'N'}}}, .stepCount = 2}),
    entry_rows::Multi(65,  {.restartCode = kBaud19200,  .steps = {{{kBaud9600, 0xFFB2, 'N'}}}}),
    entry_rows::Multi(92,  {.restartCode = kBaud4800,   .steps = {{{kBaud19200, 0xC900, 'E'}, {kBaud4800, 0xDB00, 'E'}}}, .stepCount = 2}),
    entry_rows::Multi(100, {.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x0A2E, 'N'}}}}),
    entry_rows::Multi(102, {.restartCode = kBaud115200, .steps = {{{kBaud115200, 0x0A2E, 'N'}}}}),

    {.kind = 24, .procedure = HexFrameParams{}},
    {.kind = 86, .procedure = HexFrameParams{}},
    {.kind = 46, .procedure = CharByCharParams{.code = kBaud38400, .restartCode = kBaud9600, .speedWord = 0xFFF6}},
    {.kind = 50, .procedure = EthernetParams{}},
    {.kind = 62, .procedure = EthernetParams{}},
};
// clang-format on

constexpr const EntryRow* FindEntry(std::uint8_t kind) {
  for (const auto& row : kEntryTable)
    if (row.kind == kind) return &row;
  for (const auto& row : kWirelessEntryTable)
    if (row.kind == kind) return &row;
  return nullptr;
}

// Whether `kind`'s row uses the procedure whose parameters are `Params`.
template <typename Params>
constexpr bool EntryUses(std::uint8_t kind) {
  for (const auto& row : kEntryTable)
    if (row.kind == kind) return row.Uses<Params>();
  for (const auto& row : kWirelessEntryTable)
    if (row.kind == kind) return row.Uses<Params>();
  return false;
}

// Whether the row's procedure sends its kind's entry string (device_constants.h).
constexpr bool NeedsEntryString(const EntryRow& row) {
  if (row.Uses<ServiceFunctionParams>() || row.Uses<HandshakeParams>() || row.Uses<CardBusParams>())
    return false;
  if (row.Uses<KeyExchangeParams>() || row.Uses<WirelessParams>() || row.Uses<RelayParams>() ||
      row.Uses<UsbParams>())
    return WirelessNeedsEntryString(row);
  return true;
}

namespace entry_rows {
constexpr std::size_t RowsOf(std::uint8_t kind) {
  std::size_t n = 0;
  for (const auto& row : kEntryTable) n += row.kind == kind;
  for (const auto& row : kWirelessEntryTable) n += row.kind == kind;
  return n;
}
constexpr bool EveryKindHasOneRow() {
  for (const auto& r : kCatalogueKinds)
    for (unsigned k = r.first; k <= r.last; ++k)
      if (RowsOf(static_cast<std::uint8_t>(k)) != 1) return false;
  return std::size(kEntryTable) + std::size(kWirelessEntryTable) == kCatalogueKindCount;
}
constexpr bool EveryNeededStringExists() {
  for (const auto& row : kEntryTable)
    if (NeedsEntryString(row) && EntryStringOf(row.kind).empty()) return false;
  for (const auto& row : kWirelessEntryTable)
    if (NeedsEntryString(row) && EntryStringOf(row.kind).empty()) return false;
  return true;
}
// The receiver cards that show their address after "ok" are card-bus kinds.
constexpr bool CardBusOkKindsUseTheBus() {
  for (const auto& r : kCardBusOkKinds)
    for (unsigned k = r.first; k <= r.last; ++k)
      if (!EntryUses<CardBusParams>(static_cast<std::uint8_t>(k))) return false;
  return true;
}
// A relay channel belongs to a kind whose row talks to its relay.
constexpr bool EveryRelayChannelHasItsRelay() {
  for (const auto& channel : kRelayChannels) {
    bool relayed = false;
    for (const auto& row : kWirelessEntryTable)
      relayed = relayed || (row.kind == channel.kind && Relayed(row));
    if (!relayed) return false;
  }
  return true;
}
}  // namespace entry_rows

static_assert(entry_rows::EveryKindHasOneRow(),
              "every kind of the catalogue needs exactly one entry row");
static_assert(entry_rows::EveryNeededStringExists(),
              "an entry row's procedure sends an entry string its kind does not have");
static_assert(entry_rows::CardBusOkKindsUseTheBus(),
              "a kind that shows its card address after \"ok\" needs a card-bus entry row");
static_assert(entry_rows::EveryRelayChannelHasItsRelay(),
              "a kind with a relay channel needs an entry row that talks to its relay");

// SpeedScan attempt settings: speed word, pause byte p and baud code of attempt 0..5.
struct ScanStep {
  std::uint16_t speedWord;
  std::uint8_t pause;
  std::uint16_t code;
};
inline constexpr ScanStep kScanSteps[6] = {
    {0x9832, 0, kBaud19200}, {0x3066, 3, kBaud9600},  {0x9832, 3, kBaud4800},
    {0x9832, 0, kBaud19200}, {0x3066, 12, kBaud9600}, {0x9832, 12, kBaud4800},
};

}  // namespace isp::device
