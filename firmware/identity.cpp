// Program headers and identification.
#include "firmware/identity.h"

#include <algorithm>
#include <iterator>

#include "device/layouts.h"
#include "device/running_check.h"
#include "device/text.h"

namespace isp::firmware {
namespace {

// Recognises a program from its 64-byte header or from a checksum, and builds such headers.
// IdentifyProgram tries the header first and falls back to the checksum table only when the header
// does not validate. Formats 3 and 4 search their own text for a language name when no language
// byte settles it. MakeProgramHeader writes the offsets and sums that ParseProgramHeader tests, so
// the two must change together. A name's place in this array is its language code.
constexpr std::string_view kLanguageNames[] = {
    "POLISH", "ENGLISH",   "UKRAINIAN", "RUSSIAN",    "GERMAN",    "SLOVAK",    "ITALIAN",
    "CZECH",  "HUNGARIAN", "DUTCH",     "IRELAND",    "NORWEGIAN", "DANISH",    "ICELANDIC",
    "GREEK",  "FRENCH",    "SPANISH",   "PORTUGUESE", "FINNISH",   "SLOVENIAN", "SWEDISH",
};
static_assert(std::size(kLanguageNames) == 21);

bool IsDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// h[at..at+3] is d.dd
bool IsVersion(std::span<const std::uint8_t> h, std::size_t at) {
  // Indexes up to at + 3 without a bounds check, so the header's size has to be tested first.
  return IsDigit(h[at]) && h[at + 1] == '.' && IsDigit(h[at + 2]) && IsDigit(h[at + 3]);
}

// h[at..at+9] is YYYY-MM-DD
bool IsDate(std::span<const std::uint8_t> h, std::size_t at) {
  for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!IsDigit(h[at + k])) return false;
  return h[at + 4] == '-' && h[at + 7] == '-';
}

// Both ends are included and the total wraps at 256: "1.00" gives 0x31 + 0x2E + 0x30 + 0x30 =
// 0xBF.
std::uint8_t Sum(std::span<const std::uint8_t> h, std::size_t from, std::size_t to) {
  std::uint8_t s = 0;
  for (std::size_t i = from; i <= to; ++i) s = static_cast<std::uint8_t>(s + h[i]);
  return s;
}

std::string Text(std::span<const std::uint8_t> h, std::size_t from, std::size_t to) {
  return std::string(h.begin() + static_cast<std::ptrdiff_t>(from),
                     h.begin() + static_cast<std::ptrdiff_t>(to) + 1);
}

char Digit(unsigned n) {
  n &= 0x0F;
  return n > 9 ? '?' : static_cast<char>('0' + n);
}

}  // namespace

void ParseProgramHeader(std::span<const std::uint8_t> h, ProgramIdentity& identity,
                        std::uint8_t& language) {
  // Defaults go in first, so each early return below leaves both outputs defined.
  identity = ProgramIdentity{0, IdentityForm::NotIdentified, "unknown"};
  language = kNoLanguage;
  if (h.size() < device::kHeaderSize) return;
  switch (h[0]) {
    case 1:
      if (IsVersion(h, 1) && Sum(h, 1, 4) == h[5])
        identity = ProgramIdentity{0, IdentityForm::ByHeader, Text(h, 1, 4)};
      return;
    case 2:
      if (IsVersion(h, 1) && h[5] == ' ' && IsDate(h, 6) && Sum(h, 1, 15) == h[16])
        identity = ProgramIdentity{0, IdentityForm::ByHeader, Text(h, 1, 15)};
      return;
    case 3:
    case 4: {
      const bool fields =
          IsVersion(h, 2) && h[6] == ' ' && IsDate(h, 7) && h[17] == ' ' &&
          std::all_of(h.begin() + 18, h.begin() + 50, [](std::uint8_t c) { return c >= 0x20; });
      if (!fields) return;
      // Covers the kind, version and date up to the blank at 17. The description at 18 to 49 is
      // outside the sum and only has to be free of bytes below 0x20.
      const std::uint8_t sum = Sum(h, 1, 17);
      // Format 3 stores the sum at 50; format 4 puts the language there, adds it to the sum and
      // stores the result at 51.
      if (h[0] == 3 ? sum != h[50] : static_cast<std::uint8_t>(sum + h[50]) != h[51]) return;
      identity = ProgramIdentity{h[1], IdentityForm::ByHeader, Text(h, 2, 49)};
      if (h[0] == 4) language = h[50];
      if (language == kNoLanguage) LanguageFromText(identity, language);
      return;
    }
    default:
      return;
  }
}

void IdentifyProgram(std::span<const std::uint8_t> secondary, std::uint16_t checksum,
                     ProgramIdentity& identity, std::uint8_t& language, std::uint8_t& clock24MHz) {
  // Only a checksum row without bit 15 clears this; headers, prototypes and unknown checksums keep
  // 1.
  clock24MHz = 1;
  language = kNoLanguage;
  if (!secondary.empty()) {
    ParseProgramHeader(secondary, identity, language);
    if (identity.form == IdentityForm::ByHeader) return;
  }
  const auto code = VersionByChecksum(checksum);
  if (!code) {
    identity = ProgramIdentity{0, IdentityForm::NotIdentified, "unknown"};
  } else if (*code == 0xFFFF) {
    identity = ProgramIdentity{0, IdentityForm::Prototype, "prototype"};
  } else {
    const std::uint16_t v = *code;
    // Digit masks each shift to four bits, so the clock bit stays out of the text: 0x8959 >> 8 is
    // 0x89, which gives 9, and the whole reads "9.59 24MHz".
    std::string text{Digit(v >> 8), '.', Digit(v >> 4), Digit(v)};
    const bool fast = (v & 0x8000) != 0;
    text += fast ? " 24MHz" : " 12MHz";
    identity = ProgramIdentity{0, IdentityForm::ByChecksum, std::move(text)};
    clock24MHz = fast ? 1 : 0;
  }
}

void LanguageFromText(const ProgramIdentity& identity, std::uint8_t& language) {
  // The kind and form characters of the identity cannot complete a name, so the text is
  // searched alone.
  const std::string upper = device::UpperAscii(identity.text);
  // The lowest code wins when the text holds several names, whatever their order in it. Without a
  // match `language` keeps the caller's value.
  for (std::size_t code = 0; code < std::size(kLanguageNames); ++code) {
    if (upper.find(kLanguageNames[code]) != std::string::npos) {
      language = static_cast<std::uint8_t>(code);
      return;
    }
  }
}

std::uint16_t IdentityChecksum(std::span<const std::uint8_t> identityArea, std::uint16_t start) {
  // The two seed bytes are the halves of `start`, high byte first, and the result is packed the
  // same way, which lets one call's result seed the next.
  const device::Check check = device::RunningCheck(
      identityArea, {static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start)});
  return static_cast<std::uint16_t>(check.a << 8 | check.b);
}

std::optional<std::uint16_t> VersionByChecksum(std::uint16_t checksum) {
  struct Row {
    std::uint16_t checksum;
    std::uint16_t code;  // bits 11..0: d.dd; bit 15: 24 MHz; 0xFFFF: prototype
  };
  // Only the rows we know. The other 1,074 rows map the identity areas of the
  // devices' header-less firmware releases; those releases are unknown to us, so such
  // programs are identified as prototype or not identified only.
  static constexpr Row kRows[] = {
      {0x8F20, 0x0100}, {0x52CD, 0x8100}, {0xFF7B, 0x0102}, {0x0000, 0x8201},
      {0xCCD8, 0x0959}, {0xEECC, 0x8959}, {0x9BBE, 0xFFFF},
  };
  // 0x0000 has a row of its own, so a zero checksum yields 2.01 at 24 MHz and cannot stand for
  // "none".
  for (const Row& row : kRows)
    if (row.checksum == checksum) return row.code;
  return std::nullopt;
}

std::string_view LanguageName(std::uint8_t code) {
  return code < std::size(kLanguageNames) ? kLanguageNames[code] : std::string_view{};
}

std::array<std::uint8_t, 64> MakeProgramHeader(const HeaderFields& fields) {
  std::array<std::uint8_t, 64> h{};
  auto put = [&](std::size_t at, std::string_view text, std::size_t width, char pad) {
    for (std::size_t i = 0; i < width; ++i)
      h[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
  };
  // A format out of range is pulled to the nearest one: 0 becomes 1, 9 becomes 4.
  const int format = std::clamp(fields.format, 1, 4);
  h[0] = static_cast<std::uint8_t>(format);
  if (format <= 2) {
    put(1, fields.version, 4, '0');
    if (format == 1) {
      h[5] = Sum(h, 1, 4);
    } else {
      h[5] = ' ';
      put(6, fields.date, 10, '0');
      h[16] = Sum(h, 1, 15);
    }
    return h;
  }
  h[1] = fields.kind;
  put(2, fields.version, 4, '0');
  h[6] = ' ';
  put(7, fields.date, 10, '0');
  h[17] = ' ';
  put(18, fields.description, 32, ' ');
  for (std::size_t i = 18; i < 50; ++i)
    if (h[i] < 0x20) h[i] = ' ';  // a control character would invalidate the header
  const std::uint8_t sum = Sum(h, 1, 17);
  if (format == 3) {
    h[50] = sum;
  } else {
    h[50] = fields.language;
    // Wraps like the parser's comparison: with language 255 and a sum of 0x10 the byte is 0x0F.
    h[51] = static_cast<std::uint8_t>(sum + fields.language);
  }
  return h;
}

}  // namespace isp::firmware
