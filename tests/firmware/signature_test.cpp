// Signed programs: the statement and table bytes, and every verdict of the check.
#include "firmware/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp::firmware {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Image(std::size_t size, std::uint8_t seed) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(seed + i * 7);
  return image;
}

TEST(SignatureFormat, StatementBytesAreFixedByHand) {
  Statement s{.keyId = {1, 2, 3, 4, 5, 6, 7, 8},
              .kind = 51,
              .form = IdentityForm::ByHeader,
              .blockLength = 0x8004,
              .identity = "1.05",
              .imageHash = {}};
  s.imageHash.fill(0xAB);
  const Bytes bytes = EncodeStatement(s);
  const Bytes head = {'I', 'S', 'P', 'S', 'T', 'M', 'T', '1', 1, 2, 3, 4, 5, 6, 7, 8,
                      51,  3,   0x04, 0x80, 0, 0, 4, '1', '.', '0', '5'};
  ASSERT_EQ(bytes.size(), head.size() + 64);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(bytes.back(), 0xAB);
  const auto back = DecodeStatement(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identity, "1.05");
  EXPECT_EQ(back->blockLength, 0x8004u);
  EXPECT_EQ(back->kind, 51);
  // Cut short, a byte too many, or another magic: not a statement.
  EXPECT_FALSE(DecodeStatement(std::span(bytes).first(bytes.size() - 1)));
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(DecodeStatement(longer));
  Bytes other = bytes;
  other[0] = 'X';
  EXPECT_FALSE(DecodeStatement(other));
}

TEST(SignatureFormat, TableEndsInItsLengthAndMagicAndReadsBack) {
  const std::vector<SignedEntry> entries = {{1, {9, 9}, Bytes(64, 0x11)}, {3, {7}, Bytes(64, 0x22)}};
  const Bytes table = EncodeSignatureTable(entries, 0x0105);
  // Two entries of 8 + 2 + 64 and 8 + 1 + 64 bytes, then the count, the length and the magic.
  ASSERT_EQ(table.size(), 74u + 73u + 14u);
  EXPECT_EQ(std::string(table.end() - 8, table.end()), "ISPCHAIN");
  EXPECT_EQ(table[table.size() - 14], 0x05);          // the program count, little-endian
  EXPECT_EQ(table[table.size() - 13], 0x01);
  EXPECT_EQ(table[table.size() - 12], table.size());  // the length, low byte
  Bytes file(4 + table.size(), 0);  // "MZ\0\0": the tool proper before it
  file[0] = 'M';
  file[1] = 'Z';
  std::copy(table.begin(), table.end(), file.begin() + 4);
  const SignatureTable read = FindSignatureTable(file);
  ASSERT_TRUE(read.present);
  EXPECT_TRUE(read.damage.empty());
  EXPECT_EQ(read.offset, 4u);
  EXPECT_EQ(read.programs, 0x0105);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[1].position, 3);
  EXPECT_EQ(read.entries[1].statement, Bytes{7});
  EXPECT_EQ(read.entries[1].signature, Bytes(64, 0x22));
}

TEST(SignatureFormat, DamagedTablesAreSaidSo) {
  const Bytes whole = EncodeSignatureTable(std::vector<SignedEntry>{{1, {9}, Bytes(64, 1)}}, 1);
  EXPECT_FALSE(FindSignatureTable(Bytes{1, 2, 3}).present);
  EXPECT_FALSE(FindSignatureTable(Bytes(40, 0)).present);
  // Claims more bytes than the file holds before the marker.
  Bytes cutFront(whole.begin() + 10, whole.end());
  EXPECT_FALSE(FindSignatureTable(cutFront).damage.empty());
  // An entry whose length reaches past the table.
  Bytes badEntry = whole;
  badEntry[0] = 200;
  const auto table = FindSignatureTable(badEntry);
  EXPECT_TRUE(table.present);
  EXPECT_FALSE(table.damage.empty());
}

TEST(SignatureKeys, PublicKeyLinesAndSecretKeysReadBack) {
  const auto [pub, secret] = NewKeyPair();
  std::string error;
  const auto key = ParsePublicKeyLine(PublicKeyLine(pub, "maker-2026"), error);
  ASSERT_TRUE(key) << error;
  EXPECT_EQ(key->key, pub);
  EXPECT_EQ(key->name, "maker-2026");
  EXPECT_EQ(ParseSecretKeyText(SecretKeyText(secret)), secret);
  EXPECT_FALSE(ParsePublicKeyLine("# a comment", error));
  EXPECT_TRUE(error.empty());
  for (const std::string& bad : {std::string("isp-ed25519 abcd name"), std::string("isp-ed25519"), "ssh-ed25519 " + std::string(64, 'a'),
                                "isp-ed25519 " + std::string(64, 'g') + " x"}) {
    EXPECT_FALSE(ParsePublicKeyLine(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_FALSE(ParseSecretKeyText("isp-ed25519-secret 00"));
}

// One program of kind 51 at place 2 of its chain, signed by the trusted key unless a case
// changes something.
struct Case {
  const char* name;
  Trust expected;
};

class SignatureCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(trustedPub, trustedSecret) = NewKeyPair();
    std::tie(otherPub, otherSecret) = NewKeyPair();
    identity = {.kind = 51, .form = IdentityForm::ByHeader, .text = "1.05 2026-01-01 panel"};
    keys = {{trustedPub, "maker"}};
  }
  SignedEntry EntryFor(const Statement& statement, const SecretKey& secret) {
    const Bytes bytes = EncodeStatement(statement);
    const Signature sig = Sign(bytes, secret);
    return {2, bytes, Bytes(sig.begin(), sig.end())};
  }
  TrustVerdict Check(const SignedEntry& entry, std::span<const std::uint8_t> checked) {
    SignatureTable table;
    table.present = true;
    table.entries = {entry};
    return CheckProgram(checked, device::ImageLayout::Image8000, identity, 2, table, keys);
  }
  Statement Honest() {
    return StatementFor(image, device::ImageLayout::Image8000, identity, KeyIdOf(trustedPub));
  }

  Bytes image = Image(32768, 5);
  PublicKey trustedPub{}, otherPub{};
  SecretKey trustedSecret{}, otherSecret{};
  ProgramIdentity identity;
  std::vector<TrustedKey> keys;
};

TEST_F(SignatureCheck, EachWayOfFailingHasItsOwnVerdict) {
  const SignedEntry good = EntryFor(Honest(), trustedSecret);
  const TrustVerdict signedOk = Check(good, image);
  EXPECT_EQ(signedOk.trust, Trust::Signed);
  EXPECT_EQ(signedOk.keyName, "maker");
  EXPECT_EQ(RefusalText(1, signedOk), "");

  // Nine bytes of the image changed after signing.
  Bytes forged = image;
  for (int i = 100; i < 109; ++i) forged[static_cast<std::size_t>(i)] ^= 0x5A;
  EXPECT_EQ(Check(good, forged).trust, Trust::ImageChanged);

  // Signed by a key the tool does not trust.
  Statement byOther = Honest();
  byOther.keyId = KeyIdOf(otherPub);
  const TrustVerdict unknown = Check(EntryFor(byOther, otherSecret), image);
  EXPECT_EQ(unknown.trust, Trust::UnknownKey);
  EXPECT_NE(RefusalText(2, unknown).find(Hex(KeyIdOf(otherPub))), std::string::npos);

  // The statement changed after signing (or a signature made by another key under our id).
  SignedEntry altered = good;
  altered.statement[20] ^= 1;
  EXPECT_EQ(Check(altered, image).trust, Trust::BadSignature);
  EXPECT_EQ(Check(EntryFor(Honest(), otherSecret), image).trust, Trust::BadSignature);

  // The signature cut short.
  SignedEntry cut = good;
  cut.signature.resize(40);
  const TrustVerdict damaged = Check(cut, image);
  EXPECT_EQ(damaged.trust, Trust::SignatureDamaged);
  EXPECT_NE(RefusalText(2, damaged).find("40 bytes"), std::string::npos);

  // Signed honestly by the maker, but for another kind or layout than the image names.
  Statement otherKind = Honest();
  otherKind.kind = 5;
  const TrustVerdict mismatch = Check(EntryFor(otherKind, trustedSecret), image);
  EXPECT_EQ(mismatch.trust, Trust::StatementMismatch);
  EXPECT_NE(mismatch.detail.find("kind 5"), std::string::npos);
  Statement otherLayout = Honest();
  otherLayout.blockLength = 0x7004;
  EXPECT_EQ(Check(EntryFor(otherLayout, trustedSecret), image).trust, Trust::StatementMismatch);
}

TEST_F(SignatureCheck, PlacesNoKeysAndDamagedTables) {
  const SignedEntry good = EntryFor(Honest(), trustedSecret);
  SignatureTable table;
  table.entries = {good};
  // The entry belongs to place 2; place 1 is unsigned.
  EXPECT_EQ(CheckProgram(image, device::ImageLayout::Image8000, identity, 1, table, keys).trust,
            Trust::NotSigned);
  EXPECT_EQ(RefusalText(1, CheckProgram(image, device::ImageLayout::Image8000, identity, 1, table,
                                        keys)),
            "program 1 is not signed by a key this tool trusts (it carries no signature): not "
            "written");
  // A build without keys checks nothing.
  EXPECT_EQ(CheckProgram(image, device::ImageLayout::Image8000, identity, 1, {}, {}).trust,
            Trust::AcceptedUnsigned);
  // A table that could not be read whole: no program in it counts as unsigned.
  SignatureTable broken;
  broken.present = true;
  broken.damage = "the signature table ends inside an entry";
  EXPECT_EQ(CheckProgram(image, device::ImageLayout::Image8000, identity, 2, broken, keys).trust,
            Trust::SignatureDamaged);
}

}  // namespace
}  // namespace isp::firmware
