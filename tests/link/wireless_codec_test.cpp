#include "link/wireless_codec.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "link/codec.h"

namespace isp::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(KeyOffer, KeyBytesAreTakenBySignedDivision) {
  struct Case {
    std::uint32_t tick, key;
    std::array<std::uint8_t, 8> offer;
  };
  const Case cases[] = {
      // A positive key: the same bytes as a shift would give.
      {0x00001234, 0x12345678, {0x34, 0x78, 0x56, 0x34, 0x4B, 0x45, 0x59, 0x21}},
      // Top bit set: -1985229329 / 256 = -7754802 (0xFF89ABCE), / 65536 = -30292 (0x89AC).
      {0x12345678, 0x89ABCDEF, {0x78, 0xEF, 0xCE, 0xAC, 0x4B, 0x45, 0x59, 0x21}},
      // Exact multiples round the same both ways.
      {0x000000FF, 0xFFFF0000, {0xFF, 0x00, 0x00, 0xFF, 0x4B, 0x45, 0x59, 0x21}},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyOffer(c.tick, c.key), c.offer) << std::hex << c.key;
}

TEST(KeyOffer, AgreedKeyIsBytesFiveToEightLowestFirst) {
  const std::array<std::uint8_t, 8> answer = {1, 2, 3, 4, 0xEF, 0xBE, 0xAD, 0xDE};
  EXPECT_EQ(KeyFromAnswer(answer), 0xDEADBEEFu);
}

TEST(Announcement, NeedsEightQuestionMarksInARow) {
  AnnouncementWatch watch;
  const Bytes in = Of("???????x???????");
  for (auto c : in) EXPECT_FALSE(watch.Push(c));
  EXPECT_TRUE(watch.Push('?'));
}

// Pushes `input`; returns the held characters at each completion.
std::vector<Bytes> Collect(std::string_view input) {
  ChallengeCollector collector;
  std::vector<Bytes> done;
  for (char c : input)
    if (collector.Push(static_cast<std::uint8_t>(c)))
      done.emplace_back(collector.Held().begin(), collector.Held().end());
  return done;
}

TEST(Challenge, CollectorFindsTheChallengeBehindStrayBytes) {
  const Bytes want = Of("ISP12345678\r");
  EXPECT_EQ(Collect("ISP12345678\r"), std::vector<Bytes>{want});
  EXPECT_EQ(Collect("#ISP12345678\r"), std::vector<Bytes>{want});
  EXPECT_EQ(Collect("IISP12345678\r"), std::vector<Bytes>{want});
  EXPECT_EQ(Collect("ISISP12345678\r"), std::vector<Bytes>{want});
  // Twelve characters without the carriage return are dropped together.
  EXPECT_EQ(Collect("ISP12345678xISP12345678\r"), std::vector<Bytes>{want});
  EXPECT_TRUE(Collect("ISP12345678x").empty());
  EXPECT_TRUE(Collect("isp12345678\r").empty());
}

TEST(Challenge, AnswerHasKnownBytes) {
  const auto challenge = Of("ISP12345678\r");
  const auto answer = ChallengeAnswer(std::span<const std::uint8_t, 12>(challenge.data(), 12));
  const std::array<std::uint8_t, 12> want = {'A',  'N',  'S',  0x95, 0x93, 0x45,
                                             0x59, 0x49, 0xA5, 0x00, 0x96, '\r'};
  EXPECT_EQ(answer, want);
}

TEST(Challenge, CharacterMessageOfKind95) {
  // u = rotate-left(0xA7 + 'A') = rotate-left(0xE8) = 0xD1.
  const std::array<std::uint8_t, 8> want = {0x1B, 'C', 'H', 'R', '9', '5', 'A', 0xD1};
  EXPECT_EQ(ChallengeCharMessage('A'), want);
}

// Feeds `in` byte by byte, taking every envelope as it completes.
std::vector<RelayEnvelope> Read(const Bytes& in) {
  std::vector<RelayEnvelope> out;
  Bytes received;
  for (auto c : in) {
    received.push_back(c);
    if (auto e = EnvelopeAtEnd(received)) {
      out.push_back(*e);
      received.clear();
    }
  }
  return out;
}

TEST(RelayEnvelope, GoodEnvelopesAreTakenAndBadOnesDropped) {
  const Bytes good = {'X', 'Q', 0x00, 0x04, 0x01, 0x41, 0xFF, 0x79};
  const Bytes control = {'X', 'Q', 0x00, 0x04, 0x00, 0x50, 0xFF, 0x5F};
  Bytes bad = good;
  bad[7] ^= 1;
  Bytes in = {0xFF, 'X', 'Q', 0x00};  // noise, and a tag that starts twice
  in.insert(in.end(), good.begin(), good.end());
  in.insert(in.end(), bad.begin(), bad.end());
  in.insert(in.end(), control.begin(), control.end());
  const auto got = Read(in);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].channel, 0x01);
  EXPECT_EQ(got[0].data, Bytes{0x41});
  EXPECT_EQ(got[1].channel, 0x00);
  EXPECT_EQ(got[1].data, Bytes{0x50});
}

TEST(RelayEnvelope, UsbEntryMessageOfKind87HasKnownBytes) {
  // Channel 5 and "ISPU87": check word over 05 49 53 50 55 38 37 is ~0x2816 = 0xD7E9.
  const Bytes body = Of("ISPU87");
  const Bytes want = {'X', 'Q', 0x00, 0x09, 0x05, 'I', 'S', 'P', 'U', '8', '7', 0xD7, 0xE9};
  EXPECT_EQ(EncodeRelayEnvelope(0x05, body), want);
  const auto back = Read(want);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].data, body);
}

TEST(LoaderRecord, DecodesKnownBytesAndRefusesBrokenOnes) {
  CipherState off;
  const Bytes version = {0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x69};
  EXPECT_EQ(DecodeRecord(version, off), Bytes{0x59});
  // A leading extra zero is allowed; a changed check, a bare zero or a missing end are not.
  EXPECT_EQ(DecodeRecord(Bytes{0x00, 0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00, 0x69}, off),
            Bytes{0x59});
  EXPECT_FALSE(DecodeRecord(Bytes{0x00, 0x00, 0x01, 0x59, 0x3A, 0xB1, 0x00, 0x69}, off));
  EXPECT_FALSE(DecodeRecord(Bytes{0x00, 0x00, 0x01, 0x00, 0x3A, 0xB0, 0x00, 0x69}, off));
  EXPECT_FALSE(DecodeRecord(Bytes{0x00, 0x00, 0x01, 0x59, 0x3A, 0xB0, 0x00}, off));
}

TEST(LoaderRecord, EncipheredRecordsReadBackInOrderUnderTheSameKey) {
  CipherState tool{true, 0x6D2B79F5u};
  CipherState loader = tool;
  const Bytes offer = {0x34, 0x78, 0x56, 0x34, 0x4B, 0x45, 0x59, 0x21};
  const Bytes confirm = {'C', 'O', 'N', 'F', 'I', 'R', 'M', '!'};
  const Bytes first = EncodeRecord(offer, tool);
  const Bytes second = EncodeRecord(confirm, tool);
  // Out of order the key does not fit, and the failed read leaves the key where it was.
  EXPECT_FALSE(DecodeRecord(second, loader));
  EXPECT_EQ(DecodeRecord(first, loader), offer);
  EXPECT_EQ(DecodeRecord(second, loader), confirm);
  EXPECT_EQ(loader.key, tool.key);
}

}  // namespace
}  // namespace isp::link
