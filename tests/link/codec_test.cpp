/*
 * Pins the byte formats of the codec without any port: command records with their rolling cipher,
 * the hex frames of both directions, and the relay envelope. Known byte strings fix what is sent.
 * Round trips and a hand-written loader side then show that a receiver can undo it. Cipher state
 * moves with each byte, so sender and receiver must start from the same key and handle the same
 * bytes in the same order.
 */
#include "link/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp::link {
namespace {

using device::Check;
using device::kRecordCheckStart;
using device::RunningCheck;
using Bytes = std::vector<std::uint8_t>;

// Takes the characters without a terminator. A literal with a leading zero would end at that zero,
// so tests put 0x00 in front with Cat.
Bytes Of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RunningCheck, RecordOfVersionCommand) {
  const Bytes plain = {0x01, 0x59};
  const Check c = RunningCheck(plain, kRecordCheckStart);
  EXPECT_EQ(c.a, 0x3A);
  EXPECT_EQ(c.b, 0xB0);
}

TEST(Record, PlainVersionCommandHasKnownBytes) {
  CipherState cipher;  // off
  const Bytes command = {0x59};
  // Two zeros open the record, then come the length 0x01, the command 0x59, the check 0x3A 0xB0
  // and the closing 0x00 0x69.
  EXPECT_EQ(EncodeRecord(command, cipher), (Bytes{0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x69}));
}

TEST(Record, ZeroBytesAreEscapedAndCheckIsOverPlainBytes) {
  // With the cipher off a zero command byte stays zero and must be escaped.
  CipherState off;
  const Bytes command = {0x00, 0x12};
  const Bytes record = EncodeRecord(command, off);
  const Check c = RunningCheck(Bytes{0x02, 0x00, 0x12}, kRecordCheckStart);
  // The length counts command bytes before escaping: it stays 2 although 0x00 0x12 takes three
  // bytes on the line.
  Bytes expected = {0x00, 0x00, 0x02, 0x00, 0x55, 0x12};
  for (std::uint8_t b : {c.a, c.b}) {
    expected.push_back(b);
    if (b == 0) expected.push_back(0x55);
  }
  // The closing zero gets no 0x55 behind it; 0x69 there is what tells the end from an escaped
  // zero.
  expected.insert(expected.end(), {0x00, 0x69});
  EXPECT_EQ(record, expected);

  // With the cipher on: find a key under which the command byte enciphers to 0x00.
  for (std::uint32_t key = 1; key < 100000; ++key) {
    // The trial moves its key, so the record below needs a fresh state with the same key.
    CipherState probe{true, key};
    if (Encipher(probe, 0x42) != 0x00) continue;
    CipherState cipher{true, key};
    const Bytes enc = EncodeRecord(Bytes{0x42}, cipher);
    ASSERT_GE(enc.size(), 5u);
    EXPECT_EQ(enc[3], 0x00);
    EXPECT_EQ(enc[4], 0x55);
    // The loader side deciphers the check bytes back to the check over the plain bytes.
    CipherState loader{true, key};
    EXPECT_EQ(Decipher(loader, 0x00), 0x42);
    const Check expectedCheck = RunningCheck(Bytes{0x01, 0x42}, kRecordCheckStart);
    // Index 5 is the first check byte, behind two zeros, the length in clear, and the enciphered
    // 0x00 with its escape. The loader takes no cipher step for the length or the 0x55, or the
    // keys would part.
    std::size_t i = 5;
    auto next = [&] {
      const std::uint8_t b = enc[i++];
      if (b == 0) ++i;  // skip the escape
      return b;
    };
    EXPECT_EQ(Decipher(loader, next()), expectedCheck.a);
    EXPECT_EQ(Decipher(loader, next()), expectedCheck.b);
    EXPECT_EQ(Bytes(enc.end() - 2, enc.end()), (Bytes{0x00, 0x69}));
    return;
  }
  FAIL() << "no key enciphers 0x42 to 0x00";
}

TEST(Cipher, OffLeavesBytesAndKeyAlone) {
  CipherState cipher{false, 0x12345678};
  EXPECT_EQ(Encipher(cipher, 0xAB), 0xAB);
  EXPECT_EQ(cipher.key, 0x12345678u);
}

TEST(Cipher, SameCommandTwiceDiffersAndLoaderDecodesBoth) {
  CipherState tool{true, 0xCAFE1234};
  const Bytes command = {0x59};
  const Bytes first = EncodeRecord(command, tool);
  const Bytes second = EncodeRecord(command, tool);
  // The key carries on from one record to the next, so a repeated command looks different on the
  // line.
  EXPECT_NE(first, second);
  // Round trip over a long run, including the key's dependence on the plain byte.
  CipherState enc{true, 0x0BADF00D};
  CipherState dec = enc;
  for (int i = 0; i < 2000; ++i) {
    const auto p = static_cast<std::uint8_t>(i * 37 + (i >> 3));
    ASSERT_EQ(Decipher(dec, Encipher(enc, p)), p) << i;
  }
  EXPECT_EQ(enc.key, dec.key);
}

TEST(Cipher, KeyMovesByTheKnownSteps) {
  // Key 0: c = p; key := rotl(~0 + step, 3) + p.
  CipherState cipher{true, 0};
  EXPECT_EQ(Encipher(cipher, 0x10), 0x10);
  // The sum wraps to 0x9E3779B8; rotated left by 3 it is 0xF1BBCDC4, and adding the plain byte
  // 0x10 gives 0xF1BBCDD4.
  const std::uint32_t k = 0xFFFFFFFFu + 0x9E3779B9u;
  EXPECT_EQ(cipher.key, ((k << 3) | (k >> 29)) + 0x10);
}

struct FrameCase {
  Bytes data;
  std::string expected;  // after the leading 0x00
};

TEST(HexFrame, ToolFramesHaveKnownBytes) {
  const FrameCase cases[] = {
      {{0x12, 0xAB}, "FLW00212AB0AX"},
      {{}, "FLW000DAX"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeHexFrame(c.data), Cat(Bytes{0x00}, Of(c.expected)));
  }
  // 520 is the 0x00, "FLW", three length characters, 510 data digits, two check digits and the
  // "X".
  EXPECT_EQ(EncodeHexFrame(Bytes(255, 0x5A)).size(), 520u);
}

// The device's reading of the tool's frames (body without the 0x00 and the "X").
TEST(HexFrame, ToolFrameBodiesDecodeOnlyWhenWellFormed) {
  EXPECT_EQ(DecodeHexFrameBody(Of("FLW00212AB0A")), (Bytes{0x12, 0xAB}));
  // A frame without data decodes to an empty vector, which differs from a refusal: that one tests
  // false.
  EXPECT_EQ(DecodeHexFrameBody(Of("FLW000DA")), Bytes{});
  const Bytes big(255, 0x5A);
  const Bytes frame = EncodeHexFrame(big);
  EXPECT_EQ(DecodeHexFrameBody(Bytes(frame.begin() + 1, frame.end() - 1)), big);
  for (const char* bad : {"FLW00212AB0B", "FLW00312AB0A", "FLW00212ab0A", "FLX00212AB0A", "FLW0D"})
    EXPECT_FALSE(DecodeHexFrameBody(Of(bad))) << bad;
}

TEST(HexFrame, DeviceFrameCheckOfKnownFrame) {
  EXPECT_EQ(EncodeDeviceHexFrame(Bytes{0x1F, 0xA0}), Cat(Bytes{0x00}, Of("fl0021FA084X")));
}

// One decoder sees the whole stream, so its state carries over between frames. Refused frames add
// nothing to the result.
Bytes Decode(const Bytes& chars) {
  HexFrameDecoder decoder;
  Bytes out;
  for (std::uint8_t c : chars) decoder.Push(c, out);
  return out;
}

TEST(HexFrame, DecoderAcceptsOnlyWellFormedFrames) {
  const Bytes good = Cat(Bytes{0x00}, Of("fl0021FA084X"));
  EXPECT_EQ(Decode(good), (Bytes{0x1F, 0xA0}));
  struct Bad {
    const char* what;
    Bytes chars;
  };
  const Bad bad[] = {
      {"wrong check digit", Cat(Bytes{0x00}, Of("fl0021FA085X"))},
      {"lower-case digits", Cat(Bytes{0x00}, Of("fl0021fa084X"))},
      {"length mismatch", Cat(Bytes{0x00}, Of("fl0031FA084X"))},
      {"no header byte", Of("fl0021FA084X")},
      {"upper-case header", Cat(Bytes{0x00}, Of("FL0021FA084X"))},
  };
  for (const auto& b : bad) EXPECT_TRUE(Decode(b.chars).empty()) << b.what;

  // Lower-case data digits with the check they would have: still refused.
  Bytes lower = Cat(Bytes{0x00}, Of("fl0021fa0"));
  // Skips 0x00, "f" and "l": the check covers the length and data digits. With the check right,
  // only the lower-case digits can cause the refusal.
  const std::uint8_t check = FrameCheck(Bytes(lower.begin() + 3, lower.end()));
  const char digits[] = "0123456789ABCDEF";
  lower.push_back(digits[check >> 4]);
  lower.push_back(digits[check & 15]);
  lower.push_back('X');
  EXPECT_TRUE(Decode(lower).empty());

  // n = 0 with a right check: nothing, no error.
  EXPECT_TRUE(Decode(EncodeDeviceHexFrame(Bytes{})).empty());
}

TEST(HexFrame, DecoderResyncsOnZeroAndDecodesBackToBack) {
  Bytes stream = Of("noise");
  stream = Cat(stream, EncodeDeviceHexFrame(Bytes{0x2B}));
  stream = Cat(stream, Bytes{0x00, 'f', 'l', '0'});  // broken frame, restarted by the next 0x00
  // The data byte 0x00 travels as the two characters "00", so it cannot be taken for a frame
  // start.
  stream = Cat(stream, EncodeDeviceHexFrame(Bytes{0x3F, 0x00, 0xFF}));
  EXPECT_EQ(Decode(stream), (Bytes{0x2B, 0x3F, 0x00, 0xFF}));
}

TEST(HexFrame, OverlongFrameLosesItsTailUntilTheNextZero) {
  Bytes stream = Cat(Bytes{0x00}, Of("fl"));
  // Fills up to 2000 characters with "A" and no "X", so only the 0x00 of the following frame can
  // end this one.
  stream.resize(2000, 'A');
  stream = Cat(stream, EncodeDeviceHexFrame(Bytes{0x07}));
  EXPECT_EQ(Decode(stream), (Bytes{0x07}));
}

TEST(RelayEnvelope, KnownBytesAndTruncation) {
  EXPECT_EQ(EncodeRelayEnvelope(0x01, Bytes{0x41}),
            (Bytes{'X', 'Q', 0x00, 0x04, 0x01, 0x41, 0xFF, 0x79}));
  EXPECT_EQ(RelayCheck(Bytes{0x01, 0x41}), 0xFF79);

  Bytes data(255);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const Bytes env = EncodeRelayEnvelope(0x02, data);
  // Only 254 of the 255 data bytes are carried; the 7 others are "XQ", the length, the channel and
  // the check. Each data byte equals its index, so the last one shows where the cut fell.
  ASSERT_EQ(env.size(), 254u + 7u);
  EXPECT_EQ(env[2], 0x01);  // L = 257
  EXPECT_EQ(env[3], 0x01);
  EXPECT_EQ(env[4], 0x02);
  EXPECT_EQ(env[5 + 253], 253);  // last data byte carried
  // The check is taken over the channel and the data, and is sent high byte first.
  Bytes body(env.begin() + 4, env.end() - 2);
  const std::uint16_t check = RelayCheck(body);
  EXPECT_EQ(env[env.size() - 2], check >> 8);
  EXPECT_EQ(env.back(), check & 0xFF);
}

}  // namespace
}  // namespace isp::link
