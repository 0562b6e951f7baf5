// Block decoding and encoding.
#include <gtest/gtest.h>

#include "firmware/container.h"
#include "device/device_constants.h"
#include "tests/firmware/test_support.h"

namespace isp::firmware {
namespace {

// The layouts the firmware tests build images for.
using namespace device;

using test::Bytes;

// The decoding steps written out literally, as the reference.
bool ReferenceDecode(const Bytes& block, Bytes& image) {
  // Rotates left by one, bringing the top bit back in at the bottom: 0x80000001 becomes
  // 0x00000003. The type must be unsigned and 32 bits wide for this to hold.
  auto rotl1 = [](std::uint32_t x) { return (x << 1) | (x >> 31); };
  std::uint32_t key = device::kDecoderKeySeed;
  std::uint32_t sum = device::kDecoderSumSeed;
  // The last four bytes are the check value, not image. The block must hold at least four bytes,
  // or this unsigned subtraction wraps to a huge count.
  const std::size_t n = block.size() - 4;
  image.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = block[i];
    const std::uint8_t d = c ^ static_cast<std::uint8_t>(key & 0xFF);
    image[i] = d;
    // The sum takes the decoded byte and is updated before the key, because the next line mixes
    // the new sum into the key. The key then also takes the index and the enciphered byte, so each
    // step depends on all earlier ones.
    sum = rotl1(sum + d);
    key = rotl1(key + sum);
    key = rotl1(key + static_cast<std::uint32_t>(i));
    key = rotl1(key + c);
  }
  // The check value is stored low byte first. The top byte is widened to unsigned before its
  // shift, since a byte promoted to int could reach the sign bit when shifted by 24.
  const std::uint32_t check = block[n] | block[n + 1] << 8 | block[n + 2] << 16 |
                              static_cast<std::uint32_t>(block[n + 3]) << 24;
  return check == sum;
}

// The fixed seed makes each image repeatable, so a failure shows the same bytes on the next run.
Bytes SomeImage(std::size_t n, std::uint32_t seed) {
  Bytes image(n);
  std::mt19937 random(seed);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  return image;
}

TEST(Block, EncodeThenDecodeGivesTheImage) {
  const Bytes image = SomeImage(Info(ImageLayout::Image2100).imageSize, 5);
  const Bytes block = EncodeBlock(image);
  ASSERT_EQ(block.size(), image.size() + 4);
  Bytes decoded(image.size());
  EXPECT_TRUE(DecodeBlock(block, decoded));
  EXPECT_EQ(decoded, image);
}

TEST(Block, DecodeMatchesTheLiteralAlgorithm) {
  const Bytes image = SomeImage(1000, 9);
  const Bytes block = EncodeBlock(image);
  Bytes reference;
  ASSERT_TRUE(ReferenceDecode(block, reference));
  EXPECT_EQ(reference, image);
  // The enciphering really changes the bytes.
  EXPECT_NE(Bytes(block.begin(), block.begin() + 1000), image);
}

TEST(Block, DecodesInPlace) {
  const Bytes image = SomeImage(5000, 11);
  Bytes buffer = EncodeBlock(image);
  // Source and target are the same memory, so the decoder must keep each enciphered byte until the
  // key has used it. The target is also four bytes longer than the image, which is accepted.
  EXPECT_TRUE(DecodeBlock(buffer, buffer));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5000), image);
}

TEST(Block, OneFlippedCheckBitFailsButTheImageIsWritten) {
  const Bytes image = SomeImage(4000, 3);
  Bytes block = EncodeBlock(image);
  // This is the third check byte, so the flip changes bit 20 of the stored value and leaves every
  // image byte alone.
  block[block.size() - 2] ^= 0x10;
  Bytes decoded(image.size(), 0);
  EXPECT_FALSE(DecodeBlock(block, decoded));
  EXPECT_EQ(decoded, image);
}

TEST(Block, OneChangedByteGarblesTheRestAndTheCheck) {
  const Bytes image = SomeImage(4000, 4);
  Bytes block = EncodeBlock(image);
  // Byte 100 decodes with one wrong bit, and both it and the enciphered byte feed the key, so the
  // error spreads from byte 101 onwards. The bytes before it are already decoded by then and stay
  // right.
  block[100] ^= 0x01;
  Bytes decoded(image.size(), 0);
  EXPECT_FALSE(DecodeBlock(block, decoded));
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 100, decoded.begin()));
  EXPECT_NE(Bytes(image.begin() + 101, image.end()), Bytes(decoded.begin() + 101, decoded.end()));
}

TEST(Block, EveryBlockStartsFromTheSameSeeds) {
  const Bytes image = SomeImage(64, 8);
  EXPECT_EQ(EncodeBlock(image), EncodeBlock(image));
  // A block encoded alone decodes the same inside a longer buffer.
  Bytes wider(200, 0xAA);
  const Bytes block = EncodeBlock(image);
  EXPECT_TRUE(DecodeBlock(block, wider));
  EXPECT_EQ(wider[64], 0xAA);
}

TEST(Block, ChainBlockEndsWithTheMaskedLength) {
  const Bytes image = SomeImage(Info(ImageLayout::Image8000).imageSize, 1);
  const Bytes chained = EncodeChainBlock(image);
  // The image's 0x8000 bytes and four check bytes make the length 0x8004. The trailer adds four
  // more bytes that its own length does not count.
  ASSERT_EQ(chained.size(), 0x8004u + 4);
  const auto trailer = test::Trailer(0x8004);
  EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), chained.end() - 4));
  EXPECT_EQ(Bytes(chained.begin(), chained.end() - 4), EncodeBlock(image));
}

TEST(Block, StartMarkerIsTheTrailerOfLengthZero) {
  const auto marker = StartMarker();
  EXPECT_EQ(marker, test::Trailer(0));
  const std::uint32_t value =
      marker[0] | marker[1] << 8 | marker[2] << 16 | static_cast<std::uint32_t>(marker[3]) << 24;
  // A masked length of zero is the mask itself, which is how a backward walk can recognise the
  // start of the chain.
  EXPECT_EQ(value, device::kLengthMask);
}

TEST(Block, TooShortBlocksFail) {
  Bytes image(10);
  EXPECT_FALSE(DecodeBlock(Bytes{1, 2, 3}, image));
  EXPECT_FALSE(DecodeBlock(Bytes(20, 0), image));  // image buffer too small for 16 bytes
}

}  // namespace
}  // namespace isp::firmware

namespace isp::firmware {
namespace {

TEST(Block, PairDecodesLikeTwoSingles) {
  // The sizes cover equal lengths, a longer first image, a longer second one and an empty first
  // one, so the tail left when one image ends is tested on either side.
  for (const auto& [nA, nB] : std::vector<std::pair<std::size_t, std::size_t>>{
           {3000, 3000}, {5000, 1200}, {700, 4100}, {0, 10}}) {
    const test::Bytes a = SomeImage(nA, 21);
    const test::Bytes b = SomeImage(nB, 22);
    test::Bytes blockA = EncodeBlock(a);
    test::Bytes blockB = EncodeBlock(b);
    blockB[nB / 2] ^= 0x40;  // B fails its check, A does not
    test::Bytes outA(nA);
    test::Bytes outB(nB);
    // Only the enciphered image bytes go in, without the four check bytes. The computed sums come
    // back for the caller to compare.
    const auto sums =
        DecipherImagePair(std::span(blockA).first(nA), outA, std::span(blockB).first(nB), outB);
    test::Bytes singleA(nA);
    test::Bytes singleB(nB);
    EXPECT_EQ(sums[0], DecipherImage(std::span(blockA).first(nA), singleA));
    EXPECT_EQ(outA, a);
    // This call also fills singleB, so it must come before the next comparison. outB is held
    // against singleB and not b, because the changed byte garbles the image.
    EXPECT_EQ(sums[1], DecipherImage(std::span(blockB).first(nB), singleB));
    EXPECT_EQ(outB, singleB);
    EXPECT_TRUE(DecodeBlock(blockA, singleA));
    EXPECT_FALSE(DecodeBlock(blockB, singleB));
  }
}

}  // namespace
}  // namespace isp::firmware
