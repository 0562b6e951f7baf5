// Program headers and identification.
#include "firmware/identity.h"

#include <gtest/gtest.h>

namespace isp::firmware {
namespace {

using Header = std::array<std::uint8_t, 64>;

// Holds both outputs of ParseProgramHeader, so a test can parse and check in one expression.
struct Parsed {
  ProgramIdentity identity;
  std::uint8_t language;
};

Parsed Parse(const Header& h) {
  // The starting values match no result expected below, so a field the parser left alone would
  // fail the comparison.
  Parsed p{ProgramIdentity{99, IdentityForm::ByChecksum, "stale"}, 42};  // always overwritten
  ParseProgramHeader(h, p.identity, p.language);
  return p;
}

// Version and date are fixed, so in formats 3 and 4 the text always starts with the 16 characters
// "1.05 2025-11-30 " and the description follows. Only format 4 tests pass a language.
HeaderFields Fields(int format, std::uint8_t kind, std::string description = "",
                    std::uint8_t language = kNoLanguage) {
  HeaderFields f;
  f.format = format;
  f.kind = kind;
  f.version = "1.05";
  f.date = "2025-11-30";
  f.description = std::move(description);
  f.language = language;
  return f;
}

TEST(Header, Format1WithCorrectCheck) {
  const Header h = MakeProgramHeader(Fields(1, 0));
  EXPECT_EQ(h[0], 1);
  // The check is the sum of the four version characters modulo 256: 49 + 46 + 48 + 53 = 196.
  EXPECT_EQ(h[5], static_cast<std::uint8_t>('1' + '.' + '0' + '5'));
  const Parsed p = Parse(h);
  EXPECT_EQ(p.identity, (ProgramIdentity{0, IdentityForm::ByHeader, "1.05"}));
  EXPECT_EQ(p.language, kNoLanguage);
}

TEST(Header, Format1WithWrongCheckOrPattern) {
  Header h = MakeProgramHeader(Fields(1, 0));
  h[5] ^= 1;
  EXPECT_EQ(Parse(h).identity, (ProgramIdentity{0, IdentityForm::NotIdentified, "unknown"}));
  h = MakeProgramHeader(Fields(1, 0));
  h[2] = ',';
  h[5] = static_cast<std::uint8_t>(h[1] + h[2] + h[3] + h[4]);  // check right, pattern wrong
  EXPECT_EQ(Parse(h).identity.form, IdentityForm::NotIdentified);
}

TEST(Header, Format2CarriesVersionAndDate) {
  const Parsed p = Parse(MakeProgramHeader(Fields(2, 0)));
  EXPECT_EQ(p.identity, (ProgramIdentity{0, IdentityForm::ByHeader, "1.05 2025-11-30"}));
  Header h = MakeProgramHeader(Fields(2, 0));
  h[10] = '/';
  // The check byte is raised by the same 2 that '/' (47) exceeds '-' (45), so the sum still fits
  // and only the date pattern can cause the refusal.
  h[16] = static_cast<std::uint8_t>(h[16] - '-' + '/');
  EXPECT_EQ(Parse(h).identity.form, IdentityForm::NotIdentified);
}

TEST(Header, Format3NamesKindAndTakesLanguageFromTheText) {
  const Parsed p = Parse(MakeProgramHeader(Fields(3, 58, "keypad english edition")));
  EXPECT_EQ(p.identity.kind, 58);
  EXPECT_EQ(p.identity.form, IdentityForm::ByHeader);
  // 16 characters of version and date, 22 of description and 10 padding spaces make the 48.
  EXPECT_EQ(p.identity.text, "1.05 2025-11-30 keypad english edition          ");
  EXPECT_EQ(p.identity.text.size(), 48u);
  EXPECT_EQ(p.language, 1);
  // Names are tried in code order, not in text order: POLISH (0) wins although ENGLISH (1) stands
  // first in the text.
  EXPECT_EQ(Parse(MakeProgramHeader(Fields(3, 1, "ENGLISH and POLISH"))).language, 0);
  EXPECT_EQ(Parse(MakeProgramHeader(Fields(3, 1, "no language"))).language, kNoLanguage);
}

TEST(Header, Format3DescriptionIsNotCoveredByTheCheck) {
  Header h = MakeProgramHeader(Fields(3, 7, "description"));
  h[20] = 'X';
  EXPECT_EQ(Parse(h).identity.form, IdentityForm::ByHeader);
  h = MakeProgramHeader(Fields(3, 7, "description"));
  // The replacement is again a digit and always differs from the old one, so the date keeps its
  // pattern and only the check can fail.
  h[9] = h[9] == '9' ? '8' : '9';  // a date digit
  EXPECT_EQ(Parse(h).identity, (ProgramIdentity{0, IdentityForm::NotIdentified, "unknown"}));
  h = MakeProgramHeader(Fields(3, 7, "description"));
  h[30] = 0x1F;  // a control character in the description
  EXPECT_EQ(Parse(h).identity.form, IdentityForm::NotIdentified);
}

TEST(Header, Format4LanguageByteWins) {
  // A language byte that is set overrides the name in the text; with kNoLanguage in the byte the
  // text decides, here GERMAN with code 4.
  EXPECT_EQ(Parse(MakeProgramHeader(Fields(4, 3, "ENGLISH", 7))).language, 7);
  EXPECT_EQ(Parse(MakeProgramHeader(Fields(4, 3, "in german", kNoLanguage))).language, 4);
  const Parsed p = Parse(MakeProgramHeader(Fields(4, 40, "ISP module", 1)));
  EXPECT_EQ(p.identity.kind, 40);
  EXPECT_EQ(p.identity.text.substr(0, 26), "1.05 2025-11-30 ISP module");
  Header h = MakeProgramHeader(Fields(4, 3, "x", 7));
  h[50] = 8;  // the check covers the language byte
  EXPECT_EQ(Parse(h).identity.form, IdentityForm::NotIdentified);
}

TEST(Header, OtherFormatBytesAreUnknown) {
  Header h = MakeProgramHeader(Fields(4, 3, "x", 7));
  // 0 and 5 lie just outside the formats 1 to 4, and 0xFF is what an erased area holds.
  for (std::uint8_t format : {0, 5, 0xFF}) {
    h[0] = format;
    EXPECT_EQ(Parse(h).identity, (ProgramIdentity{0, IdentityForm::NotIdentified, "unknown"}));
  }
}

TEST(Checksum, ErasedIdentityAreaIsThePrototype) {
  const std::array<std::uint8_t, 128> erased = [] {
    std::array<std::uint8_t, 128> a;
    a.fill(0xFF);
    return a;
  }();
  EXPECT_EQ(IdentityChecksum(erased), 0x9BBE);
  // 0xFFFF is no version number: IdentifyProgram reports this row as a prototype.
  EXPECT_EQ(VersionByChecksum(0x9BBE), 0xFFFF);
}

TEST(Checksum, TheRowsOfThePart) {
  // In a row's value the top bit means 24MHz and the other digits read as the version: 0x8201 is
  // "2.01 24MHz", 0x0959 is "9.59 12MHz".
  EXPECT_EQ(VersionByChecksum(0x8F20), 0x0100);
  EXPECT_EQ(VersionByChecksum(0x52CD), 0x8100);
  EXPECT_EQ(VersionByChecksum(0xFF7B), 0x0102);
  EXPECT_EQ(VersionByChecksum(0x0000), 0x8201);
  EXPECT_EQ(VersionByChecksum(0xCCD8), 0x0959);
  EXPECT_EQ(VersionByChecksum(0xEECC), 0x8959);
  EXPECT_FALSE(VersionByChecksum(0x1234));
}

TEST(Checksum, RunningCheckStepByStep) {
  // One byte from 0x9B/0x45: A = rotl(0x9B) + b + 9, B = rotl((0x45 + 0x5B) ^ b).
  const std::uint8_t one[] = {0x00};
  // rotl(0x9B) is 0x37, plus 0 and 9 gives 0x40 for the high byte; 0x45 + 0x5B is 0xA0, rotated to
  // 0x41 for the low byte. No bytes at all leave the starting pair 0x9B45.
  EXPECT_EQ(IdentityChecksum(one), (0x37 + 9) << 8 | 0x41);
  EXPECT_EQ(IdentityChecksum({}), 0x9B45);
}

// 42 is neither a clock flag (0 or 1) nor a language code (0 to 20), so an output that was never
// written shows.
struct Identified {
  ProgramIdentity identity;
  std::uint8_t language = 42;
  std::uint8_t clock = 42;
};

Identified Identify(std::span<const std::uint8_t> secondary, std::uint16_t checksum) {
  Identified r;
  IdentifyProgram(secondary, checksum, r.identity, r.language, r.clock);
  return r;
}

TEST(Identify, ChecksumAloneWhenNoSecondaryHeader) {
  // An empty span stands for a layout without a secondary header, so the checksum alone decides:
  // 0x0000 finds 0x8201, which gives version 2.01 and clock flag 1.
  Identified r = Identify({}, 0x0000);
  EXPECT_EQ(r.identity, (ProgramIdentity{0, IdentityForm::ByChecksum, "2.01 24MHz"}));
  EXPECT_EQ(r.clock, 1);
  EXPECT_EQ(r.language, kNoLanguage);
  r = Identify({}, 0xCCD8);
  EXPECT_EQ(r.identity.text, "9.59 12MHz");
  EXPECT_EQ(r.clock, 0);
  r = Identify({}, 0x9BBE);
  EXPECT_EQ(r.identity, (ProgramIdentity{0, IdentityForm::Prototype, "prototype"}));
  EXPECT_EQ(r.clock, 1);
  r = Identify({}, 0x4242);
  EXPECT_EQ(r.identity, (ProgramIdentity{0, IdentityForm::NotIdentified, "unknown"}));
}

TEST(Identify, ValidSecondaryHeaderStopsTheLookUp) {
  const Header h = MakeProgramHeader(Fields(4, 12, "dutch", kNoLanguage));
  // Checksum 0x0000 has a row of its own, so ByHeader here proves that a valid header is
  // preferred. The language byte is kNoLanguage, so 9 comes from "dutch" in the text.
  const Identified r = Identify(h, 0x0000);
  EXPECT_EQ(r.identity.form, IdentityForm::ByHeader);
  EXPECT_EQ(r.identity.kind, 12);
  EXPECT_EQ(r.language, 9);
  EXPECT_EQ(r.clock, 1);
  Header broken = h;
  // With an unknown format byte the header no longer counts and the checksum is looked up after
  // all.
  broken[0] = 9;
  EXPECT_EQ(Identify(broken, 0xFF7B).identity.text, "1.02 12MHz");
}

TEST(Language, NamesInCodeOrder) {
  EXPECT_EQ(LanguageName(0), "POLISH");
  EXPECT_EQ(LanguageName(10), "IRELAND");
  EXPECT_EQ(LanguageName(20), "SWEDISH");
  // 20 is the last code; a code without a name gives an empty string.
  EXPECT_EQ(LanguageName(21), "");
  EXPECT_EQ(LanguageName(kNoLanguage), "");
  std::uint8_t language = 77;
  LanguageFromText(ProgramIdentity{0, IdentityForm::ByHeader, "nothing here"}, language);
  EXPECT_EQ(language, 77);  // unchanged when no name occurs
  LanguageFromText(ProgramIdentity{0, IdentityForm::ByHeader, "Swedish and Finnish"}, language);
  EXPECT_EQ(language, 18);  // FINNISH (18) comes before SWEDISH (20)
}

TEST(MakeHeader, DescriptionIsPaddedAndCut) {
  // The description field is 32 bytes, h[18] to h[49]: 40 characters are cut to fill it exactly,
  // while "ab" takes h[18] and h[19] and spaces start at h[20].
  const Header h = MakeProgramHeader(Fields(3, 1, std::string(40, 'x')));
  EXPECT_EQ(h[49], 'x');
  EXPECT_EQ(Parse(h).identity.text.size(), 48u);
  const Header short_ = MakeProgramHeader(Fields(3, 1, "ab"));
  EXPECT_EQ(short_[20], ' ');
}

}  // namespace
}  // namespace isp::firmware
