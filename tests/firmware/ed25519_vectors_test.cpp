// Ed25519 as the tool verifies it, against RFC 8032's own vectors (tests/windows runs the same
// checks in the Windows build under Wine).
#include <gtest/gtest.h>

#include "tests/firmware/ed25519_vectors.h"

namespace isp::test {
namespace {

TEST(Ed25519Vectors, RfcVectorsVerifyAndNoChangedBitDoes) {
  std::size_t tried = 0;
  for (const Ed25519Vector& v : kRfc8032Vectors) {
    const VectorOutcome outcome = CheckVector(v);
    for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
    EXPECT_EQ(outcome.changesRejected, outcome.changesTried) << v.name;
    tried += outcome.changesTried;
  }
  // Every bit of the four messages (0, 1, 2 and 64 bytes), signatures and keys.
  EXPECT_EQ(tried, (0 + 1 + 2 + 64) * 8 + 4 * (64 + 32) * 8);
}

TEST(Ed25519Vectors, TheShaAbcMessageIsSha512OfAbc) {
  const auto message = Unhex(kRfc8032Vectors[3].message, 64);
  ASSERT_TRUE(message);
  const std::string_view abc = "abc";
  EXPECT_EQ(firmware::HashImage({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            (ToArray<firmware::kImageHashBytes>(*message)));
}

TEST(Ed25519Vectors, LibsodiumCarriesDebiansSecurityFix) { EXPECT_TRUE(CarriesSubgroupFix()); }

TEST(Ed25519Vectors, AMistypedVectorIsCaughtByItsLength) {
  Ed25519Vector v = kRfc8032Vectors[1];
  v.publicKey = v.publicKey.substr(1);
  const VectorOutcome outcome = CheckVector(v);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0], "TEST 2: a hex string is not of its length");
}

}  // namespace
}  // namespace isp::test
