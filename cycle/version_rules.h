// The version rules between the program in the device and the program in the file: whether
// they may be mixed at all, whether the file is older, and whether their identities already
// tell them apart. Pure: the cycle shows the outcome and asks.
#pragma once

#include <cstdint>
#include <string_view>

#include "firmware/identity.h"

namespace isp::cycle {

struct VersionFacts {
  const firmware::ProgramIdentity& device;
  const firmware::ProgramIdentity& file;
  std::string_view loaderVersion;  // three digits, "106" for 1.06
  std::uint8_t deviceClock24MHz = 1;
  std::uint8_t fileClock24MHz = 1;
};

struct VersionVerdict {
  bool conflict = false;     // kind, clock or board generation forbid the update
  bool cardUpgrade = false;  // an older card taking its successor's program (allowed, announced)
  bool fileOlder = false;    // the file's version is below the device's
  bool differs = false;      // the identities differ: no need to compare the flash for "the same"
  bool operator==(const VersionVerdict&) const = default;
};

VersionVerdict JudgeVersions(const VersionFacts& facts);

}  // namespace isp::cycle
