// The public keys a build of the tool trusts. The table is made by the build from the file
// named by ISP_TRUSTED_KEYS (scripts/trusted_keys.cmake) and linked into the program, so a
// key can only be changed by building the tool again.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "firmware/signature.h"

namespace isp::firmware {

struct BuiltInKey {
  PublicKey key;
  std::string_view name;
};

// Defined by the generated table of the program being built; empty for a build without keys.
std::span<const BuiltInKey> BuiltInTrustedKeys();

inline std::vector<TrustedKey> TrustedKeysOf(std::span<const BuiltInKey> keys) {
  std::vector<TrustedKey> out;
  for (const BuiltInKey& k : keys) out.push_back({k.key, std::string(k.name)});
  return out;
}

}  // namespace isp::firmware
