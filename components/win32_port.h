// Serial ports through the Win32 communications API: the PortBackend of Windows builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/serial_port.h"

namespace isp::components {

class Win32PortBackend final : public PortBackend {
 public:
  Win32PortBackend() = default;
  ~Win32PortBackend() override;
  Win32PortBackend(const Win32PortBackend&) = delete;
  Win32PortBackend& operator=(const Win32PortBackend&) = delete;

  bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) override;
  void Close() override;
  bool IsOpen() const override;
  std::size_t BytesWaiting() override;
  std::size_t Read(std::span<std::uint8_t> into) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  bool Cts() override;
  bool WaitReadable(std::chrono::milliseconds limit) override;
  void AwaitRest(std::size_t missing, std::chrono::milliseconds limit) override;
  std::vector<std::string> PortNames() override;
  bool PortExists(const std::string& name) override;
  OpenFailure LastOpenFailure() const override { return openFailure_; }

 private:
  // False, with the port closed, once the device behind the handle is gone.
  bool StillThere(std::size_t* waiting);

  void* handle_ = nullptr;  // HANDLE; nullptr while closed
  // The byte a wait's one-byte read brought in, handed out by the next Read.
  std::uint8_t heldByte_ = 0;
  bool held_ = false;
  std::uint32_t waitMs_ = 0;         // the read time-out in force, set by the last wait
  std::uint32_t bitsPerSecond_ = 0;  // the line as opened, for the time a byte takes
  OpenFailure openFailure_ = OpenFailure::None;
};

}  // namespace isp::components
