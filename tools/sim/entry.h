// The device side of ISP entry: how a board's running application (and, for some kinds, its
// loader's first steps) answers the tool's entry procedure. One side per entry procedure,
// found by the procedure a kind's row holds; each side is a few plain functions over the
// device they are lent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/entry_table.h"

namespace isp::tools::sim {

struct DeviceConfig;
enum class DeviceMode : std::uint8_t;

// A line's speed and parity ('N' or 'E'), as one end has set it.
struct LineSetting {
  std::uint32_t bps = 0;
  char parity = 'N';
  bool operator==(const LineSetting&) const = default;
};
LineSetting LineOf(std::uint16_t baudCode, char parity = 'N');

// A UART set to `receiver` reads a byte sent on `sender` intact only when both agree; any
// other byte reads as garbage with the top bit set.
std::uint8_t ReadAs(std::uint8_t byte, LineSetting sender, LineSetting receiver);
// Whether the line between tool and device shows its parity. A pseudo-terminal does not (the
// kernel drops the setting), so over one the two ends are told apart by speed alone.
void SetParityVisible(bool visible);

// What one entry side remembers between calls.
struct EntryState {
  std::vector<std::uint8_t> window;  // recent bytes as the application read them
  std::vector<std::uint8_t> buffer;  // the side's own collection
  std::uint32_t phase = 0;
  std::uint32_t timerMs = 0;
  std::uint32_t counter = 0;
  LineSetting line;           // the tool's line as last seen
  std::uint32_t quietMs = 0;  // since the tool last sent a byte or set its line
  bool toolSeen = false;      // the tool has shown itself since the person last acted
};

// Appends `byte` to `window`, keeping the last `keep` bytes.
void Keep(std::vector<std::uint8_t>& window, std::uint8_t byte, std::size_t keep);
bool EndsWith(const std::vector<std::uint8_t>& window, const std::vector<std::uint8_t>& tail);

// The device as its entry side sees it.
class EntryDevice {
 public:
  virtual const device::KindRow& Row() const = 0;
  virtual const DeviceConfig& Config() const = 0;
  virtual EntryState& Entry() = 0;
  virtual DeviceMode Mode() const = 0;
  // Sends `bytes` on `line`, `delayMs` after the work queued so far.
  virtual void SendOn(std::vector<std::uint8_t> bytes, LineSetting line,
                      std::uint32_t delayMs = 0) = 0;
  // The application hands over to its loader, which announces "?" at `bps` after `delayMs`
  // (and again every 250 ms when `announce`).
  virtual void StartLoader(std::uint32_t bps, std::uint32_t delayMs, bool announce) = 0;
  // The loader starts at `bps` without a mark; the side speaks for it.
  virtual void StartQuietLoader(std::uint32_t bps) = 0;
  // Bytes for the loader's record reader, as if they had come in at its speed.
  virtual void LoaderInput(std::uint8_t byte) = 0;
  // The loader's link key from now on (key-exchange loaders).
  virtual void SetLoaderKey(std::uint32_t key) = 0;
  // The cable is pulled (USB devices drop off the bus while they restart).
  virtual void Unplug() = 0;
  virtual void PowerCycle() = 0;
  virtual void Note(std::string line) = 0;

 protected:
  ~EntryDevice() = default;
};

struct EntrySide {
  // A byte from the tool sent on `line`; true when the side took it for itself.
  bool (*byte)(EntryDevice& dev, std::uint8_t byte, LineSetting line);
  // Time passes; the side's own timers and the person's moves. May be null.
  void (*advance)(EntryDevice& dev, std::uint32_t ms);
  // Where the application runs and where the loader announces itself after power-up.
  LineSetting (*applicationLine)(const DeviceConfig& config, const device::KindRow& row);
  LineSetting (*powerUpLine)(const device::KindRow& row);
  // A byte for the loader, before its record reader; true when the side took it. May be null.
  bool (*loaderByte)(EntryDevice& dev, std::uint8_t byte);
  // A reply of the loader on its way out (relay envelopes). May be null.
  void (*loaderReply)(EntryDevice& dev, std::vector<std::uint8_t>& bytes);
};

// The side of the procedure whose parameters are `Params`.
template <typename Params>
struct SideFor final : EntrySide {};

// The side of the row's procedure.
const EntrySide& SideOf(const device::KindRow& row);

// The sides of the wireless, relay, USB and key-exchange devices (entry_wireless.cpp).
extern const SideFor<device::KeyExchangeParams> kKeyExchangeSide;
extern const SideFor<device::WirelessParams> kWirelessSide;
extern const SideFor<device::RelayParams> kRelaySide;
extern const SideFor<device::UsbParams> kUsbSide;

// The wake-up pattern followed by `text`, as an application hears an entry order.
std::vector<std::uint8_t> WakeAnd(std::string_view text);
// Bytes in hexadecimal, "0A 1B ...", at most `max` of them.
std::string Hex(std::span<const std::uint8_t> bytes, std::size_t max = 12);

// How long the simulated person takes to act once the tool waits for them.
inline constexpr std::uint32_t kPersonDelayMs = 3000;

}  // namespace isp::tools::sim
