#include "components/serial_port.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace isp::components {
namespace {

constexpr std::size_t kMaxPorts = 255;
constexpr std::uint16_t kWriteBufferSize = 1024;
// Longest single block inside a wait: the window's events and Stop are served at least this
// often.
constexpr std::chrono::milliseconds kMaxBlock{50};

// A name reads as a number when, after an optional leading "COM", it is a whole integer.
std::optional<long long> PortNumber(std::string_view name) {
  if (name.starts_with("COM")) name.remove_prefix(3);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  long long value = 0;
  const auto* end = name.data() + name.size();
  const auto [ptr, ec] = std::from_chars(name.data(), end, value);
  if (name.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool OutOfOrder(const std::string& first, const std::string& second) {
  const auto a = PortNumber(first);
  const auto b = PortNumber(second);
  if (a && b) return *b < *a;
  return first > second;
}

}  // namespace

std::vector<std::string> SortPortNames(std::vector<std::string> names) {
  // Bubble sort: the mixed numeric/string order is not a strict weak ordering, so the
  // result must come from exactly these neighbour swaps.
  for (std::size_t c = names.size(); c-- > 1;) {
    for (std::size_t i = 0; i < c; ++i) {
      if (OutOfOrder(names[i], names[i + 1])) std::swap(names[i], names[i + 1]);
    }
  }
  return names;
}

SerialPort::SerialPort(PortBackend& backend, Clock& clock, EventPump& pump)
    : backend_(backend), clock_(clock), pump_(pump) {}

void SerialPort::AMinit() {
  std::vector<std::string> names = SortPortNames(backend_.PortNames());
  if (names.size() > kMaxPorts) names.resize(kMaxPorts);
  buttons_.clear();
  buttons_.push_back({"", true});
  for (const auto& name : names) buttons_.push_back({name, true});
  SelectedPort.clear();
}

void SerialPort::Pause() {
  for (int i = 0; i < 3; ++i) {
    pump_.ProcessMessages();
    clock_.Sleep(std::chrono::milliseconds(8));
  }
  pump_.ProcessMessages();
}

void SerialPort::CheckAvail(bool all) {
  if (buttons_.empty()) buttons_.push_back({"", true});
  buttons_[0].enabled = true;
  for (std::size_t i = 1; i < buttons_.size(); ++i) {
    if (all) {
      buttons_[i].enabled = true;
      continue;
    }
    buttons_[i].enabled = RSopen(buttons_[i].name, 1, 'N');
    Pause();
    RSdone();
    Pause();
  }
  RSdone();
  Pause();
}

bool SerialPort::PortExists(const std::string& name) {
  return backend_.PortExists(name);
}

std::string_view OpenFailureText(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::None:
      return "no error";
    case OpenFailure::NoSuchDevice:
      return "no such device";
    case OpenFailure::PermissionDenied:
      return "permission denied";
    case OpenFailure::InUse:
      return "in use by another program";
    case OpenFailure::NotASerialPort:
      return "not a serial port";
    case OpenFailure::Other:
      break;
  }
  return "the system refused it";
}

bool SerialPort::RSopen(const std::string& name, std::uint16_t baudCode, char parity) {
  if (backend_.IsOpen()) RSdone();
  return backend_.Open(name, BitsPerSecond(baudCode), parity);
}

bool SerialPort::RSinit(std::uint16_t baudCode, char parity) {
  writeCount_ = 0;
  DropInput();
  opened_ = false;
  if (SelectedPort.empty()) return false;
  if (!RSopen(SelectedPort, baudCode, parity)) return false;
  opened_ = true;
  backend_.SetDtr(true);
  backend_.SetRts(true);
  baudCode_ = baudCode;
  return true;
}

void SerialPort::RSdone() {
  opened_ = false;
  DropInput();
  if (backend_.IsOpen()) backend_.Close();
}

void SerialPort::DropInput() {
  readPos_ = readEnd_ = 0;
  driverEmpty_ = false;
  lastReadEmpty_ = false;
}

void SerialPort::NoteDriverEmpty() {
  driverEmpty_ = true;
  driverEmptyAt_ = clock_.TickMs();
}

bool SerialPort::Fill() {
  if (driverEmpty_ && clock_.TickMs() == driverEmptyAt_) return false;
  readPos_ = 0;
  readEnd_ = backend_.Read(readBuffer_);
  // A read that brought bytes and left room took all there was; so did the second of two
  // reads in a row that found nothing (a drain loop asking over and over).
  const bool emptyAgain = readEnd_ == 0 && lastReadEmpty_;
  lastReadEmpty_ = readEnd_ == 0;
  if (emptyAgain || (readEnd_ > 0 && readEnd_ < readBuffer_.size())) NoteDriverEmpty();
  return readEnd_ > 0;
}

bool SerialPort::RSread(std::uint8_t& byte) {
  if (!backend_.IsOpen()) {
    DropInput();  // what a vanished port left behind belongs to no one
    return false;
  }
  if (readPos_ == readEnd_ && !Fill()) return false;
  byte = readBuffer_[readPos_++];
  return true;
}

void SerialPort::RSadd(std::span<const std::uint8_t> bytes) {
  if (!backend_.IsOpen()) return;
  for (std::uint8_t b : bytes) {
    if (writeCount_ >= kWriteBufferSize) RSflush();
    writeBuffer_[writeCount_++] = b;
  }
}

void SerialPort::RSflush() {
  if (!backend_.IsOpen() || writeCount_ == 0) return;
  backend_.Write(std::span<const std::uint8_t>(writeBuffer_.data(), writeCount_));
  writeCount_ = 0;
  // No answer can come before what was just written has left; the next wait asks the driver.
  NoteDriverEmpty();
}

void SerialPort::RSwrite(std::span<const std::uint8_t> bytes) {
  RSadd(bytes);
  RSflush();
}

void SerialPort::WaitInput(std::chrono::milliseconds limit, std::size_t wanted) {
  if (limit.count() <= 0 || readPos_ != readEnd_) return;
  if (backend_.IsOpen()) {
    if (backend_.WaitReadable(limit)) {
      driverEmpty_ = false;
      // Take what came at once: for a reply of known length, give the part still missing its
      // wire time and leave it to the next read.
      if (wanted > 1 && Fill() && readEnd_ < wanted && readEnd_ < readBuffer_.size()) {
        backend_.AwaitRest(wanted - readEnd_, limit);
        driverEmpty_ = false;
      }
    } else {
      NoteDriverEmpty();
    }
  } else {
    clock_.Sleep(limit);
  }
}

std::uint16_t SerialPort::RSclear(std::uint16_t ms) {
  const auto now16 = [this] { return static_cast<std::uint16_t>(clock_.TickMs()); };
  const std::uint16_t start = now16();
  std::uint16_t elapsed = 0;
  do {
    std::uint8_t discarded;
    if (RSread(discarded)) {
      ++bytesDrained_;
    } else {
      // Nothing waiting: block instead of spinning, never past the deadline, and no longer
      // than the user may wait for the events to be handled.
      const auto left = std::chrono::milliseconds(ms - elapsed);
      WaitInput(pump_.NeedsPumping() ? std::min(left, kMaxBlock) : left);
      pump_.ProcessMessages();
    }
    elapsed = static_cast<std::uint16_t>(now16() - start);
  } while (elapsed < ms);
  return elapsed;
}

bool SerialPort::RSgetCTS() {
  return backend_.IsOpen() && backend_.Cts();
}

void SerialPort::RSsetDTR() {
  if (backend_.IsOpen()) backend_.SetDtr(true);
}

}  // namespace isp::components
