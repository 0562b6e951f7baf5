// The ports that the sessions of one process hold. Several sessions may run side by side; none
// of them, and no port probe, opens a port that another one holds: the driver does not stop a
// process from opening its own port twice, and a probe would disturb a running update.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "components/forwarding_port.h"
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
class ClaimingPortBackend final : public ForwardingPortBackend {
 public:
  using Identity = std::function<std::string(const std::string&)>;
  ClaimingPortBackend(PortBackend& inner, PortClaims& claims, Identity identity);
  ~ClaimingPortBackend() override;
  ClaimingPortBackend(const ClaimingPortBackend&) = delete;
  ClaimingPortBackend& operator=(const ClaimingPortBackend&) = delete;

  bool Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) override;
  void Close() override;
  // A port another holder has claimed is in use; anything else is the inner port's reason.
  OpenFailure LastOpenFailure() const override;

 private:
  PortClaims& claims_;
  Identity identity_;
  std::string claimed_;                           // empty: nothing claimed
  OpenFailure claimFailure_ = OpenFailure::None;  // the last Open failed before the port
};

}  // namespace isp::components
