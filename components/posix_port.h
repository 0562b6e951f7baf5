// Serial ports through termios: the PortBackend of Linux and other POSIX systems.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/serial_port.h"
#include "components/wake_event.h"

namespace isp::components {

// The B constant of a speed, or nullopt when the system has none (6400, 28800).
std::optional<speed_t> SpeedConstant(std::uint32_t bitsPerSecond);
// Raw mode on top of `base`: 8 data bits, 1 stop bit, receiver on, modem lines ignored, no
// flow control, no parity checking, no line editing or translation, reads that never wait.
// Parity 'E'/'e' even, 'O'/'o' odd, anything else none.
termios RawTermios(termios base, speed_t speed, char parity);
// The device path of a port name: "COMn" stands for /dev/ttyS{n-1}; a bare "ttyUSB0" is
// looked up under /dev; any other name is taken as a path.
std::string PortPath(const std::string& name);
// What names the device behind a port name: its path with every link resolved, so that a link
// and the device it points to count as one port; the path as given when it cannot be resolved.
std::string PortIdentity(const std::string& name);

// Linux: sets a speed that has no B constant (termios2 with BOTHER). False elsewhere or when
// the driver refuses it.
bool SetCustomSpeed(int fd, std::uint32_t bitsPerSecond);

class PosixPortBackend final : public PortBackend {
 public:
  using Warning = std::function<void(std::string_view)>;
  // `sysClassTty` and `devDir` are where the port list is read from (tests pass their own).
  explicit PosixPortBackend(Warning warning = {}, std::string sysClassTty = "/sys/class/tty",
                            std::string devDir = "/dev");
  ~PosixPortBackend() override;
  PosixPortBackend(const PosixPortBackend&) = delete;
  PosixPortBackend& operator=(const PosixPortBackend&) = delete;

  // The waits also end when `wake` is raised (a Ctrl+C, a station's press); nullptr: none.
  void SetWake(const WakeEvent* wake) { wake_ = wake; }

  bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  OpenFailure LastOpenFailure() const override { return openFailure_; }
  std::size_t BytesWaiting() override;
  std::size_t Read(std::span<std::uint8_t> into) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void SetDtr(bool on) override;
  bool LacksModemLines() const override { return lacksModemLines_; }
  void SetRts(bool on) override;
  bool Cts() override;
  bool WaitReadable(std::chrono::milliseconds limit) override;
  void AwaitRest(std::size_t missing, std::chrono::milliseconds limit) override;
  std::chrono::milliseconds OutputLeft() override;
  std::vector<std::string> PortNames() override;
  bool PortExists(const std::string& name) override;
  // What the system knows of a port of PortNames(): its driver and, for USB adapters, the
  // maker, product and serial number. Empty when nothing is known.
  std::string Describe(const std::string& path) const override;
  PortAdapter Adapter(const std::string& path) const override;

 private:
  void ModemLines(int lines, bool on);
  // Bytes written may still be on their way out: closing or setting a new speed now would
  // cut them off or send them at the new speed. Waits until they have left.
  void WaitOutputSent();
  // `count` bytes went to the driver now: they leave one after another at the line's speed.
  void NoteWritten(std::size_t count);
  // Closes the descriptor without waiting for anything.
  void Release();
  // The device went away (unplugged, pty master closed): the port reads as closed.
  void Lost();
  void WarnOnce(bool& given, std::string_view text);
  // Sleeps for `limit` or until the wake event is raised.
  void Nap(std::chrono::microseconds limit);

  Warning warning_;
  std::string sysClassTty_;
  std::string devDir_;
  int fd_ = -1;
  OpenFailure openFailure_ = OpenFailure::None;
  // The line as opened, for the time each written byte takes on the wire.
  std::uint32_t bitsPerSecond_ = 0;
  std::uint32_t bitsPerByte_ = 10;
  // When the last byte written will have left, at the line's speed.
  std::chrono::steady_clock::time_point outputDoneAt_{};
  // The same without the bound of bytes in flight: the earliest an answer can follow.
  std::chrono::steady_clock::time_point wireDoneAt_{};
  const WakeEvent* wake_ = nullptr;
  bool modemWarned_ = false;
  bool lacksModemLines_ = false;  // the last change of a modem line failed
  bool parityWarned_ = false;
  bool speedWarned_ = false;
};

}  // namespace isp::components
