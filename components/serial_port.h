// The serial port component: the one way the tool touches a COM port. SerialPort holds the
// port list, the selected port, the write buffer and the draining logic; the operating system
// is reached only through a PortBackend (termios on POSIX, the Win32 comm API on Windows).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/clock.h"
#include "components/user_interface.h"

namespace isp::components {

// Baud code: a divisor of 115200 (1 = 115200, 12 = 9600, 96 = 1200 bit/s).
constexpr std::uint32_t BitsPerSecond(std::uint16_t baudCode) {
  return baudCode == 0 ? 0 : 115200u / baudCode;
}

// Why a port did not open.
enum class OpenFailure : std::uint8_t {
  None,
  NoSuchDevice,
  PermissionDenied,
  InUse,  // another program holds it
  NotASerialPort,
  Other,
};

// "no such device", "permission denied", ...: the words of a message.
std::string_view OpenFailureText(OpenFailure failure);

// The USB adapter of a port as its descriptors name it; an empty field is not known.
struct PortAdapter {
  std::string maker;
  std::string product;
  std::string serial;
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // Opens and configures one port: raw, 8 data bits, 1 stop bit, the given speed and parity
  // ('E' even, 'O' odd, anything else none, letter case ignored), DTR and RTS low.
  virtual bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Why the last Open failed.
  virtual OpenFailure LastOpenFailure() const { return OpenFailure::Other; }
  // Bytes the driver holds now (clearing any line error); 0 when closed or gone.
  virtual std::size_t BytesWaiting() = 0;
  // Reads up to into.size() bytes that are waiting; never blocks.
  virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  // The last SetDtr or SetRts found the port without modem lines (a pseudo-terminal).
  virtual bool LacksModemLines() const { return false; }
  virtual bool Cts() = 0;
  // Blocks until a byte is waiting, the port goes, a signal arrives or `limit` has passed,
  // whichever comes first; true when a byte is waiting. Returns at once when the port is
  // closed. This is how waits sleep instead of spinning.
  virtual bool WaitReadable(std::chrono::milliseconds limit) = 0;
  // A reply of known length has begun to come and `missing` of its bytes were not there yet:
  // gives them the time they take on the wire (at most `limit`), so that the rest is taken in
  // one read instead of one wake per fragment. Nothing by default.
  virtual void AwaitRest(std::size_t /*missing*/, std::chrono::milliseconds /*limit*/) {}
  // How long what was written last still takes to cross the wire at the line's speed: no
  // answer to it can come sooner. Zero when nothing is known.
  virtual std::chrono::milliseconds OutputLeft() { return std::chrono::milliseconds(0); }
  // The machine's serial ports as the system lists them (unsorted).
  virtual std::vector<std::string> PortNames() = 0;
  virtual bool PortExists(const std::string& name) = 0;
  // What the system knows of a port of PortNames() (driver, USB maker and product); empty
  // when nothing is known.
  virtual std::string Describe(const std::string&) const { return {}; }
  // The USB adapter behind a port, where the system tells it; empty when nothing is known.
  virtual PortAdapter Adapter(const std::string&) const { return {}; }
};

// One entry of the port list; the front-end gives it its caption.
struct PortButton {
  std::string name;  // "" for none
  bool enabled = false;
};

class SerialPort {
 public:
  SerialPort(PortBackend& backend, Clock& clock, EventPump& pump);

  // The chosen port ("COM3", "/dev/ttyUSB0"); empty for none.
  std::string SelectedPort;

  // Port list: rebuild from the system, sorted, with accelerators; "&none" selected.
  void AMinit();
  // Enables every button (all) or only the ports that open in a probe.
  void CheckAvail(bool all);
  const std::vector<PortButton>& Buttons() const { return buttons_; }
  bool PortExists(const std::string& name);

  bool RSinit(std::uint16_t baudCode, char parity);
  void RSdone();
  bool RSread(std::uint8_t& byte);
  void RSadd(std::span<const std::uint8_t> bytes);
  void RSflush();
  void RSwrite(std::span<const std::uint8_t> bytes);
  // Reads and discards input for `ms` milliseconds; returns the elapsed milliseconds.
  std::uint16_t RSclear(std::uint16_t ms);
  // The bytes RSclear has thrown away so far: a device that floods the line shows here, not
  // as a silent one.
  std::int64_t BytesDrained() const { return bytesDrained_; }
  bool RSgetCTS();
  void RSsetDTR();

  // Blocks until input is waiting or `limit` has passed; sleeps when the port is closed, so
  // a poll loop never spins. Returns at once while read bytes are still held. `wanted`: the
  // bytes the caller expects in a row; once the first has come, the rest are given their
  // wire time.
  void WaitInput(std::chrono::milliseconds limit, std::size_t wanted = 1);
  // How long what was written still takes on the wire: no answer to it can come sooner.
  std::chrono::milliseconds OutputLeft() {
    return backend_.IsOpen() ? backend_.OutputLeft() : std::chrono::milliseconds(0);
  }

  bool IsOpen() const { return backend_.IsOpen(); }
  OpenFailure LastOpenFailure() const { return backend_.LastOpenFailure(); }
  // The port that RSinit opened went away by itself (unplugged, hung up) since.
  bool Vanished() const { return opened_ && !backend_.IsOpen(); }
  // The speed of the last successful RSinit, for the trace and the tests.
  std::uint16_t CurrentBaudCode() const { return baudCode_; }

 private:
  bool RSopen(const std::string& name, std::uint16_t baudCode, char parity);
  void Pause();
  // Reads everything the driver holds into readBuffer_; false when nothing came.
  bool Fill();
  void DropInput();
  void NoteDriverEmpty();

  PortBackend& backend_;
  Clock& clock_;
  EventPump& pump_;
  std::vector<PortButton> buttons_;
  std::array<std::uint8_t, 1024> writeBuffer_{};
  std::uint16_t writeCount_ = 0;
  // Input is taken from the driver a whole batch at a time and handed out from here.
  std::array<std::uint8_t, 4096> readBuffer_{};
  std::size_t readPos_ = 0;
  std::size_t readEnd_ = 0;
  // The driver was found empty at this tick (by a read or a wait) and nothing was written
  // since: asking again before the tick moves on or the next wait would only cost a call.
  bool driverEmpty_ = false;
  std::uint32_t driverEmptyAt_ = 0;
  bool lastReadEmpty_ = false;
  std::int64_t bytesDrained_ = 0;
  std::uint16_t baudCode_ = 0;
  bool opened_ = false;  // RSinit opened the port and RSdone has not closed it
};

// Sorting rule of the port list, pure so it can be tested alone.
std::vector<std::string> SortPortNames(std::vector<std::string> names);

}  // namespace isp::components
