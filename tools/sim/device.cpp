#include "tools/sim/device.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "components/serial_port.h"
#include "firmware/identity.h"
#include "firmware/page_check.h"
#include "firmware/sample_image.h"
#include "link/device_constants.h"
#include "link/entry_table.h"

namespace isp::tools::sim {

using firmware::DeviceHeaderOffset;
using firmware::Info;
using firmware::kPageSize;
using firmware::PageBytes;
using firmware::TablePageCheck;

namespace {

// The application needs a moment to hand over to its loader before the "?" leaves; an
// immediate mark would fall into the tool's drain after the entry string.
constexpr std::uint32_t kLoaderStartMs = 30;
// Loaders entered in pause mode answer at 19200 bit/s after the tool has switched to it.
constexpr std::uint32_t kPauseModeLoaderBps = 19200;
constexpr std::uint32_t kPauseModeStartMs = 120;
constexpr std::uint32_t kAnnounceEveryMs = 250;
constexpr std::uint32_t kDefaultScanBps = 19200;
// Plausible operation times with wire timing.
constexpr std::uint32_t kPageWriteMs = 3;
constexpr std::uint32_t kPageCheckMs = 1;
constexpr std::uint32_t kOptionWriteMs = 20;
constexpr std::uint32_t kRestoreDefaultsMs = 300;
constexpr std::size_t kMaxDollarLine = 64;
// A kind whose entry procedure is not carried yet is met with its loader already waiting at
// the speed the tool opens the port with, as if the user had started it by hand.
constexpr std::uint32_t kWaitingLoaderBps = 115200;
// GSM modules whose ISP module carries its own firmware; the tool updates it with the
// Image8000 dialect before the program when the loader is older than 1.09.
constexpr std::uint8_t kModuleKinds[] = {40, 42};
constexpr auto kModuleLayout = firmware::ImageLayout::Image8000;

// The W78E-family loaders report these option registers to 0x35.
constexpr std::array<std::uint8_t, 3> kW78OptionRegisters = {0x05, 0xAE, 0x82};
// Unlock sequences of the STM8S data memory and program memory (register, value pairs).
constexpr std::array<std::uint8_t, 6> kDataUnlock = {0x50, 0x64, 0xAE, 0x50, 0x64, 0x56};
constexpr std::array<std::uint8_t, 6> kProgUnlock = {0x50, 0x62, 0x56, 0x50, 0x62, 0xAE};
// The two flash key words as the 0x28 / 0x54 and the 0xCC commands carry them.
constexpr std::array<std::uint8_t, 4> kKey1High = {0x45, 0x67, 0x01, 0x23};
constexpr std::array<std::uint8_t, 4> kKey2High = {0xCD, 0xEF, 0x89, 0xAB};
constexpr std::array<std::uint8_t, 4> kKey1Low = {0x23, 0x01, 0x67, 0x45};
constexpr std::array<std::uint8_t, 4> kKey2Low = {0xAB, 0x89, 0xEF, 0xCD};

template <std::size_t N>
bool Equal(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& want) {
  return bytes.size() == N && std::equal(want.begin(), want.end(), bytes.begin());
}

std::string Hex(std::span<const std::uint8_t> bytes, std::size_t max = 12) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  if (bytes.size() > max) out += " ...";
  return out;
}

// The W78E-family layouts are the ones whose loaders are timed by 0x5A 0x08.
bool HasW78Options(const firmware::LayoutInfo& info) {
  return info.timing == firmware::TimingCommand::Z08;
}

std::uint8_t KeyBlockSum(firmware::ImageLayout layout) {
  return layout == firmware::ImageLayout::Image10000 ? device::kKeyBlockSum10000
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

std::vector<std::uint8_t> Received(const Reply& reply, std::uint32_t receiverBitsPerSecond) {
  return Garble(reply.bytes, reply.bitsPerSecond, receiverBitsPerSecond);
}

Device::Device(DeviceConfig config) : config_(std::move(config)), rng_(config_.seed) {
  const auto& info = Info(config_.layout);
  const bool blankChip = config_.flash.empty();
  flash_ = std::move(config_.flash);
  flash_.resize(info.imageSize, 0xFF);
  config_.flash.clear();

  const auto* row = link::FindEntry(config_.kind);
  applicationBps_ = config_.applicationBitsPerSecond;
  if (applicationBps_ == 0) {
    applicationBps_ = row && row->procedure == link::EntryProcedure::SingleString
                          ? components::BitsPerSecond(row->code)
                          : kDefaultScanBps;
  }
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
  protection_ = config_.protectedAtStart ? 0x00 : 0xAA;
  registers_ = config_.optionRegisters.value_or(info.optionRegisters);
  loaderVersion_ = config_.loaderVersion;
  hasModule_ = std::find(std::begin(kModuleKinds), std::end(kModuleKinds), config_.kind) !=
               std::end(kModuleKinds);
  if (hasModule_) module_.assign(Info(kModuleLayout).imageSize, 0xFF);
  RefreshDerived(config_.layout, flash_);

  if (config_.faults.silentAfter && config_.faults.silentAfter->count == 0) {
    mode_ = DeviceMode::Silent;
  } else if (config_.startInLoader) {
    PowerCycle();
  } else if (!row) {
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
  for (std::uint8_t b : bytes) {
    if (config_.faults.drop > 0 && rng_.Chance(config_.faults.drop)) continue;
    if (config_.faults.flip > 0 && rng_.Chance(config_.faults.flip))
      b ^= static_cast<std::uint8_t>(1u << (rng_.Next() % 8));
    Take(b, bitsPerSecond);
    if (config_.faults.noise > 0 && rng_.Chance(config_.faults.noise))
      Take(rng_.Byte(), bitsPerSecond);
  }
}

void Device::Take(std::uint8_t byte, std::uint32_t bitsPerSecond) {
  if (mode_ == DeviceMode::Silent) return;
  if (EntryDetected(byte, bitsPerSecond == applicationBps_)) return;
  const std::uint8_t seen =
      bitsPerSecond == lineBps_ ? byte : Garble(std::span(&byte, 1), bitsPerSecond, lineBps_)[0];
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

// The kind's entry: wake-up pattern, entry string (and the kind byte where the kind sends
// it), then the speed pair, or the pause byte in pause mode. It is watched in every state,
// which stands in for the user resetting a board whose loader is still running.
bool Device::EntryDetected(std::uint8_t byte, bool atEntrySpeed) {
  const auto* row = link::FindEntry(config_.kind);
  if (!row) return false;
  const auto text = device::EntryStringOf(config_.kind);
  std::vector<std::uint8_t> want(device::kWakePattern.begin(), device::kWakePattern.end());
  want.insert(want.end(), text.begin(), text.end());
  if (row->appendKindByte) want.push_back(config_.kind);
  const std::size_t trail = row->pauseMode ? 1 : 2;

  // A byte at the wrong speed is garbage to the application's UART.
  entryWindow_.push_back(atEntrySpeed ? byte : 0x80);
  if (entryWindow_.size() > want.size() + trail) entryWindow_.erase(entryWindow_.begin());
  if (entryWindow_.size() != want.size() + trail ||
      !std::equal(want.begin(), want.end(), entryWindow_.begin()))
    return false;

  const std::span<const std::uint8_t> tail(entryWindow_.data() + want.size(), trail);
  Note("entry string of kind " + std::to_string(config_.kind) + " at " +
       std::to_string(applicationBps_) + " bit/s, " +
       (row->pauseMode ? "pause byte " : "speed pair ") + Hex(tail));
  const bool pause = row->pauseMode;
  const bool pauseByte = pause && tail[0] != 0;
  entryWindow_.clear();
  if (EnterStage(Stage::Entry)) return true;
  StartLoader(pause ? kPauseModeLoaderBps : applicationBps_,
              pauseByte ? kPauseModeStartMs : kLoaderStartMs, false);
  FinishStage();
  return true;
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

void Device::StartLoader(std::uint32_t bitsPerSecond, std::uint32_t delayMs, bool announce) {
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
  optionUnlock38_ = optionUnlock36_ = false;
  dataUnlocked_ = progUnlocked_ = false;
  programmed_ = false;
  ApplyPendingOptions();
}

void Device::PowerCycle() {
  busyMs_ = 0;
  // A device silent from the start is dead, not hung: switching it on again does not help.
  if (config_.faults.silentAfter && config_.faults.silentAfter->count == 0) return;
  silentPending_ = false;
  const auto* row = link::FindEntry(config_.kind);
  const std::uint32_t bps = row ? components::BitsPerSecond(row->restartCode) : kWaitingLoaderBps;
  mode_ = DeviceMode::Application;  // leaves Silent
  Note("power cycle: loader announces at " + std::to_string(bps) + " bit/s");
  if (EnterStage(Stage::Entry)) return;
  StartLoader(bps, 0, true);
  FinishStage();
}

void Device::Advance(std::uint32_t ms) {
  busyMs_ = 0;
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
  if (line == "$029D\r\n") {
    reply = "$8295\r\n";
  } else if (line == "$0FFF009D\r\n") {
    reply = "$8F00\r\n";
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
  link::Check check = link::kRecordCheckStart;
  link::ChecksumStep(check, length);
  for (std::size_t i = 0; i < length; ++i) link::ChecksumStep(check, plain[i]);
  if (check.a != plain[length] || check.b != plain[length + 1]) {
    Note("record with a bad check ignored");
    return;
  }
  Command(std::span(plain).first(length));
}

// --- Commands ---------------------------------------------------------------------------------

namespace {

struct CommandRow {
  std::uint8_t code;
  Stage stage;
  bool acknowledged;  // answered "+" (so a nak fault may answer "-")
};

// clang-format off
constexpr CommandRow kCommandTable[] = {
  {0xC4, Stage::Key, true},      {0x3A, Stage::Speed, true},    {0x59, Stage::Version, false},
  {0x28, Stage::Erase, true},    {0x54, Stage::Erase, true},    {0xCC, Stage::Erase, true},
  {0x38, Stage::Options, true},  {0x36, Stage::Options, true},  {0x35, Stage::Options, false},
  {0x31, Stage::Options, true},  {0x34, Stage::Options, true},  {0x33, Stage::Options, true},
  {0xA0, Stage::Options, false}, {0xB1, Stage::Options, false}, {0xA1, Stage::Options, true},
  {0xA2, Stage::Options, true},  {0xA3, Stage::Options, true},  {0xB2, Stage::Options, true},
  {0xB3, Stage::Options, true},  {0x8A, Stage::Timing, true},   {0x5A, Stage::Timing, true},
  {0x57, Stage::Header, false},  {0x4C, Stage::Compare, false}, {0x43, Stage::Compare, false},
  {0x6B, Stage::Erase, true},    {0x95, Stage::Blank, false},   {0x23, Stage::Program, true},
  {0x1D, Stage::Program, true},  {0x32, Stage::Verify, true},   {0xF4, Stage::Restart, true},
};
// clang-format on

}  // namespace

void Device::Command(std::span<const std::uint8_t> cmd) {
  const auto& info = Info(config_.layout);
  const std::uint8_t code = cmd[0];
  const CommandRow* row = nullptr;
  for (const auto& r : kCommandTable)
    if (r.code == code) row = &r;
  Note("record " + Hex(cmd));
  if (!row) {
    Nak(code, "unknown command");
    return;
  }
  Stage stage = row->stage;
  if (code == 0x28 || code == 0x54) stage = cmd.size() == 9 ? Stage::KeyBlock : Stage::Erase;
  if (code == 0x4C || code == 0x43) {
    if (programmed_) stage = Stage::Verify;
    if (info.classic && cmd.size() == 3 && cmd[1] == 0x80 && cmd[2] == 0xFF)
      stage = Stage::Identity;
  }
  if (EnterStage(stage)) return;
  if (std::exchange(nakNow_, false) ||
      (row->acknowledged && config_.faults.nak > 0 && rng_.Chance(config_.faults.nak))) {
    Note("nak fault");
    Send({'-'});
    FinishStage();
    return;
  }
  Execute(cmd);
  FinishStage();
}

void Device::Execute(std::span<const std::uint8_t> cmd) {
  const auto& info = Info(config_.layout);
  const std::uint8_t code = cmd[0];
  const auto args = cmd.subspan(1);
  const std::string version = VersionDigits();
  // Page records and page checks name their memory by the length of the address.
  const bool moduleAddress =
      hasModule_ && args.size() >= 2 && Info(kModuleLayout).addressBytes != info.addressBytes &&
      (code == 0x23 ? args.size() == Info(kModuleLayout).addressBytes + kPageSize
                    : args.size() == Info(kModuleLayout).addressBytes);
  const bool optionBytes = info.optionStage == firmware::OptionStage::OptionBytes;
  const bool optionRegisters = info.optionStage == firmware::OptionStage::OptionRegisters;
  const bool newRegisters = version >= "200";

  switch (code) {
    case 0xC4:
      if (args.size() != 4) return Nak(code, "key needs 4 bytes");
      cipher_.key = static_cast<std::uint32_t>(args[0]) | (args[1] << 8) | (args[2] << 16) |
                    (static_cast<std::uint32_t>(args[3]) << 24);
      cipher_.on = true;
      Note("key handed over, cipher on");
      return Ack();

    case 0x3A: {
      if (args.size() != 2) return Nak(code, "speed needs 2 bytes");
      for (const auto& s : device::kSpeedSettings) {
        if (s.arg0 == args[0] && s.arg1 == args[1]) {
          Ack();  // still at the old speed
          lineBps_ = s.bitsPerSecond;
          Note("line speed now " + std::to_string(lineBps_) + " bit/s");
          return;
        }
      }
      return Nak(code, "unknown speed setting");
    }

    case 0x59: {
      if (!args.empty()) return Nak(code, "version takes no arguments");
      if (loaderVersion_ == "old") return Send({'1', '0', '3', 0x94});
      std::vector<std::uint8_t> r = {'v', static_cast<std::uint8_t>(version[0]), '.',
                                     static_cast<std::uint8_t>(version[1]),
                                     static_cast<std::uint8_t>(version[2])};
      std::uint8_t sum = 0;
      for (auto b : r) sum = static_cast<std::uint8_t>(sum + b);
      r.push_back(sum);
      return Send(std::move(r));
    }

    case 0x28:
      if (info.classic && args.size() == 8) {
        std::uint8_t sum = 0;
        for (auto b : args) sum = static_cast<std::uint8_t>(sum + b);
        if (sum != KeyBlockSum(config_.layout)) return Nak(code, "key block sum wrong");
        std::copy_n(args.begin(), keyBlock_.size(), keyBlock_.begin());
        keyBlockHalf_ = true;
        return Ack();
      }
      if (info.eraseKeys == firmware::EraseKeys::FlashKeys2854 && Equal(args, kKey1High)) {
        flashKeys_ = 1;
        return Ack();
      }
      if (info.eraseKeys == firmware::EraseKeys::Keys2860 && args.size() == 1 && args[0] == 0x60) {
        flashKeys_ = 1;
        moduleDialect_ = false;
        return Ack();
      }
      flashKeys_ = 0;
      return Nak(code, "no such key for this loader");

    case 0x54:
      if (info.classic && args.size() == 8) {
        bool ok = keyBlockHalf_;
        for (std::size_t i = 0; i < 8 && ok; ++i)
          ok = args[i] == static_cast<std::uint8_t>(~keyBlock_[i]);
        keyBlockHalf_ = false;
        if (!ok) return Nak(code, "key block complement wrong");
        keyBlockOk_ = true;
        return Ack();
      }
      if (flashKeys_ == 1 &&
          ((info.eraseKeys == firmware::EraseKeys::FlashKeys2854 && Equal(args, kKey2High)) ||
           (info.eraseKeys == firmware::EraseKeys::Keys2860 && args.size() == 1 &&
            args[0] == 0xD0))) {
        flashKeys_ = 2;
        return Ack();
      }
      flashKeys_ = 0;
      return Nak(code, "second key without the first, or wrong");

    case 0xCC:
      if (info.eraseKeys == firmware::EraseKeys::FlashKeysCC) {
        if (Equal(args, kKey1Low)) {
          flashKeys_ = 1;
          return Ack();
        }
        if (flashKeys_ == 1 && Equal(args, kKey2Low)) {
          flashKeys_ = 2;
          return Ack();
        }
      }
      flashKeys_ = 0;
      return Nak(code, "flash key wrong or out of order");

    case 0x38:
    case 0x36:
      if (!HasW78Options(info) || args.size() != 1 || args[0] != (code == 0x38 ? 0x56 : 0xAE))
        return Nak(code, "not an option unlock of this loader");
      (code == 0x38 ? optionUnlock38_ : optionUnlock36_) = true;
      return Ack();

    case 0x35:
      if (!args.empty()) return Nak(code, "option read takes no arguments");
      if (HasW78Options(info)) {
        if (!optionUnlock38_ || !optionUnlock36_) return Nak(code, "option registers locked");
        return Send({kW78OptionRegisters.begin(), kW78OptionRegisters.end()});
      }
      if (optionBytes) {
        std::vector<std::uint8_t> r = {protection_};
        for (auto o : options_) {
          r.push_back(o);
          r.push_back(static_cast<std::uint8_t>(~o));
        }
        const auto check = link::RunningCheck(r);
        r.push_back(check.a);
        r.push_back(check.b);
        return Send(std::move(r));
      }
      return Nak(code, "no option registers");

    case 0x31:
      if (!optionBytes) return Nak(code, "no unlock registers");
      if (Equal(args, kDataUnlock)) {
        dataUnlocked_ = true;
        return Ack();
      }
      if (Equal(args, kProgUnlock)) {
        progUnlocked_ = true;
        return Ack();
      }
      return Nak(code, "wrong unlock sequence");

    case 0x34:
      if (!optionBytes || args.size() != 1 || args[0] != 0xAA) return Nak(code, "not an unprotect");
      if (!dataUnlocked_ || !progUnlocked_) return Nak(code, "memory not unlocked");
      protection_ = 0xAA;
      Note("readout protection removed");
      return Ack();

    case 0x33: {
      if (!optionBytes || args.size() != 14) return Nak(code, "option write needs 7 pairs");
      if (!dataUnlocked_ || !progUnlocked_) return Nak(code, "memory not unlocked");
      if (protection_ != 0xAA) return Nak(code, "readout protection set");
      std::array<std::uint8_t, 7> values{};
      for (std::size_t k = 0; k < 7; ++k) {
        if (args[2 * k + 1] != static_cast<std::uint8_t>(~args[2 * k]))
          return Nak(code, "option pair without its complement");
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
      return Ack(FlashDelay(kOptionWriteMs));
    }

    case 0xA0:
    case 0xB1:
      if (!optionRegisters || !args.empty() || newRegisters != (code == 0xA0))
        return Nak(code, "not a register read of this loader");
      if (code == 0xA0) return Send({registers_.begin(), registers_.end()});
      return Send({registers_[0], registers_[2]});

    case 0xA1:
    case 0xB2:
    case 0xA2:
    case 0xA3:
    case 0xB3: {
      const bool forNew = code == 0xA1 || code == 0xA3;
      const bool forOld = code == 0xB2 || code == 0xB3;
      if (!optionRegisters || !args.empty() || (forNew && !newRegisters) ||
          (forOld && newRegisters))
        return Nak(code, "not a register write of this loader");
      if (flashKeys_ != 2) return Nak(code, "flash keys missing");
      const std::size_t i = (code == 0xA1 || code == 0xB2) ? 0 : code == 0xA2 ? 1 : 2;
      registers_[i] = info.optionRegisters[i];
      return Ack(FlashDelay(kOptionWriteMs));
    }

    case 0x8A:
      if (info.timing != firmware::TimingCommand::Count8A && hasModule_ && args.size() == 2) {
        moduleDialect_ = true;  // only the module's own dialect is timed this way
        return Ack();
      }
      if (info.timing != firmware::TimingCommand::Count8A || args.size() != 2)
        return Nak(code, "not a timing command of this loader");
      return Ack();

    case 0x5A:
      if (info.timing != firmware::TimingCommand::Z08 || args.size() != 1 || args[0] != 0x08)
        return Nak(code, "not a timing command of this loader");
      return Ack();

    case 0x57: {
      if (!args.empty()) return Nak(code, "header read takes no arguments");
      const std::uint32_t at = DeviceHeaderOffset(config_.layout);
      std::vector<std::uint8_t> r(flash_.begin() + at, flash_.begin() + at + 64);
      std::uint8_t sum = 13;
      for (auto b : r) sum = static_cast<std::uint8_t>(sum + b);
      r.push_back(sum);
      return Send(std::move(r));
    }

    case 0x4C:
    case 0x43: {
      const auto layout = moduleAddress ? kModuleLayout : config_.layout;
      const auto& mem = moduleAddress ? module_ : flash_;
      std::span<const std::uint8_t> bytes;
      if (Info(layout).classic && args.size() == 2 && args[0] == 0x80 && args[1] == 0xFF) {
        bytes = std::span(mem).last(128);  // the identity area
      } else {
        const auto page = PageOf(layout, args);
        if (!page) return Nak(code, "no page at this address");
        bytes = PageBytes(mem, *page);
      }
      if (Info(layout).check == firmware::PageCheck::Running) {
        const auto c = link::RunningCheck(bytes);
        return Send({c.a, c.b, static_cast<std::uint8_t>(~c.a), static_cast<std::uint8_t>(~c.b)},
                    FlashDelay(kPageCheckMs));
      }
      const std::uint32_t crc = TablePageCheck(bytes);
      return Send({static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                   static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)},
                  FlashDelay(kPageCheckMs));
    }

    case 0x6B:
      if (!args.empty()) return Nak(code, "erase takes no arguments");
      if (moduleDialect_) {
        std::fill(module_.begin(), module_.end(), 0xFF);
        Note("module flash erased");
        return Ack(FlashDelay(Info(kModuleLayout).longTimeoutMs / 4));
      }
      if (!WriteAllowed(code)) return;
      std::fill(flash_.begin() + info.firstPage * kPageSize,
                flash_.begin() + info.pages * kPageSize, 0xFF);
      RefreshDerived(config_.layout, flash_);
      Note("flash erased");
      return Ack(FlashDelay(std::min<std::uint32_t>(info.longTimeoutMs / 4, 4000)));

    case 0x95: {
      if (!args.empty()) return Nak(code, "blank check takes no arguments");
      const auto& info = Info(moduleDialect_ ? kModuleLayout : config_.layout);
      const auto& flash = moduleDialect_ ? module_ : flash_;
      // One "." per examined unit; the tool advances its bar by the layout's step per dot
      // up to 8192.
      const std::uint32_t units = (8192 + info.blankCheckStep - 1) / info.blankCheckStep;
      const std::uint32_t pages = info.pages - info.firstPage;
      const std::uint32_t unitMs =
          FlashDelay(std::max<std::uint32_t>(1, (100 + pages / 4) / units));
      for (std::uint32_t u = 0; u < units; ++u) {
        const std::uint32_t from = (info.firstPage + u * pages / units) * kPageSize;
        const std::uint32_t to = (info.firstPage + (u + 1) * pages / units) * kPageSize;
        if (!std::all_of(flash.begin() + from, flash.begin() + to,
                         [](std::uint8_t b) { return b == 0xFF; })) {
          Note("blank check failed");
          return Send({'-'}, unitMs);
        }
        Send({'.'}, unitMs);
      }
      return Send({'+'});
    }

    case 0x23: {
      const auto layout = moduleAddress ? kModuleLayout : config_.layout;
      const auto& target = Info(layout);
      auto& mem = moduleAddress ? module_ : flash_;
      if (args.size() != target.addressBytes + kPageSize) return Nak(code, "page record length");
      const auto page = PageOf(layout, args.first(target.addressBytes));
      if (!page || *page < target.firstPage) return Nak(code, "no writable page at this address");
      if (!moduleAddress && !WriteAllowed(code)) return;
      const auto data = args.subspan(target.addressBytes);
      auto* dst = mem.data() + *page * kPageSize;
      // Programming only clears bits; an unerased page keeps its zeros.
      for (std::size_t i = 0; i < kPageSize; ++i) dst[i] &= data[i];
      ++pageWrites_;
      if (const auto& corrupt = config_.faults.corruptAt;
          corrupt && corrupt->count == pageWrites_) {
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
      if (moduleAddress)
        moduleWritten_ = true;
      else
        RefreshDerived(layout, mem, *page);
      return Ack(FlashDelay(kPageWriteMs));
    }

    case 0x1D:
      if (args.size() != 1) return Nak(code, "needs one argument");
      return Ack();

    case 0x32:
      if (!optionBytes || !args.empty()) return Nak(code, "not a command of this loader");
      return Ack();

    case 0xF4:
      if (!args.empty()) return Nak(code, "restart takes no arguments");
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
        const auto* row = link::FindEntry(config_.kind);
        StartLoader(row ? components::BitsPerSecond(row->restartCode) : lineBps_, kLoaderStartMs,
                    true);
        return;
      }
      ResetLoaderState();
      mode_ = DeviceMode::Application;
      lineBps_ = applicationBps_;
      Note("restart: application runs at " + std::to_string(lineBps_) + " bit/s");
      return;
  }
  Nak(code, "unknown command");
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
  if (info.eraseKeys != firmware::EraseKeys::None && flashKeys_ != 2) {
    Nak(code, "flash keys missing");
    return false;
  }
  if (info.optionStage == firmware::OptionStage::OptionBytes) {
    if (!dataUnlocked_ || !progUnlocked_) {
      Nak(code, "memory not unlocked");
      return false;
    }
    if (protection_ != 0xAA) {
      Nak(code, "readout protection set");
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> Device::PageOf(firmware::ImageLayout layout,
                                            std::span<const std::uint8_t> addressBytes) const {
  const auto& info = Info(layout);
  if (addressBytes.size() != info.addressBytes) return std::nullopt;
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < addressBytes.size(); ++i) {
    const std::size_t shift =
        info.addressOrder == firmware::AddressOrder::LowFirst ? i : addressBytes.size() - 1 - i;
    address |= static_cast<std::uint32_t>(addressBytes[i]) << (8 * shift);
  }
  if (address % kPageSize != 0) return std::nullopt;
  // Most plans are linear; Image21840's data-memory pages are found by the search below.
  if (address >= info.pageBase) {
    const std::uint32_t p = (address - info.pageBase) / kPageSize;
    if (p < info.pages && firmware::PageAddress(layout, p) == address) return p;
  }
  for (std::uint32_t p = 0; p < info.pages; ++p)
    if (firmware::PageAddress(layout, p) == address) return p;
  return std::nullopt;
}

// The flash file shows the device as an image: the check table and the header behind the
// code are what the loader reports for the pages, so an updated device equals its image.
void Device::RefreshDerived(firmware::ImageLayout layout, std::vector<std::uint8_t>& mem,
                            std::optional<std::uint32_t> page) {
  const auto& info = Info(layout);
  if (page)
    firmware::WritePageCheck(layout, mem, *page);
  else
    firmware::WriteCheckTable(layout, mem);
  const std::uint32_t copy = DeviceHeaderOffset(layout);
  if (copy != info.headerOffset)
    std::copy_n(mem.begin() + copy, firmware::kHeaderSize, mem.begin() + info.headerOffset);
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
  if (f.drop > 0 || f.flip > 0 || f.noise > 0) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : bytes) {
      if (f.drop > 0 && rng_.Chance(f.drop)) continue;
      if (f.flip > 0 && rng_.Chance(f.flip))
        b ^= static_cast<std::uint8_t>(1u << (rng_.Next() % 8));
      out.push_back(b);
      if (f.noise > 0 && rng_.Chance(f.noise)) out.push_back(rng_.Byte());
    }
    bytes = std::move(out);
  }
  busyMs_ += delayMs;
  output_.push_back({std::move(bytes), lineBps_, busyMs_, false});
}

void Device::Nak(std::uint8_t code, const std::string& why) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", code);
  Note(std::string("refused ") + buf + ": " + why);
  Send({'-'});
}

bool Device::EnterStage(Stage stage) {
  const auto n = ++stageCounts_[static_cast<std::size_t>(stage)];
  const auto& f = config_.faults;
  if (f.unplugAt && !unplugDone_ && f.unplugAt->stage == stage && f.unplugAt->count == n) {
    unplugDone_ = true;
    Note("unplug fault at " + std::string(StageName(stage)));
    output_.push_back({{}, lineBps_, busyMs_, true});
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
