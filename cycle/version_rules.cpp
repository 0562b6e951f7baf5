/*
 * Judges a file's program against the device's from their identities, clock flags and the loader
 * version. JudgeVersions runs three independent checks, so one verdict can report both a conflict
 * and an older file. An identity is known by checksum or by header, and the pair of forms picks
 * the test for age and difference. Versions are compared as text, character by character.
 */
#include "cycle/version_rules.h"

#include <string>

#include "device/kind_sets.h"

namespace isp::cycle {
namespace {

using firmware::IdentityForm;
constexpr auto kChecksum = IdentityForm::ByChecksum;
constexpr auto kHeader = IdentityForm::ByHeader;

// Characters [0, n) of a text; shorter texts compare as they are.
std::string_view Head(std::string_view text, std::size_t n) {
  return text.substr(0, n);
}

bool Conflict(const VersionFacts& f, bool& cardUpgrade) {
  const auto dk = f.device.kind, fk = f.file.kind;
  const auto fd = f.device.form, ff = f.file.form;
  bool conflict = false;
  // A kind of 0 on either side skips this test. The takesProgramOf case must come first: its two
  // kinds may be unequal and would otherwise count as a conflict.
  if (dk != 0 && fk != 0) {
    if (device::RowOf(dk).takesProgramOf == fk)
      cardUpgrade = true;
    else if (dk != fk)
      conflict = true;
  }
  if (fd == kChecksum && ff == kChecksum && f.fileClock24MHz != f.deviceClock24MHz) conflict = true;
  if ((fd == kChecksum && device::RowOf(fk).generationLetter) ||
      (device::RowOf(dk).generationLetter && ff == kChecksum))
    if (Head(f.device.text, 1) != Head(f.file.text, 1)) conflict = true;
  if ((fd == kChecksum && device::RowOf(fk).noChecksumMix) ||
      (device::RowOf(dk).noChecksumMix && ff == kChecksum))
    conflict = true;
  return conflict;
}

bool FileOlder(const VersionFacts& f) {
  const auto fd = f.device.form, ff = f.file.form;
  const std::string_view dv = f.device.text, fv = f.file.text;
  if (fd == kChecksum && ff == kChecksum) return Head(dv, 4) > Head(fv, 4);
  if (fd == kHeader && ff == kHeader) return Head(dv, 15) > Head(fv, 15);
  if (fd == kHeader && ff == kChecksum) return true;
  // Below kHeaderReadLoaderMin this mixed pair is ordered by its first four characters. From that
  // version on it is not called older, and Differs reports it as different instead.
  if (fd == kChecksum && ff == kHeader)
    return f.loaderVersion < device::kHeaderReadLoaderMin && Head(dv, 4) > Head(fv, 4);
  return false;
}

bool Differs(const VersionFacts& f) {
  const auto fd = f.device.form, ff = f.file.form;
  const std::string_view dv = f.device.text, fv = f.file.text;
  return (fd == kChecksum && ff == kChecksum && Head(dv, 4) != Head(fv, 4)) ||
         (fd == kHeader && ff == kHeader && dv != fv) || (fd == kHeader && ff == kChecksum) ||
         (fd == kChecksum && ff == kHeader && f.loaderVersion >= device::kHeaderReadLoaderMin);
}

}  // namespace

VersionVerdict JudgeVersions(const VersionFacts& facts) {
  VersionVerdict verdict;
  verdict.conflict = Conflict(facts, verdict.cardUpgrade);
  verdict.fileOlder = FileOlder(facts);
  verdict.differs = Differs(facts);
  return verdict;
}

}  // namespace isp::cycle
