#include "tools/sim/device.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "components/serial_port.h"
#include "device/device_constants.h"
#include "device/entry_table.h"
#include "device/kind_sets.h"
#include "device/loader_commands.h"
#include "firmware/container.h"
#include "firmware/identity.h"
#include "firmware/page_check.h"
#include "firmware/sample_image.h"

namespace isp::tools::sim {

using device::Info;
using device::kPageSize;
using firmware::DeviceHeaderOffset;
using firmware::PageBytes;
using firmware::TablePageCheck;
// The loader's command language, by the names the tool sends it with.
using namespace device;

namespace {

// A restarted ISP module needs a moment before its loader announces itself.
constexpr std::uint32_t kLoaderStartMs = 30;
constexpr std::uint32_t kAnnounceEveryMs = 250;
// Plausible operation times with wire timing.
constexpr std::uint32_t kPageWriteMs = 3;
constexpr std::uint32_t kPageCheckMs = 1;
constexpr std::uint32_t kOptionWriteMs = 20;
constexpr std::uint32_t kRestoreDefaultsMs = 300;
constexpr std::size_t kMaxDollarLine = 64;
// A kind whose entry side is not carried yet is met with its loader already waiting at the
// speed the tool opens the port with, as if the user had started it by hand.
constexpr std::uint32_t kWaitingLoaderBps = 115200;
// The row of a kind the kind table does not know.
constexpr device::KindRow kNoRow{};
// The ISP module of the module-update kinds carries its own firmware: the tool writes it the
// ZANTOR image, in that image's dialect, before the program when the loader is too old.
constexpr auto kModuleLayout = *device::LayoutFromBlockLength(firmware::kZantorBlockLength);

// The W78E-family loaders report these option registers to the option read.
using device::kW78OptionRegisters;

template <std::size_t N>
bool Equal(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& want) {
  return bytes.size() == N && std::equal(want.begin(), want.end(), bytes.begin());
}

// The W78E-family layouts are the ones whose loaders are timed by kCmdTimingZ.
bool HasW78Options(const device::LayoutInfo& info) {
  return info.timing == device::TimingCommand::Z08;
}

std::uint8_t KeyBlockSum(device::ImageLayout layout) {
  return layout == device::ImageLayout::Image10000 ? device::kKeyBlockSum10000
                                                   : device::kKeyBlockSum8000;
}

}  // namespace

std::vector<std::uint8_t> Garble(std::span<const std::uint8_t> bytes, std::uint32_t senderBps,
                                 std::uint32_t receiverBps) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  if (senderBps != receiverBps)
    for (auto& b : out) b = static_cast<std::uint8_t>((b ^ 0x5A) | 0x80);
  return out;
}

std::vector<std::uint8_t> Received(const Reply& reply, std::uint32_t receiverBitsPerSecond,
                                   char receiverParity) {
  std::vector<std::uint8_t> out(reply.bytes.begin(), reply.bytes.end());
  const LineSetting sender{reply.bitsPerSecond, reply.parity == 'E' ? 'E' : 'N'};
  const LineSetting receiver{receiverBitsPerSecond, receiverParity == 'E' ? 'E' : 'N'};
  for (auto& b : out) b = ReadAs(b, sender, receiver);
  return out;
}

Device::Device(DeviceConfig config) : config_(std::move(config)), rng_(config_.seed) {
  const auto& info = Info(config_.layout);
  const bool blankChip = config_.flash.empty();
  flash_ = std::move(config_.flash);
  flash_.resize(info.imageSize, 0xFF);
  config_.flash.clear();

  const auto* row = device::FindKind(config_.kind);
  row_ = row ? row : &kNoRow;
  side_ = row ? &SideOf(*row) : nullptr;
  applicationLine_ =
      side_ ? side_->applicationLine(config_, *row_) : LineSetting{kWaitingLoaderBps, 'N'};
  applicationBps_ = applicationLine_.bps;
  lineBps_ = applicationBps_;

  if (info.optionBase != 0) {
    // A chip fresh from the factory has all option bytes 0; a flash file brings its own.
    if (config_.optionBytes) {
      options_ = *config_.optionBytes;
    } else if (blankChip ||
               (flash_[info.optionBase] == 0xFF && flash_[info.optionBase + 1] == 0xFF)) {
      options_.fill(0);
      if (config_.protectedAtStart) options_[1] = 0x01;
    } else {
      std::copy_n(flash_.begin() + info.optionBase, 7, options_.begin());
    }
    WriteOptionsToFlash();
  }
  protection_ = config_.protectedAtStart ? 0x00 : kUnprotected;
  registers_ = config_.optionRegisters.value_or(info.optionRegisters);
  loaderVersion_ = config_.loaderVersion;
  hasModule_ = device::RowOf(config_.kind).moduleUpdate;
  if (hasModule_) module_.assign(Info(kModuleLayout).imageSize, 0xFF);
  RefreshDerived(config_.layout, flash_);

  if (config_.faults.silentAfter && config_.faults.silentAfter->count == 0) {
    mode_ = DeviceMode::Silent;
  } else if (config_.startInLoader) {
    PowerCycle();
  } else if (!side_) {
    ResetLoaderState();
    mode_ = DeviceMode::LoaderAwaitStart;
    lineBps_ = kWaitingLoaderBps;
    Note("no entry procedure for this kind: loader waits at " + std::to_string(lineBps_) +
         " bit/s");
  }
}

std::vector<Reply> Device::TakeOutput() {
  return std::exchange(output_, {});
}
std::vector<std::string> Device::TakeTrace() {
  return std::exchange(trace_, {});
}

void Device::Receive(std::span<const std::uint8_t> bytes, std::uint32_t bitsPerSecond,
                     char parity) {
  busyMs_ = 0;
  const LineSetting line{bitsPerSecond, parity == 'E' || parity == 'e' ? 'E' : 'N'};
  std::optional<std::uint8_t> stray;
  for (std::uint8_t b : bytes) {
    if (!BurstByte(b, stray)) continue;
    if (config_.faults.drop > 0 && rng_.Chance(config_.faults.drop)) continue;
    if (config_.faults.flip > 0 && rng_.Chance(config_.faults.flip))
      b ^= static_cast<std::uint8_t>(1u << (rng_.Next() % 8));
    Take(b, line);
    if (stray) Take(*stray, line);
    if (config_.faults.noise > 0 && rng_.Chance(config_.faults.noise)) Take(rng_.Byte(), line);
  }
}

void Device::LineSet(std::uint32_t bitsPerSecond, char parity) {
  entry_.line = {bitsPerSecond, parity == 'E' || parity == 'e' ? 'E' : 'N'};
  entry_.quietMs = 0;
  entry_.toolSeen = true;
}

// The entry side sees every byte in every state, which stands in for the user resetting a
// board whose loader is still running.
void Device::Take(std::uint8_t byte, LineSetting line) {
  if (mode_ == DeviceMode::Silent) return;
  entry_.quietMs = 0;
  entry_.toolSeen = true;
  if (side_ && side_->byte(*this, byte, line)) return;
  const std::uint8_t seen = ReadAs(byte, line, {lineBps_, 'N'});
  if (mode_ != DeviceMode::Application && side_ && side_->loaderByte &&
      side_->loaderByte(*this, seen))
    return;
  LoaderInput(seen);
}

void Device::LoaderInput(std::uint8_t seen) {
  switch (mode_) {
    case DeviceMode::Application:
      ApplicationByte(seen);
      break;
    case DeviceMode::LoaderAwaitStart:
      if (StartStringSeen(seen)) StartSession();
      break;
    case DeviceMode::Loader:
      // The start string begins a new session, as when the tool comes back after the user
      // was told the device must re-enter ISP mode.
      if (StartStringSeen(seen)) {
        Note("start string again: new session");
        ResetLoaderState();
        StartSession();
        return;
      }
      LoaderByte(seen);
      break;
    case DeviceMode::Silent:
      break;
  }
}

void Device::StartLoader(std::uint32_t bps, std::uint32_t delayMs, bool announce) {
  if (EnterStage(Stage::Entry)) return;
  BeginLoader(bps, delayMs, announce);
  FinishStage();
}

void Device::StartQuietLoader(std::uint32_t bps) {
  if (EnterStage(Stage::Entry)) return;
  ResetLoaderState();
  mode_ = DeviceMode::LoaderAwaitStart;
  lineBps_ = bps;
  announcing_ = false;
  FinishStage();
}

void Device::SetLoaderKey(std::uint32_t key) {
  cipher_.key = key;
  cipher_.on = true;
}

void Device::SendOn(std::vector<std::uint8_t> bytes, LineSetting line, std::uint32_t delayMs) {
  if (mode_ == DeviceMode::Silent) return;
  busyMs_ += delayMs;
  output_.push_back({std::move(bytes), line.bps, line.parity, busyMs_, false});
}

void Device::Unplug() {
  output_.push_back({{}, lineBps_, 'N', busyMs_, true});
}

LineSetting Device::PowerUpLine() const {
  return side_ ? side_->powerUpLine(*row_) : LineSetting{kWaitingLoaderBps, 'N'};
}

bool Device::StartStringSeen(std::uint8_t byte) {
  const auto& start = device::kStartString;
  startWindow_.push_back(byte);
  if (startWindow_.size() > start.size()) startWindow_.erase(startWindow_.begin());
  return std::equal(start.begin(), start.end(), startWindow_.begin(), startWindow_.end());
}

void Device::StartSession() {
  startWindow_.clear();
  if (EnterStage(Stage::Ready)) return;
  announcing_ = false;
  mode_ = DeviceMode::Loader;
  reader_ = ReaderState::Seek;
  const auto text = Info(config_.layout).readyText;
  Note("start string: ready text \"" + std::string(text) + "\"");
  Send(std::vector<std::uint8_t>(text.begin(), text.end()));
  FinishStage();
}

void Device::BeginLoader(std::uint32_t bitsPerSecond, std::uint32_t delayMs, bool announce) {
  ResetLoaderState();
  mode_ = DeviceMode::LoaderAwaitStart;
  lineBps_ = bitsPerSecond;
  Send({'?'}, delayMs);
  announcing_ = announce;
  sinceAnnounceMs_ = 0;
}

void Device::ResetLoaderState() {
  startWindow_.clear();
  reader_ = ReaderState::Seek;
  body_.clear();
  cipher_ = {};
  keyBlockHalf_ = keyBlockOk_ = false;
  flashKeys_ = 0;
  optionUnlocked_ = {};
  dataUnlocked_ = progUnlocked_ = false;
  programmed_ = false;
  ApplyPendingOptions();
}

void Device::PowerCycle() {
  busyMs_ = 0;
  // A device silent from the start is dead, not hung: switching it on again does not help.
  if (config_.faults.silentAfter && config_.faults.silentAfter->count == 0) return;
  silentPending_ = false;
  const std::uint32_t bps = PowerUpLine().bps;
  mode_ = DeviceMode::Application;  // leaves Silent
  entry_ = EntryState{.line = entry_.line};
  Note("power cycle: loader announces at " + std::to_string(bps) + " bit/s");
  if (EnterStage(Stage::Entry)) return;
  BeginLoader(bps, 0, true);
  FinishStage();
}

// The person switches the device off and on once the tool has waited quietly for a moment
// at the speed where the loader announces itself after power-up.
void Device::PersonWatch(std::uint32_t ms) {
  if (mode_ != DeviceMode::Application) return;
  entry_.quietMs += ms;
  if (!config_.person || !side_ || !entry_.toolSeen || entry_.quietMs < kPersonDelayMs) return;
  if (entry_.line != PowerUpLine()) return;
  Note("person: power off and on");
  entry_.toolSeen = false;
  PowerCycle();
}

std::optional<std::chrono::milliseconds> Device::TimeStep() const {
  switch (mode_) {
    case DeviceMode::Application:
    case DeviceMode::LoaderAwaitStart:
      return std::chrono::milliseconds(50);
    case DeviceMode::Loader:
      return std::chrono::milliseconds(250);
    case DeviceMode::Silent:
      break;
  }
  return std::nullopt;
}

void Device::BurstClock(std::uint32_t ms) {
  const double every = config_.faults.burstEverySeconds;
  if (every <= 0) return;
  const auto next = [&] {
    const auto meanMs = static_cast<std::uint64_t>(every * 1000);
    return meanMs / 2 + rng_.Next() % (meanMs + 1);
  };
  // The first burst may come at any moment of the first interval, so that a short run can
  // meet one too.
  if (!burstClockStarted_) {
    burstClockStarted_ = true;
    toBurstMs_ = 1 + rng_.Next() % static_cast<std::uint64_t>(every * 1000 + 1);
  }
  if (ms < toBurstMs_) {
    toBurstMs_ -= ms;
    return;
  }
  burstLeft_ = 20 + static_cast<std::uint32_t>(rng_.Next() % 181);
  Note("burst of " + std::to_string(burstLeft_) + " bytes");
  toBurstMs_ = next();
}

bool Device::BurstByte(std::uint8_t& byte, std::optional<std::uint8_t>& stray) {
  stray.reset();
  if (burstLeft_ == 0) return true;
  --burstLeft_;
  switch (rng_.Next() % 4) {
    case 0:
      return false;
    case 1:
      stray = rng_.Byte();
      return true;
    default:
      byte = rng_.Byte();
      return true;
  }
}

void Device::Advance(std::uint32_t ms) {
  busyMs_ = 0;
  BurstClock(ms);
  if (mode_ == DeviceMode::Silent) return;
  if (side_ && side_->advance) side_->advance(*this, ms);
  PersonWatch(ms);
  if (!announcing_ || mode_ != DeviceMode::LoaderAwaitStart) return;
  sinceAnnounceMs_ += ms;
  if (sinceAnnounceMs_ >= kAnnounceEveryMs) {
    sinceAnnounceMs_ = 0;
    Send({'?'});
  }
}

// --- Application ----------------------------------------------------------------------------

void Device::ApplicationByte(std::uint8_t byte) {
  // A "$" always starts a line afresh.
  if (byte == '$') {
    dollarLine_ = "$";
    collectingLine_ = true;
    return;
  }
  if (!collectingLine_) return;
  dollarLine_.push_back(static_cast<char>(byte));
  if (byte == '\n') {
    collectingLine_ = false;
    DefaultsLine(dollarLine_);
  } else if (dollarLine_.size() > kMaxDollarLine) {
    collectingLine_ = false;
  }
}

void Device::DefaultsLine(const std::string& line) {
  std::string reply;
  std::uint32_t delay = 0;
  const auto& lines = device::kDefaultSettingsLines;
  if (line == lines.greeting) {
    reply = lines.greetingAnswer;
  } else if (line == lines.restore) {
    reply = lines.restored;
    delay = FlashDelay(kRestoreDefaultsMs);
  } else {
    Note("application: unknown line ignored");
    return;
  }
  if (EnterStage(Stage::Defaults)) return;
  Note("application: \"" + line.substr(0, line.size() - 2) + "\" answered");
  Send(std::vector<std::uint8_t>(reply.begin(), reply.end()), delay);
  FinishStage();
}

// --- Record reader ----------------------------------------------------------------------------

void Device::LoaderByte(std::uint8_t b) {
  switch (reader_) {
    case ReaderState::Seek:
      if (b == 0x00) reader_ = ReaderState::Zero1;
      break;
    case ReaderState::Zero1:
      reader_ = b == 0x00 ? ReaderState::Length : ReaderState::Seek;
      break;
    case ReaderState::Length:
      if (b == 0x00) break;  // a longer run of zeros before the length
      length_ = b;
      body_.clear();
      reader_ = ReaderState::Body;
      break;
    case ReaderState::Body:
      if (b == 0x00) {
        reader_ = ReaderState::BodyZero;
      } else {
        body_.push_back(b);
        if (body_.size() == length_ + 2u) reader_ = ReaderState::End0;
      }
      break;
    case ReaderState::BodyZero:
      if (b == 0x55) {
        body_.push_back(0x00);
        reader_ = body_.size() == length_ + 2u ? ReaderState::End0 : ReaderState::Body;
      } else if (b == 0x00) {
        Note("record broken by a new start marker");
        reader_ = ReaderState::Length;
      } else if (b == 0x69) {
        Note("record ended early, ignored");
        reader_ = ReaderState::Seek;
      } else {
        ResyncSeen();
      }
      break;
    case ReaderState::End0:
      if (b == 0x00) {
        reader_ = ReaderState::End1;
      } else {
        Note("record too long, ignored");
        reader_ = ReaderState::Seek;
      }
      break;
    case ReaderState::End1:
      if (b == 0x69) {
        reader_ = ReaderState::Seek;
        Record(body_, length_);
      } else if (b == 0x00) {
        Note("record without end marker, ignored");
        reader_ = ReaderState::Length;
      } else {
        ResyncSeen();
      }
      break;
  }
}

// A zero followed by anything but 0x55, 0x69 or another zero occurs in no record: the tool
// is resynchronising, and the key that follows comes in clear.
void Device::ResyncSeen() {
  if (cipher_.on || reader_ != ReaderState::Seek) Note("resync frame: cipher off");
  cipher_.on = false;
  reader_ = ReaderState::Seek;
}

void Device::Record(std::span<const std::uint8_t> raw, std::uint8_t length) {
  std::vector<std::uint8_t> plain(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) plain[i] = link::Decipher(cipher_, raw[i]);
  device::Check check = device::kRecordCheckStart;
  device::ChecksumStep(check, length);
  for (std::size_t i = 0; i < length; ++i) device::ChecksumStep(check, plain[i]);
  if (check.a != plain[length] || check.b != plain[length + 1]) {
    Note("record with a bad check ignored");
    return;
  }
  Command(std::span(plain).first(length));
}

// --- Commands ---------------------------------------------------------------------------------

namespace {

// The loader versions that know a register command: the register commands changed with 2.00.
enum class Loaders : std::uint8_t { All, From200, Before200 };

bool KnownTo(Loaders loaders, bool newRegisters) {
  return loaders == Loaders::All || (loaders == Loaders::From200) == newRegisters;
}

// The classic loaders' identity read: a page check of the identity area.
bool IsIdentityRead(const device::LayoutInfo& info, std::span<const std::uint8_t> args) {
  return info.classic && Equal(args, kIdentityReadArgs);
}

// What tells apart the commands that share a handler.
struct CommandVariant {
  std::uint8_t index = 0;     // the register a fix restores; which of the two option unlocks
  std::uint8_t argument = 0;  // the argument byte an option unlock expects
  Loaders loaders = Loaders::All;
};

// The table has one row per loader command: each row's code is one, and none is missing. A
// template, as the rows' type is the device's own.
template <typename Row, std::size_t N>
constexpr bool OneRowPerCommand(const Row (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    // Codes compared, not a found row's address: that comparison is no constant expression
    // under every compiler setting.
    bool known = false;
    for (const auto& command : device::kLoaderCommands)
      known = known || command.code == rows[i].code;
    if (!known) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (rows[j].code == rows[i].code) return false;
  }
  return N == std::size(device::kLoaderCommands);
}

}  // namespace

// A record as its handler sees it: the command, its arguments and the facts about this loader
// that the dialects turn on.
struct Device::CommandContext {
  const CommandRow& row;
  std::uint8_t code;
  std::span<const std::uint8_t> args;
  const device::LayoutInfo& info;
  std::string version;  // VersionDigits()
  // An ISP module whose loader is too old to take the program takes only new module firmware:
  // while it is old, erase, blank check, page records and page checks reach the module,
  // whatever the layout of the program (it may be the module's own).
  bool moduleAddress;
  bool optionBytes;
  bool optionRegisters;
  bool newRegisters;  // the register commands of the loaders from 2.00
};

// A loader command: the stage it is counted under and the handler that answers it; whether it
// is acknowledged comes from the loader's own command table. Where a record of the command
// belongs to another stage, `stageOf` names that stage.
struct Device::CommandRow {
  std::uint8_t code;
  Stage stage;
  void (Device::*handler)(const CommandContext&);
  CommandVariant variant{};
  std::optional<Stage> (Device::*stageOf)(const CommandContext&) const = nullptr;
};

const Device::CommandRow* Device::FindCommand(std::uint8_t code) {
  using L = Loaders;
  // clang-format off
  static constexpr CommandRow kCommandTable[] = {
    {kCmdKeyHandOver,        Stage::Key,     &Device::HandOverKey},
    {kCmdSpeed,              Stage::Speed,   &Device::ChangeSpeed},
    {kCmdVersion,            Stage::Version, &Device::ReportVersion},
    {kCmdKeyBlockA,          Stage::Erase,   &Device::FirstKey,           {}, &Device::KeyBlockStage},
    {kCmdKeyBlockB,          Stage::Erase,   &Device::SecondKey,          {}, &Device::KeyBlockStage},
    {kCmdFlashKey,           Stage::Erase,   &Device::TakeFlashKey},
    {kCmdOptionUnlockA,      Stage::Options, &Device::UnlockOptions,      {.index = 0, .argument = kOptionUnlockAArg}},
    {kCmdOptionUnlockB,      Stage::Options, &Device::UnlockOptions,      {.index = 1, .argument = kOptionUnlockBArg}},
    {kCmdOptionRead,         Stage::Options, &Device::ReadOptions},
    {kCmdOptionMemoryUnlock, Stage::Options, &Device::UnlockOptionMemory},
    {kCmdUnprotect,          Stage::Options, &Device::Unprotect},
    {kCmdOptionWrite,        Stage::Options, &Device::WriteOptions},
    {kCmdRegistersRead,      Stage::Options, &Device::ReadRegisters,      {.loaders = L::From200}},
    {kCmdRegistersReadOld,   Stage::Options, &Device::ReadRegisters,      {.loaders = L::Before200}},
    {kCmdRegisterFix1,       Stage::Options, &Device::FixRegister,        {.index = 0, .loaders = L::From200}},
    {kCmdRegisterFix2,       Stage::Options, &Device::FixRegister,        {.index = 1}},
    {kCmdRegisterFix3,       Stage::Options, &Device::FixRegister,        {.index = 2, .loaders = L::From200}},
    {kCmdRegisterFix1Old,    Stage::Options, &Device::FixRegister,        {.index = 0, .loaders = L::Before200}},
    {kCmdRegisterFix3Old,    Stage::Options, &Device::FixRegister,        {.index = 2, .loaders = L::Before200}},
    {kCmdTimingCount,        Stage::Timing,  &Device::SetTimingCount},
    {kCmdTimingZ,            Stage::Timing,  &Device::SetTimingZ},
    {kCmdHeader,             Stage::Header,  &Device::ReadHeader},
    {kCmdReadL,              Stage::Compare, &Device::CheckPage,          {}, &Device::PageCheckStage},
    {kCmdReadC,              Stage::Compare, &Device::CheckPage,          {}, &Device::PageCheckStage},
    {kCmdErase,              Stage::Erase,   &Device::EraseFlash},
    {kCmdBlankCheck,         Stage::Blank,   &Device::CheckBlank},
    {kCmdPage,               Stage::Program, &Device::WritePage},
    {kCmdExtra,              Stage::Program, &Device::TakeExtra},
    {kCmdVerified,           Stage::Verify,  &Device::MarkVerified},
    {kCmdRestart,            Stage::Restart, &Device::Restart},
  };
  // clang-format on
  static_assert(OneRowPerCommand(kCommandTable), "one row per loader command");
  for (const auto& row : kCommandTable)
    if (row.code == code) return &row;
  return nullptr;
}

void Device::Command(std::span<const std::uint8_t> cmd) {
  const std::uint8_t code = cmd[0];
  const CommandRow* row = FindCommand(code);
  Note("record " + Hex(cmd));
  if (!row) {
    Nak(code, "unknown command");
    return;
  }
  const auto& info = Info(config_.layout);
  std::string version = VersionDigits();
  const bool moduleAddress = hasModule_ && version < device::kModuleLoaderMin;
  const bool newRegisters = version >= "200";
  const CommandContext c{
      .row = *row,
      .code = code,
      .args = cmd.subspan(1),
      .info = info,
      .version = std::move(version),
      .moduleAddress = moduleAddress,
      .optionBytes = info.optionStage == device::OptionStage::OptionBytes,
      .optionRegisters = info.optionStage == device::OptionStage::OptionRegisters,
      .newRegisters = newRegisters,
  };
  std::optional<Stage> stage;
  if (row->stageOf) stage = (this->*row->stageOf)(c);
  if (EnterStage(stage.value_or(row->stage))) return;
  if (std::exchange(nakNow_, false) ||
      (device::FindLoaderCommand(code)->acknowledged && config_.faults.nak > 0 &&
       rng_.Chance(config_.faults.nak))) {
    Note("nak fault");
    Send({kNak});
    FinishStage();
    return;
  }
  (this->*row->handler)(c);
  FinishStage();
}

// The classic loaders' key block halves carry 8 bytes; flash and erase keys are erasing.
std::optional<Stage> Device::KeyBlockStage(const CommandContext& c) const {
  if (c.args.size() == 8) return Stage::KeyBlock;
  return std::nullopt;
}

// Page checks after programming verify; the identity read is a stage of its own.
std::optional<Stage> Device::PageCheckStage(const CommandContext& c) const {
  if (IsIdentityRead(c.info, c.args)) return Stage::Identity;
  if (programmed_) return Stage::Verify;
  return std::nullopt;
}

void Device::HandOverKey(const CommandContext& c) {
  const auto args = c.args;
  if (args.size() != 4) return Nak(c.code, "key needs 4 bytes");
  cipher_.key = static_cast<std::uint32_t>(args[0]) | (args[1] << 8) | (args[2] << 16) |
                (static_cast<std::uint32_t>(args[3]) << 24);
  cipher_.on = true;
  Note("key handed over, cipher on");
  Ack();
}

void Device::ChangeSpeed(const CommandContext& c) {
  if (c.args.size() != 2) return Nak(c.code, "speed needs 2 bytes");
  for (const auto& s : device::kSpeedSettings) {
    if (s.arg0 == c.args[0] && s.arg1 == c.args[1]) {
      Ack();  // still at the old speed
      lineBps_ = s.bitsPerSecond;
      Note("line speed now " + std::to_string(lineBps_) + " bit/s");
      return;
    }
  }
  Nak(c.code, "unknown speed setting");
}

void Device::ReportVersion(const CommandContext& c) {
  if (!c.args.empty()) return Nak(c.code, "version takes no arguments");
  if (loaderVersion_ == "old") return Send({kOldLoaderVersion.begin(), kOldLoaderVersion.end()});
  const auto& v = c.version;
  std::vector<std::uint8_t> r = {'v', static_cast<std::uint8_t>(v[0]), '.',
                                 static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2])};
  std::uint8_t sum = 0;
  for (auto b : r) sum = static_cast<std::uint8_t>(sum + b);
  r.push_back(sum);
  Send(std::move(r));
}

// The first half of a classic key block, or the first flash or erase key.
void Device::FirstKey(const CommandContext& c) {
  const auto args = c.args;
  if (c.info.classic && args.size() == 8) {
    std::uint8_t sum = 0;
    for (auto b : args) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != KeyBlockSum(config_.layout)) return Nak(c.code, "key block sum wrong");
    std::copy_n(args.begin(), keyBlock_.size(), keyBlock_.begin());
    keyBlockHalf_ = true;
    return Ack();
  }
  if (c.info.eraseKeys == device::EraseKeys::FlashKeys2854 && Equal(args, kKey1High)) {
    flashKeys_ = 1;
    return Ack();
  }
  if (c.info.eraseKeys == device::EraseKeys::Keys2860 && args.size() == 1 &&
      args[0] == kEraseKey2860A) {
    flashKeys_ = 1;
    return Ack();
  }
  flashKeys_ = 0;
  Nak(c.code, "no such key for this loader");
}

// The complement half of a classic key block, or the second flash or erase key.
void Device::SecondKey(const CommandContext& c) {
  const auto args = c.args;
  if (c.info.classic && args.size() == 8) {
    bool ok = keyBlockHalf_;
    for (std::size_t i = 0; i < 8 && ok; ++i)
      ok = args[i] == static_cast<std::uint8_t>(~keyBlock_[i]);
    keyBlockHalf_ = false;
    if (!ok) return Nak(c.code, "key block complement wrong");
    keyBlockOk_ = true;
    return Ack();
  }
  if (flashKeys_ == 1 &&
      ((c.info.eraseKeys == device::EraseKeys::FlashKeys2854 && Equal(args, kKey2High)) ||
       (c.info.eraseKeys == device::EraseKeys::Keys2860 && args.size() == 1 &&
        args[0] == kEraseKey2860B))) {
    flashKeys_ = 2;
    return Ack();
  }
  flashKeys_ = 0;
  Nak(c.code, "second key without the first, or wrong");
}

void Device::TakeFlashKey(const CommandContext& c) {
  if (c.info.eraseKeys == device::EraseKeys::FlashKeysCC) {
    if (Equal(c.args, kKey1Low)) {
      flashKeys_ = 1;
      return Ack();
    }
    if (flashKeys_ == 1 && Equal(c.args, kKey2Low)) {
      flashKeys_ = 2;
      return Ack();
    }
  }
  flashKeys_ = 0;
  Nak(c.code, "flash key wrong or out of order");
}

void Device::UnlockOptions(const CommandContext& c) {
  if (!HasW78Options(c.info) || c.args.size() != 1 || c.args[0] != c.row.variant.argument)
    return Nak(c.code, "not an option unlock of this loader");
  optionUnlocked_[c.row.variant.index] = true;
  Ack();
}

void Device::ReadOptions(const CommandContext& c) {
  if (!c.args.empty()) return Nak(c.code, "option read takes no arguments");
  if (HasW78Options(c.info)) {
    if (!optionUnlocked_[0] || !optionUnlocked_[1]) return Nak(c.code, "option registers locked");
    return Send({kW78OptionRegisters.begin(), kW78OptionRegisters.end()});
  }
  if (c.optionBytes) {
    std::vector<std::uint8_t> r = {protection_};
    for (auto o : options_) {
      r.push_back(o);
      r.push_back(static_cast<std::uint8_t>(~o));
    }
    const auto check = device::RunningCheck(r);
    r.push_back(check.a);
    r.push_back(check.b);
    return Send(std::move(r));
  }
  Nak(c.code, "no option registers");
}

void Device::UnlockOptionMemory(const CommandContext& c) {
  if (!c.optionBytes) return Nak(c.code, "no unlock registers");
  if (Equal(c.args, kDataUnlock)) {
    dataUnlocked_ = true;
    return Ack();
  }
  if (Equal(c.args, kProgUnlock)) {
    progUnlocked_ = true;
    return Ack();
  }
  Nak(c.code, "wrong unlock sequence");
}

void Device::Unprotect(const CommandContext& c) {
  if (!c.optionBytes || c.args.size() != 1 || c.args[0] != kUnprotected)
    return Nak(c.code, "not an unprotect");
  if (!dataUnlocked_ || !progUnlocked_) return Nak(c.code, "memory not unlocked");
  protection_ = kUnprotected;
  Note("readout protection removed");
  Ack();
}

void Device::WriteOptions(const CommandContext& c) {
  const auto args = c.args;
  if (!c.optionBytes || args.size() != 14) return Nak(c.code, "option write needs 7 pairs");
  if (!dataUnlocked_ || !progUnlocked_) return Nak(c.code, "memory not unlocked");
  if (protection_ != kUnprotected) return Nak(c.code, "readout protection set");
  std::array<std::uint8_t, 7> values{};
  for (std::size_t k = 0; k < 7; ++k) {
    if (args[2 * k + 1] != static_cast<std::uint8_t>(~args[2 * k]))
      return Nak(c.code, "option pair without its complement");
    values[k] = args[2 * k];
  }
  // Lowering the first option byte takes effect only after the chip has been reset.
  if (values[0] >= options_[0]) {
    options_ = values;
    WriteOptionsToFlash();
    Note("option bytes written");
  } else {
    pendingOptions_ = values;
    Note("option bytes written, in force after a reset");
  }
  Ack(FlashDelay(kOptionWriteMs));
}

// The loaders from 2.00 report all three registers; the older ones the first and the third.
void Device::ReadRegisters(const CommandContext& c) {
  const Loaders loaders = c.row.variant.loaders;
  if (!c.optionRegisters || !c.args.empty() || !KnownTo(loaders, c.newRegisters))
    return Nak(c.code, "not a register read of this loader");
  if (loaders == Loaders::From200) return Send({registers_.begin(), registers_.end()});
  Send({registers_[0], registers_[2]});
}

void Device::FixRegister(const CommandContext& c) {
  if (!c.optionRegisters || !c.args.empty() || !KnownTo(c.row.variant.loaders, c.newRegisters))
    return Nak(c.code, "not a register write of this loader");
  if (flashKeys_ != 2) return Nak(c.code, "flash keys missing");
  const std::size_t i = c.row.variant.index;
  registers_[i] = c.info.optionRegisters[i];
  Ack(FlashDelay(kOptionWriteMs));
}

void Device::SetTimingCount(const CommandContext& c) {
  const bool counted = c.info.timing == device::TimingCommand::Count8A;
  if (!counted && c.moduleAddress && c.args.size() == 2)
    return Ack();  // the module's own dialect is timed this way
  if (!counted || c.args.size() != 2) return Nak(c.code, "not a timing command of this loader");
  Ack();
}

void Device::SetTimingZ(const CommandContext& c) {
  if (c.info.timing != device::TimingCommand::Z08 || c.args.size() != 1 || c.args[0] != kTimingZArg)
    return Nak(c.code, "not a timing command of this loader");
  Ack();
}

void Device::ReadHeader(const CommandContext& c) {
  if (!c.args.empty()) return Nak(c.code, "header read takes no arguments");
  const std::uint32_t at = DeviceHeaderOffset(config_.layout);
  std::vector<std::uint8_t> r(flash_.begin() + at, flash_.begin() + at + 64);
  std::uint8_t sum = 13;
  for (auto b : r) sum = static_cast<std::uint8_t>(sum + b);
  r.push_back(sum);
  Send(std::move(r));
}

// A page check, or the classic loaders' identity read.
void Device::CheckPage(const CommandContext& c) {
  const bool identity = IsIdentityRead(c.info, c.args);
  const bool toModule = c.moduleAddress && !identity;  // the identity is the program's
  const auto layout = toModule ? kModuleLayout : config_.layout;
  const auto& mem = toModule ? module_ : flash_;
  std::span<const std::uint8_t> bytes;
  if (identity) {
    bytes = std::span(mem).last(128);  // the identity area
  } else {
    const auto page = PageOf(layout, c.args);
    if (!page) return Nak(c.code, "no page at this address");
    bytes = PageBytes(mem, *page);
  }
  if (Info(layout).check == device::PageCheck::Running) {
    const auto check = device::RunningCheck(bytes);
    return Send({check.a, check.b, static_cast<std::uint8_t>(~check.a),
                 static_cast<std::uint8_t>(~check.b)},
                FlashDelay(kPageCheckMs));
  }
  const std::uint32_t crc = TablePageCheck(bytes);
  Send({static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
        static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)},
       FlashDelay(kPageCheckMs));
}

void Device::EraseFlash(const CommandContext& c) {
  if (!c.args.empty()) return Nak(c.code, "erase takes no arguments");
  if (c.moduleAddress) {
    std::fill(module_.begin(), module_.end(), 0xFF);
    Note("module flash erased");
    return Ack(FlashDelay(Info(kModuleLayout).longTimeoutMs / 4));
  }
  if (!WriteAllowed(c.code)) return;
  const auto& info = c.info;
  std::fill(flash_.begin() + info.firstPage * kPageSize, flash_.begin() + info.pages * kPageSize,
            0xFF);
  RefreshDerived(config_.layout, flash_);
  Note("flash erased");
  Ack(FlashDelay(std::min<std::uint32_t>(info.longTimeoutMs / 4, 4000)));
}

void Device::CheckBlank(const CommandContext& c) {
  if (!c.args.empty()) return Nak(c.code, "blank check takes no arguments");
  const auto& info = Info(c.moduleAddress ? kModuleLayout : config_.layout);
  const auto& flash = c.moduleAddress ? module_ : flash_;
  // One "." per examined unit; the tool advances its bar by the layout's step per dot
  // up to 8192.
  const std::uint32_t units = (8192 + info.blankCheckStep - 1) / info.blankCheckStep;
  const std::uint32_t pages = info.pages - info.firstPage;
  const std::uint32_t unitMs = FlashDelay(std::max<std::uint32_t>(1, (100 + pages / 4) / units));
  for (std::uint32_t u = 0; u < units; ++u) {
    const std::uint32_t from = (info.firstPage + u * pages / units) * kPageSize;
    const std::uint32_t to = (info.firstPage + (u + 1) * pages / units) * kPageSize;
    if (!std::all_of(flash.begin() + from, flash.begin() + to,
                     [](std::uint8_t b) { return b == 0xFF; })) {
      Note("blank check failed");
      return Send({kNak}, unitMs);
    }
    Send({kBlankDot}, unitMs);
  }
  Send({kAck});
}

void Device::WritePage(const CommandContext& c) {
  const auto layout = c.moduleAddress ? kModuleLayout : config_.layout;
  const auto& target = Info(layout);
  auto& mem = c.moduleAddress ? module_ : flash_;
  if (c.args.size() != target.addressBytes + kPageSize) return Nak(c.code, "page record length");
  const auto page = PageOf(layout, c.args.first(target.addressBytes));
  if (!page || *page < target.firstPage) return Nak(c.code, "no writable page at this address");
  if (!c.moduleAddress && !WriteAllowed(c.code)) return;
  const auto data = c.args.subspan(target.addressBytes);
  auto* dst = mem.data() + *page * kPageSize;
  // Programming only clears bits; an unerased page keeps its zeros.
  for (std::size_t i = 0; i < kPageSize; ++i) dst[i] &= data[i];
  ++pageWrites_;
  if (const auto& corrupt = config_.faults.corruptAt; corrupt && corrupt->count == pageWrites_) {
    // A weak cell: one bit of a byte this record programs comes out wrong.
    std::vector<std::size_t> programmedBytes;
    for (std::size_t i = 0; i < kPageSize; ++i)
      if (data[i] != 0xFF) programmedBytes.push_back(i);
    const std::size_t at = programmedBytes.empty()
                               ? rng_.Next() % kPageSize
                               : programmedBytes[rng_.Next() % programmedBytes.size()];
    dst[at] ^= static_cast<std::uint8_t>(1u << (rng_.Next() % 8));
    Note("corrupt fault: page " + std::to_string(*page) + " byte " + std::to_string(at));
  }
  programmed_ = true;
  if (c.moduleAddress)
    moduleWritten_ = true;
  else
    RefreshDerived(layout, mem, *page);
  Ack(FlashDelay(kPageWriteMs));
}

void Device::TakeExtra(const CommandContext& c) {
  if (c.args.size() != 1) return Nak(c.code, "needs one argument");
  Ack();
}

void Device::MarkVerified(const CommandContext& c) {
  if (!c.optionBytes || !c.args.empty()) return Nak(c.code, "not a command of this loader");
  Ack();
}

void Device::Restart(const CommandContext& c) {
  if (!c.args.empty()) return Nak(c.code, "restart takes no arguments");
  Ack();
  ++restarts_;
  if (moduleWritten_) {
    // New module firmware: the ISP module restarts into its loader, which now reports
    // the version of that firmware, and announces itself as after a power cycle.
    moduleWritten_ = false;
    firmware::ProgramIdentity id;
    std::uint8_t language = 0;
    ParseProgramHeader(std::span(module_).last(64), id, language);
    if (id.form == firmware::IdentityForm::ByHeader) loaderVersion_ = id.text.substr(0, 4);
    Note("module firmware in force, loader version " + loaderVersion_);
    BeginLoader(PowerUpLine().bps, kLoaderStartMs, true);
    return;
  }
  ResetLoaderState();
  mode_ = DeviceMode::Application;
  lineBps_ = applicationBps_;
  Note("restart: application runs at " + std::to_string(lineBps_) + " bit/s");
}

// --- Helpers ----------------------------------------------------------------------------------

std::string Device::VersionDigits() const {
  const auto& v = loaderVersion_;
  if (v.size() == 4 && v[1] == '.') return std::string{v[0], v[2], v[3]};
  return "000";
}

bool Device::WriteAllowed(std::uint8_t code) {
  const auto& info = Info(config_.layout);
  const std::string version = VersionDigits();
  if (info.classic && loaderVersion_ != "old" && version >= "103" && !keyBlockOk_) {
    Nak(code, "key block missing");
    return false;
  }
  if (info.eraseKeys != device::EraseKeys::None && flashKeys_ != 2) {
    Nak(code, "flash keys missing");
    return false;
  }
  if (info.optionStage == device::OptionStage::OptionBytes) {
    if (!dataUnlocked_ || !progUnlocked_) {
      Nak(code, "memory not unlocked");
      return false;
    }
    if (protection_ != kUnprotected) {
      Nak(code, "readout protection set");
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> Device::PageOf(device::ImageLayout layout,
                                            std::span<const std::uint8_t> addressBytes) const {
  const auto& info = Info(layout);
  if (addressBytes.size() != info.addressBytes) return std::nullopt;
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < addressBytes.size(); ++i) {
    const std::size_t shift =
        info.addressOrder == device::AddressOrder::LowFirst ? i : addressBytes.size() - 1 - i;
    address |= static_cast<std::uint32_t>(addressBytes[i]) << (8 * shift);
  }
  if (address % kPageSize != 0) return std::nullopt;
  // Most plans are linear; Image21840's data-memory pages are found by the search below.
  if (address >= info.pageBase) {
    const std::uint32_t p = (address - info.pageBase) / kPageSize;
    if (p < info.pages && device::PageAddress(layout, p) == address) return p;
  }
  for (std::uint32_t p = 0; p < info.pages; ++p)
    if (device::PageAddress(layout, p) == address) return p;
  return std::nullopt;
}

// The flash file shows the device as an image: the check table and the header behind the
// code are what the loader reports for the pages, so an updated device equals its image.
void Device::RefreshDerived(device::ImageLayout layout, std::vector<std::uint8_t>& mem,
                            std::optional<std::uint32_t> page) {
  const auto& info = Info(layout);
  if (page)
    firmware::WritePageCheck(layout, mem, *page);
  else
    firmware::WriteCheckTable(layout, mem);
  const std::uint32_t copy = DeviceHeaderOffset(layout);
  if (copy != info.headerOffset)
    std::copy_n(mem.begin() + copy, device::kHeaderSize, mem.begin() + info.headerOffset);
}

void Device::ApplyPendingOptions() {
  if (!pendingOptions_) return;
  options_ = *pendingOptions_;
  pendingOptions_.reset();
  WriteOptionsToFlash();
  Note("pending option bytes in force");
}

void Device::WriteOptionsToFlash() {
  const auto base = Info(config_.layout).optionBase;
  if (base != 0) std::copy(options_.begin(), options_.end(), flash_.begin() + base);
}

void Device::Send(std::vector<std::uint8_t> bytes, std::uint32_t delayMs) {
  if (mode_ == DeviceMode::Silent) return;
  const auto& f = config_.faults;
  if (f.drop > 0 || f.flip > 0 || f.noise > 0 || burstLeft_ > 0) {
    std::vector<std::uint8_t> out;
    std::optional<std::uint8_t> stray;
    for (std::uint8_t b : bytes) {
      if (!BurstByte(b, stray)) continue;
      if (f.drop > 0 && rng_.Chance(f.drop)) continue;
      if (f.flip > 0 && rng_.Chance(f.flip))
        b ^= static_cast<std::uint8_t>(1u << (rng_.Next() % 8));
      out.push_back(b);
      if (stray) out.push_back(*stray);
      if (f.noise > 0 && rng_.Chance(f.noise)) out.push_back(rng_.Byte());
    }
    bytes = std::move(out);
  }
  if (mode_ != DeviceMode::Application && side_ && side_->loaderReply)
    side_->loaderReply(*this, bytes);
  // Time the device itself needs before it answers (flash work, loader start), for the trace.
  if (delayMs > 0 && config_.wireTiming) Note("busy " + std::to_string(delayMs) + " ms");
  busyMs_ += delayMs;
  output_.push_back({std::move(bytes), lineBps_, 'N', busyMs_, false});
}

void Device::Nak(std::uint8_t code, const std::string& why) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", code);
  Note(std::string("refused ") + buf + ": " + why);
  Send({kNak});
}

bool Device::EnterStage(Stage stage) {
  const auto n = ++stageCounts_[static_cast<std::size_t>(stage)];
  // Where each stage begins, for the trace's readers (the wire-efficiency benchmark).
  if (tracedStage_ != stage) Note("stage " + std::string(StageName(stage)));
  tracedStage_ = stage;
  const auto& f = config_.faults;
  if (f.unplugAt && !unplugDone_ && f.unplugAt->stage == stage && f.unplugAt->count == n) {
    unplugDone_ = true;
    Note("unplug fault at " + std::string(StageName(stage)));
    output_.push_back({{}, lineBps_, 'N', busyMs_, true});
    return true;
  }
  if (f.nakAt && f.nakAt->stage == stage && f.nakAt->count == n) nakNow_ = true;
  if (f.silentAfter && f.silentAfter->stage == stage && f.silentAfter->count == n)
    silentPending_ = true;
  return false;
}

void Device::FinishStage() {
  if (!silentPending_) return;
  silentPending_ = false;
  mode_ = DeviceMode::Silent;
  announcing_ = false;
  Note("silent fault: the device answers nothing more");
}

}  // namespace isp::tools::sim
