// Program headers and identification on arbitrary bytes: a 64-byte header, a secondary header
// (or none) and an identity checksum, as they come from a file or from a device.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "firmware/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace isp::firmware;
  if (size < 64) return 0;
  const std::span<const std::uint8_t> input(data, size);
  ProgramIdentity identity;
  std::uint8_t language = 0;
  ParseProgramHeader(input.first(64), identity, language);
  // A short string: at most 255 characters.
  if (identity.text.size() > 255) std::abort();
  LanguageFromText(identity, language);

  std::uint8_t clock24MHz = 0;
  const auto rest = input.subspan(64);
  const std::uint16_t checksum =
      rest.size() >= 2 ? static_cast<std::uint16_t>(rest[0] | rest[1] << 8) : 0;
  const auto secondary = rest.size() >= 66 ? rest.subspan(2, 64) : std::span<const std::uint8_t>{};
  ProgramIdentity device;
  IdentifyProgram(secondary, checksum, device, language, clock24MHz);
  if (device.text.size() > 255) std::abort();
  if (rest.size() >= 2 + kIdentityAreaBytes) IdentityChecksum(rest.subspan(2, kIdentityAreaBytes));
  return 0;
}
