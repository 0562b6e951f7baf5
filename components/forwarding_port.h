// A port backend that passes every call to another one. Wrappers (port claims, the run log)
// derive from it and override only what they change, so a method added to PortBackend, or one
// a wrapper does not care about (why an open failed, what a port is), still reaches the port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "components/serial_port.h"

namespace isp::components {

class ForwardingPortBackend : public PortBackend {
 public:
  explicit ForwardingPortBackend(PortBackend& inner) : inner_(inner) {}

  bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) override {
    return inner_.Open(name, bitsPerSecond, parity);
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  OpenFailure LastOpenFailure() const override { return inner_.LastOpenFailure(); }
  std::size_t BytesWaiting() override { return inner_.BytesWaiting(); }
  std::size_t Read(std::span<std::uint8_t> into) override { return inner_.Read(into); }
  void Write(std::span<const std::uint8_t> bytes) override { inner_.Write(bytes); }
  void SetDtr(bool on) override { inner_.SetDtr(on); }
  void SetRts(bool on) override { inner_.SetRts(on); }
  bool LacksModemLines() const override { return inner_.LacksModemLines(); }
  bool Cts() override { return inner_.Cts(); }
  bool WaitReadable(std::chrono::milliseconds limit) override { return inner_.WaitReadable(limit); }
  void AwaitRest(std::size_t missing, std::chrono::milliseconds limit) override {
    inner_.AwaitRest(missing, limit);
  }
  std::chrono::milliseconds OutputLeft() override { return inner_.OutputLeft(); }
  std::vector<std::string> PortNames() override { return inner_.PortNames(); }
  bool PortExists(const std::string& name) override { return inner_.PortExists(name); }
  std::string Describe(const std::string& name) const override { return inner_.Describe(name); }
  PortAdapter Adapter(const std::string& name) const override { return inner_.Adapter(name); }

 protected:
  PortBackend& Inner() const { return inner_; }

 private:
  PortBackend& inner_;
};

}  // namespace isp::components
