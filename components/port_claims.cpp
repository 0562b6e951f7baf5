/*
 * Ties an open port to a key in a mutex-guarded set shared by the backends. Open() claims the key
 * before touching the inner port and gives it back if that open fails; Close() shuts the port
 * before releasing the key, so no other holder can claim it while it is still open.
 */
#include "components/port_claims.h"

namespace isp::components {

bool PortClaims::Claim(const std::string& key) {
  const std::lock_guard lock(mutex_);
  return held_.insert(key).second;
}

void PortClaims::Release(const std::string& key) {
  const std::lock_guard lock(mutex_);
  held_.erase(key);
}

bool PortClaims::Held(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  return held_.contains(key);
}

ClaimingPortBackend::ClaimingPortBackend(PortBackend& inner, PortClaims& claims, Identity identity)
    : ForwardingPortBackend(inner), claims_(claims), identity_(std::move(identity)) {}

ClaimingPortBackend::~ClaimingPortBackend() {
  Close();
}

bool ClaimingPortBackend::Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) {
  // Drops our own claim first, or reopening the same port would find it in use.
  Close();
  const std::string key = identity_ ? identity_(name) : name;
  // An empty claimed_ means no claim, so Close() would never release an empty key.
  if (key.empty()) {
    claimFailure_ = OpenFailure::NoSuchDevice;
    return false;
  }
  if (!claims_.Claim(key)) {
    claimFailure_ = OpenFailure::InUse;
    return false;
  }
  // Cleared before the inner open, so that a failure there is reported with the inner port's
  // reason.
  claimFailure_ = OpenFailure::None;
  if (!Inner().Open(name, bitsPerSecond, parity)) {
    claims_.Release(key);
    return false;
  }
  claimed_ = key;
  return true;
}

void ClaimingPortBackend::Close() {
  Inner().Close();
  if (claimed_.empty()) return;
  claims_.Release(claimed_);
  claimed_.clear();
}

OpenFailure ClaimingPortBackend::LastOpenFailure() const {
  return claimFailure_ != OpenFailure::None ? claimFailure_ : Inner().LastOpenFailure();
}

}  // namespace isp::components
