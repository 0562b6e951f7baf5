// The ports that the sessions of one process hold. Several sessions may run side by side; none
// of them, and no port probe, opens a port that another one holds: the driver does not stop a
// process from opening its own port twice, and a probe would disturb a running update.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "components/serial_port.h"

namespace isp::components {

class PortClaims {
 public:
  // False when another holder has the port.
  bool Claim(const std::string& key);
  void Release(const std::string& key);
  bool Held(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> held_;
};

// A port backend that claims its port for as long as it is open. `identity` turns a port
// name into what names the device itself, so two spellings of one port count as one.
class ClaimingPortBackend final : public PortBackend {
 public:
  using Identity = std::function<std::string(const std::string&)>;
  ClaimingPortBackend(PortBackend& inner, PortClaims& claims, Identity identity);
  ~ClaimingPortBackend() override;
  ClaimingPortBackend(const ClaimingPortBackend&) = delete;
  ClaimingPortBackend& operator=(const ClaimingPortBackend&) = delete;

  bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) override;
  void Close() override;
  bool IsOpen() const override { return inner_.IsOpen(); }
  std::size_t BytesWaiting() override { return inner_.BytesWaiting(); }
  std::size_t Read(std::span<std::uint8_t> into) override { return inner_.Read(into); }
  void Write(std::span<const std::uint8_t> bytes) override { inner_.Write(bytes); }
  void SetDtr(bool on) override { inner_.SetDtr(on); }
  void SetRts(bool on) override { inner_.SetRts(on); }
  bool Cts() override { return inner_.Cts(); }
  bool WaitReadable(std::chrono::milliseconds limit) override { return inner_.WaitReadable(limit); }
  std::vector<std::string> PortNames() override { return inner_.PortNames(); }
  bool PortExists(const std::string& name) override { return inner_.PortExists(name); }

 private:
  PortBackend& inner_;
  PortClaims& claims_;
  Identity identity_;
  std::string claimed_;  // empty: nothing claimed
};

}  // namespace isp::components
