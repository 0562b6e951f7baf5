// The simulated device: a board's running application and its ISP boot loader, as one pure
// state machine. It is fed the bytes that arrive on its serial line together with the speed
// the sender used, and answers with replies that carry the speed they are sent at and how
// long after the input they leave. It reads no clock, sleeps never and touches no OS: the
// isp-sim program and the in-process tests move bytes and time for it.
//
// Usage:
//   Device device(config);
//   device.Receive(bytesFromTool, toolBitsPerSecond);
//   for (const Reply& r : device.TakeOutput())
//     deliver Received(r, toolBitsPerSecond) to the tool r.delayMs after the Receive call;
//   device.Advance(ms);        // time passes (re-announcement after a power cycle)
//   device.PowerCycle();       // the user switches the board off and on: the loader announces
//   device.Flash();            // image-shaped flash contents (page p at offset p * 128)
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/layouts.h"
#include "firmware/rng.h"
#include "link/codec.h"
#include "tools/sim/entry.h"
#include "tools/sim/faults.h"

namespace isp::tools::sim {

struct DeviceConfig {
  std::uint8_t kind = 1;
  device::ImageLayout layout = device::ImageLayout::Image8000;
  // Initial flash, image-shaped; shorter contents are padded with 0xFF (empty: a blank chip).
  std::vector<std::uint8_t> flash;
  // "X.YZ", or "old" for a loader that answers the version request with "103" 0x94. The
  // default is recent enough for every stage (header read, speed increase, no module update).
  std::string loaderVersion = "1.10";
  // Speed of the running application; 0 takes the speed of the kind's entry (19200 bit/s for
  // the speed-scan kinds). The speed-scan kinds accept 19200, 9600 or 4800.
  std::uint32_t applicationBitsPerSecond = 0;
  // Option-byte layouts: readout protection set, so the first option reply byte is not 0xAA.
  bool protectedAtStart = false;
  // Option-byte layouts: the option bytes in force; default from the flash contents, or the
  // factory's zeros on a blank chip (a protected one carries 00 01 00 00 00 00 00, as left by
  // an earlier program).
  std::optional<std::array<std::uint8_t, 7>> optionBytes;
  // ImageD680 / Image3FF00 option registers; default: the values the layout expects.
  std::optional<std::array<std::uint8_t, 3>> optionRegisters;
  // Replies to flash operations leave after plausible operation times.
  bool wireTiming = false;
  // The board is switched on with the loader announcing itself, as for a restart entry.
  bool startInLoader = false;
  // Which of the entry strings the application answers where a kind has several: kind 19
  // answers its first (0), second (1) or kind 9's string (2) only; a kind 15 card with 1 runs
  // kind 14's program and answers only kind 14's request.
  std::uint8_t entryVariant = 0;
  // Receiver cards: this card's bus address, and another card that keeps talking out of turn
  // until the tool tells it off.
  std::uint8_t cardAddress = 0;
  std::optional<std::uint8_t> talkingCard;
  // A person stands by: a moment after the tool waits for them, they switch the device off
  // and on or start its service functions. Off: nobody does.
  bool person = true;
  // Kinds 94, 95 and 99: the module is wired to the tool's port with no relay in between, so it
  // takes the tool's bytes as they come and makes nothing of relay envelopes or control
  // messages. Off: the relay stands in front of it.
  bool direct = false;
  FaultPlan faults;
  std::uint64_t seed = 1;
};

struct Reply {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bitsPerSecond = 0;  // the device's line speed when it sends them
  char parity = 'N';
  std::uint32_t delayMs = 0;  // after the Receive / Advance / PowerCycle call
  bool unplug = false;        // the cable is pulled here; `bytes` is empty
};

// What a receiver set to `receiverBitsPerSecond` reads of a reply. At another speed a UART
// reads garbage; the model maps every byte to one with the top bit set, so no marker, mark,
// acknowledgement or text ever survives a speed mismatch.
std::vector<std::uint8_t> Received(const Reply& reply, std::uint32_t receiverBitsPerSecond,
                                   char receiverParity = 'N');
std::vector<std::uint8_t> Garble(std::span<const std::uint8_t> bytes, std::uint32_t senderBps,
                                 std::uint32_t receiverBps);

enum class DeviceMode : std::uint8_t {
  Application,       // the running program: ISP entry and the "$" lines
  LoaderAwaitStart,  // loader announced "?", waits for the start string
  Loader,            // loader reading records
  Silent,            // a silent-after fault struck: nothing is answered until a power cycle
};

class Device final : public EntryDevice {
 public:
  explicit Device(DeviceConfig config);

  // Bytes as they left the tool at `bitsPerSecond`. Parity is recorded in the trace only:
  // pseudo-terminals carry none.
  void Receive(std::span<const std::uint8_t> bytes, std::uint32_t bitsPerSecond, char parity = 'N');
  // Time passes without input; a freshly powered loader repeats its "?" every 250 ms.
  void Advance(std::uint32_t ms);
  // Switch off and on: the loader starts and announces itself at the restart speed.
  void PowerCycle() override;
  // The tool (re)opened its port with this speed and parity.
  void LineSet(std::uint32_t bitsPerSecond, char parity);

  std::vector<Reply> TakeOutput();
  // Protocol events, one line each ("record 59", "refused 6B: erase keys missing", ...).
  std::vector<std::string> TakeTrace();

  std::span<const std::uint8_t> Flash() const { return flash_; }
  std::uint32_t LineBitsPerSecond() const { return lineBps_; }
  // Counts the restart commands carried out; the program writes the flash back on each.
  std::uint32_t Restarts() const { return restarts_; }
  // How often time passing must be told (Advance) for the device to act on its own: its
  // application's and entry side's timers and the person watch in steps; a loader session
  // answers what it hears and has only the rare slow timer; a silent device does nothing.
  std::optional<std::chrono::milliseconds> TimeStep() const;
  // The option bytes in force (option-byte layouts).
  std::span<const std::uint8_t> OptionBytes() const { return options_; }
  // Where the application listens and where the loader announces itself after power-up.
  LineSetting PowerUpLine() const;

  // EntryDevice: what the entry sides use.
  const device::KindRow& Row() const override { return *row_; }
  const DeviceConfig& Config() const override { return config_; }
  EntryState& Entry() override { return entry_; }
  DeviceMode Mode() const override { return mode_; }
  void SendOn(std::vector<std::uint8_t> bytes, LineSetting line, std::uint32_t delayMs) override;
  void StartLoader(std::uint32_t bps, std::uint32_t delayMs, bool announce) override;
  void StartQuietLoader(std::uint32_t bps) override;
  void LoaderInput(std::uint8_t byte) override;
  void SetLoaderKey(std::uint32_t key) override;
  void Unplug() override;
  void Note(std::string line) override { trace_.push_back(std::move(line)); }

 private:
  enum class ReaderState : std::uint8_t { Seek, Zero1, Length, Body, BodyZero, End0, End1 };

  void Take(std::uint8_t byte, LineSetting line);
  void ApplicationByte(std::uint8_t byte);
  void PersonWatch(std::uint32_t ms);
  // Adds a received byte; true when the bytes received last are the start string.
  bool StartStringSeen(std::uint8_t byte);
  void StartSession();  // start string seen: ready text, records from now on
  void BeginLoader(std::uint32_t bitsPerSecond, std::uint32_t delayMs, bool announce);
  void LoaderByte(std::uint8_t byte);
  void ResyncSeen();
  void Record(std::span<const std::uint8_t> raw, std::uint8_t length);
  // A record's command: found in the command table (device.cpp), counted under its stage and
  // answered by its row's handler.
  void Command(std::span<const std::uint8_t> cmd);
  struct CommandContext;
  struct CommandRow;
  static const CommandRow* FindCommand(std::uint8_t code);
  std::optional<Stage> KeyBlockStage(const CommandContext& c) const;
  std::optional<Stage> PageCheckStage(const CommandContext& c) const;
  // The handlers; commands that share one are told apart by their rows.
  void HandOverKey(const CommandContext& c);
  void ChangeSpeed(const CommandContext& c);
  void ReportVersion(const CommandContext& c);
  void FirstKey(const CommandContext& c);
  void SecondKey(const CommandContext& c);
  void TakeFlashKey(const CommandContext& c);
  void UnlockOptions(const CommandContext& c);
  void ReadOptions(const CommandContext& c);
  void UnlockOptionMemory(const CommandContext& c);
  void Unprotect(const CommandContext& c);
  void WriteOptions(const CommandContext& c);
  void ReadRegisters(const CommandContext& c);
  void FixRegister(const CommandContext& c);
  void SetTimingCount(const CommandContext& c);
  void SetTimingZ(const CommandContext& c);
  void ReadHeader(const CommandContext& c);
  void CheckPage(const CommandContext& c);
  void EraseFlash(const CommandContext& c);
  void CheckBlank(const CommandContext& c);
  void WritePage(const CommandContext& c);
  void TakeExtra(const CommandContext& c);
  void MarkVerified(const CommandContext& c);
  void Restart(const CommandContext& c);
  std::string VersionDigits() const;  // "105"; "000" for the old loader
  void DefaultsLine(const std::string& line);

  void Send(std::vector<std::uint8_t> bytes, std::uint32_t delayMs = 0);
  void Ack(std::uint32_t delayMs = 0) { Send({'+'}, delayMs); }
  void Nak(std::uint8_t code, const std::string& why);
  // Counts a stage; true when an unplug fault strikes now (the input is then lost).
  bool EnterStage(Stage stage);
  // Falls silent when a silent-after fault struck in the stage just answered.
  void FinishStage();
  void ResetLoaderState();
  void ApplyPendingOptions();
  void WriteOptionsToFlash();
  std::optional<std::uint32_t> PageOf(device::ImageLayout layout,
                                      std::span<const std::uint8_t> addressBytes) const;
  void RefreshDerived(device::ImageLayout layout, std::vector<std::uint8_t>& mem,
                      std::optional<std::uint32_t> page = std::nullopt);
  bool WriteAllowed(std::uint8_t code);
  std::uint32_t FlashDelay(std::uint32_t ms) const { return config_.wireTiming ? ms : 0; }

  DeviceConfig config_;
  const device::KindRow* row_ = nullptr;
  const EntrySide* side_ = nullptr;
  EntryState entry_;
  LineSetting applicationLine_;
  std::vector<std::uint8_t> flash_;
  DeviceMode mode_ = DeviceMode::Application;
  std::uint32_t applicationBps_ = 0;
  std::uint32_t lineBps_ = 0;
  firmware::Rng rng_;
  std::vector<Reply> output_;
  std::vector<std::string> trace_;
  std::uint32_t restarts_ = 0;
  std::uint32_t busyMs_ = 0;  // when the work queued in this call is done, for reply delays
  std::uint32_t sinceAnnounceMs_ = 0;
  bool announcing_ = false;
  // Bursts of damage: time to the next one, and the bytes the running one still damages.
  std::uint64_t toBurstMs_ = 0;
  bool burstClockStarted_ = false;
  std::uint32_t burstLeft_ = 0;
  void BurstClock(std::uint32_t ms);
  // A byte crossing the line during a burst: false when it is lost; `stray` follows it.
  bool BurstByte(std::uint8_t& byte, std::optional<std::uint8_t>& stray);

  // Application side.
  std::string dollarLine_;
  bool collectingLine_ = false;

  // Loader side.
  std::vector<std::uint8_t> startWindow_;
  ReaderState reader_ = ReaderState::Seek;
  std::uint8_t length_ = 0;
  std::vector<std::uint8_t> body_;
  link::CipherState cipher_;
  std::array<std::uint8_t, 8> keyBlock_{};
  bool keyBlockHalf_ = false;
  bool keyBlockOk_ = false;
  int flashKeys_ = 0;                     // 0 none, 1 first key word, 2 unlocked
  std::array<bool, 2> optionUnlocked_{};  // the W78E-family option unlocks A and B
  bool dataUnlocked_ = false, progUnlocked_ = false;
  bool programmed_ = false;
  std::uint8_t protection_ = 0xAA;
  std::array<std::uint8_t, 7> options_{};
  std::optional<std::array<std::uint8_t, 7>> pendingOptions_;
  std::array<std::uint8_t, 3> registers_{};
  std::array<std::uint32_t, 17> stageCounts_{};
  std::optional<Stage> tracedStage_;  // the stage the trace last named
  bool unplugDone_ = false;
  bool nakNow_ = false;
  std::string loaderVersion_;
  // The ISP module of the GSM modules that have one (its own 32 KB flash).
  bool hasModule_ = false;
  bool moduleWritten_ = false;
  std::vector<std::uint8_t> module_;
  bool silentPending_ = false;
  std::uint32_t pageWrites_ = 0;  // page records written since power-on, for corrupt-at
};

}  // namespace isp::tools::sim
