// Program headers and identification: what a program is (kind, version, date, description,
// language, clock), from its 64-byte header or from the checksum of its identity area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace isp::firmware {

enum class IdentityForm : std::uint8_t { Prototype = 0, NotIdentified = 1, ByChecksum = 2, ByHeader = 3 };

struct ProgramIdentity {
  std::uint8_t kind = 0;
  IdentityForm form = IdentityForm::NotIdentified;
  std::string text = "unknown";
  bool operator==(const ProgramIdentity&) const = default;
};

inline constexpr std::uint8_t kNoLanguage = 255;
inline constexpr std::size_t kIdentityAreaBytes = 128;

// Always writes both outputs; `header` is exactly 64 bytes.
void ParseProgramHeader(std::span<const std::uint8_t> header, ProgramIdentity& identity,
                        std::uint8_t& language);
// `secondary` is empty or 64 bytes.
void IdentifyProgram(std::span<const std::uint8_t> secondary, std::uint16_t checksum,
                     ProgramIdentity& identity, std::uint8_t& language, std::uint8_t& clock24MHz);
void LanguageFromText(const ProgramIdentity& identity, std::uint8_t& language);
// Running check over the 128-byte identity area, started at 0x9B/0x45 (CheckA x 256 + CheckB).
// A `start` from an earlier call continues that check.
std::uint16_t IdentityChecksum(std::span<const std::uint8_t> identityArea,
                               std::uint16_t start = 0x9B45);
// Version code of a known checksum (bit 15: 24 MHz; 0xFFFF: prototype), or nullopt.
std::optional<std::uint16_t> VersionByChecksum(std::uint16_t checksum);
std::string_view LanguageName(std::uint8_t code);  // "" for 255 or unknown

// Builds a valid header of format 1..4 (for the image generator and tests). The version and
// date are written as given, cut or padded with "0" to their widths: pass them in the d.dd and
// YYYY-MM-DD forms for a header that parses. Format 1 carries the version only, format 2 the
// version and date; formats 3 and 4 add the kind and the description (control characters
// become blanks), format 4 the language byte.
struct HeaderFields {
  int format = 4;
  std::uint8_t kind = 0;
  std::string version = "1.00";     // d.dd
  std::string date = "2026-01-01";  // YYYY-MM-DD
  std::string description;          // padded/cut to 32 characters
  std::uint8_t language = kNoLanguage;
};
std::array<std::uint8_t, 64> MakeProgramHeader(const HeaderFields& fields);

}  // namespace isp::firmware
