// The appended chain and the resource container.
#include <gtest/gtest.h>

#include "firmware/container.h"
#include "firmware/identity.h"
#include "tests/firmware/test_support.h"

namespace isp::firmware {
namespace {

// The layouts the firmware tests build images for.
using namespace device;

using test::Bytes;

// Each test gets a new fixture, hence its own directory and a freshly filled buffer. The 0xAB
// filling makes bytes that a read did not touch recognisable.
class Chain : public ::testing::Test {
 protected:
  testing::TempDir dir;
  Bytes buffer = Bytes(kImageBufferSize, 0xAB);

  std::string Write(const Bytes& bytes, const std::string& name = "tool") {
    const std::string path = dir.File(name);
    test::WriteBytes(path, bytes);
    return path;
  }
  // Copies only the first bytes of the buffer, since a shorter image leaves older contents behind
  // it. The size must not exceed kImageBufferSize.
  Bytes Image(std::size_t size) const { return Bytes(buffer.begin(), buffer.begin() + size); }
};

// ChainFile takes the images in file order, while program numbers count back from the end, so the
// last image is program 1. The reads share one buffer, and each compares only the bytes of its own
// image.
TEST_F(Chain, ThreeBlocksAreNumberedFromTheEnd) {
  const Bytes first = test::SampleImage(ImageLayout::Image8000, 1, "first", 4, 1);
  const Bytes second = test::SampleImage(ImageLayout::Image2100, 89, "second", 4, 2);
  const Bytes third = test::SampleImage(ImageLayout::Image7000, 5, "third", 4, 3);
  const std::string path = Write(test::ChainFile({first, second, third}));

  ReadResult r = ReadFromChain(path, 1, buffer);
  ASSERT_EQ(r.outcome, ReadOutcome::Success);
  EXPECT_EQ(r.layout, ImageLayout::Image7000);
  EXPECT_EQ(Image(third.size()), third);

  r = ReadFromChain(path, 2, buffer);
  ASSERT_EQ(r.outcome, ReadOutcome::Success);
  EXPECT_EQ(r.layout, ImageLayout::Image2100);
  EXPECT_EQ(Image(second.size()), second);

  r = ReadFromChain(path, 3, buffer);
  ASSERT_EQ(r.outcome, ReadOutcome::Success);
  EXPECT_EQ(r.layout, ImageLayout::Image8000);
  EXPECT_EQ(Image(first.size()), first);

  // Stepping past the oldest block meets the start marker. That is a regular end and not a
  // failure, which lets a caller count programs by reading until EndOfChain.
  r = ReadFromChain(path, 4, buffer);
  EXPECT_EQ(r.outcome, ReadOutcome::EndOfChain);
  EXPECT_FALSE(r.layout);
}

TEST_F(Chain, StartMarkerOnlyEndsTheChainAtProgramOne) {
  const std::string path = Write(test::ChainFile({}));
  EXPECT_EQ(ReadFromChain(path, 1, buffer).outcome, ReadOutcome::EndOfChain);
}

TEST_F(Chain, ProgramZeroReadsNothing) {
  const std::string path = Write(test::ChainFile({test::SampleImage(ImageLayout::Image8000, 1)}));
  // The chain holds a valid program, so this result comes from the number zero alone and not from
  // an empty chain.
  EXPECT_EQ(ReadFromChain(path, 0, buffer).outcome, ReadOutcome::EndOfChain);
  EXPECT_EQ(buffer[0], 0xAB);
}

TEST_F(Chain, FlippedCheckBitIsAFailureAfterTheImageWasWritten) {
  const Bytes image = test::SampleImage(ImageLayout::Image8000, 1);
  Bytes file = test::ChainFile({image});
  file[file.size() - 5] ^= 0x80;  // last byte of the check value
  const std::string path = Write(file);
  const ReadResult r = ReadFromChain(path, 1, buffer);
  EXPECT_EQ(r.outcome, ReadOutcome::Failure);
  // The layout is withheld although the buffer has been filled. A caller must therefore go by the
  // outcome and never by the buffer's contents.
  EXPECT_FALSE(r.layout);
  EXPECT_EQ(Image(image.size()), image);
}

// 32771 is 0x8003, one byte short of the 0x8004 that an Image8000 block takes. The bytes are
// present and the trailer agrees with them, so only the length itself can be refused.
TEST_F(Chain, BlockLength32771IsAFailure) {
  Bytes file = test::CarrierBytes();
  test::Append(file, StartMarker());
  test::Append(file, Bytes(32771, 0x11));
  test::Append(file, test::Trailer(32771));
  EXPECT_EQ(ReadFromChain(Write(file), 1, buffer).outcome, ReadOutcome::Failure);
}

TEST_F(Chain, TrailerPointingOutsideTheFileIsAFailure) {
  Bytes file = test::CarrierBytes(100);
  test::Append(file, test::Trailer(0x80004));  // an accepted length, far larger than the file
  EXPECT_EQ(ReadFromChain(Write(file), 1, buffer).outcome, ReadOutcome::Failure);
  // The same for a later trailer of the walk.
  Bytes chain = test::ChainFile({test::SampleImage(ImageLayout::Image8000, 1)}, Bytes(50, 1));
  // With a length this near the top of 32 bits, an offset check that adds in 32 bits could wrap:
  // adding 16 gives 0.
  const auto bad = test::Trailer(0xFFFFFFF0u);
  std::copy(bad.begin(), bad.end(), chain.begin() + 50);  // the start marker
  const std::string path = Write(chain, "tool2");
  // Program 1 is found from the last trailer alone, so the damaged marker does not affect it.
  // Program 2 needs the step across that marker and fails.
  EXPECT_EQ(ReadFromChain(path, 1, buffer).outcome, ReadOutcome::Success);
  EXPECT_EQ(ReadFromChain(path, 2, buffer).outcome, ReadOutcome::Failure);
}

// A file without a chain gives Failure, not EndOfChain, because the walk never reaches a start
// marker. The two-byte file is too short even to hold a trailer.
TEST_F(Chain, FileWithoutChainFailsItsFirstRead) {
  EXPECT_EQ(ReadFromChain(Write(test::CarrierBytes()), 1, buffer).outcome, ReadOutcome::Failure);
  EXPECT_EQ(ReadFromChain(Write(Bytes{1, 2}, "tiny"), 1, buffer).outcome, ReadOutcome::Failure);
}

TEST_F(Chain, MissingFileIsAFailure) {
  EXPECT_EQ(ReadFromChain(dir.File("missing"), 1, buffer).outcome, ReadOutcome::Failure);
}

TEST_F(Chain, Image2100FillsItsBytesOnly) {
  const Bytes image = test::SampleImage(ImageLayout::Image2100, 89, "transmitter");
  ASSERT_EQ(image.size(), 8519u);
  const std::string path = Write(test::ChainFile({image}));
  const ReadResult r = ReadFromChain(path, 1, buffer);
  ASSERT_EQ(r.outcome, ReadOutcome::Success);
  EXPECT_EQ(r.layout, ImageLayout::Image2100);
  EXPECT_EQ(Image(8519), image);
  EXPECT_EQ(buffer[8519], 0xAB);  // beyond the image: what an earlier read left there
  // 8,448 code bytes, the header at 0x2100, 7 option bytes at 0x2140.
  EXPECT_EQ(Info(ImageLayout::Image2100).headerOffset, 8448u);
  ProgramIdentity identity;
  std::uint8_t language = 0;
  // The header takes 64 bytes, from 0x2100 to 0x213F, so the option bytes follow it directly at
  // 0x2140.
  ParseProgramHeader(std::span<const std::uint8_t>(buffer).subspan(0x2100, 64), identity, language);
  EXPECT_EQ(identity.form, IdentityForm::ByHeader);
  EXPECT_EQ(identity.kind, 89);
  EXPECT_EQ(Info(ImageLayout::Image2100).optionBase, 0x2140u);
  EXPECT_EQ(0x2140u + 7, 8519u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(buffer[0x2140 + i], 0x00);
}

TEST_F(Chain, EveryLayoutRoundTrips) {
  // Going through kLayouts brings a newly added layout under this test without a change here.
  for (const auto& info : kLayouts) {
    SCOPED_TRACE(std::string(info.name));
    const Bytes image = test::SampleImage(info.layout, 1, "round trip", 4, info.blockLength);
    const std::string path = Write(test::ChainFile({image}), std::string(info.name));
    const ReadResult r = ReadFromChain(path, 1, buffer);
    ASSERT_EQ(r.outcome, ReadOutcome::Success);
    EXPECT_EQ(r.layout, info.layout);
    EXPECT_EQ(Image(image.size()), image);
  }
}

TEST_F(Chain, ScanTellsValidNoChainAndCorrupt) {
  const Bytes carrier = test::CarrierBytes(333);
  const Bytes a = test::SampleImage(ImageLayout::Image2100, 1);
  const Bytes b = test::SampleImage(ImageLayout::Image8000, 2);
  Bytes file = test::ChainFile({a, b}, carrier);

  // The offsets can be followed by hand: the marker lies at 333 and the Image2100 block at 337.
  // Its 8519 + 4 bytes end at 8860, its trailer at 8864, where the Image8000 block begins. That
  // block's 32772 bytes and last trailer end the file at 41640. The scan lists the blocks newest
  // first, as programs are numbered.
  ChainScan scan = ScanChain(file);
  EXPECT_EQ(scan.state, ChainState::Valid);
  EXPECT_EQ(scan.markerOffset, 333u);
  ASSERT_EQ(scan.blocks.size(), 2u);
  EXPECT_EQ(scan.blocks[0].layout, ImageLayout::Image8000);
  EXPECT_EQ(scan.blocks[0].length, 0x8004u);
  EXPECT_EQ(scan.blocks[0].offset, file.size() - 4 - 0x8004);
  EXPECT_EQ(scan.blocks[1].layout, ImageLayout::Image2100);
  EXPECT_EQ(scan.blocks[1].offset, 337u);
  EXPECT_EQ(ScanChain(Write(file)).state, ChainState::Valid);  // the same from a file

  // A copy cut short, or added to, at its end: found forwards from its start marker.
  for (const Bytes& changed : {Bytes(file.begin(), file.end() - 7), [&] {
                                 Bytes more = file;
                                 more.push_back(0);
                                 return more;
                               }()}) {
    scan = ScanChain(changed);
    EXPECT_EQ(scan.state, ChainState::Corrupt);
    // The backward walk fails at its very first trailer here, so no block is listed even though
    // whole ones are counted in the problem text.
    EXPECT_TRUE(scan.blocks.empty());
    EXPECT_EQ(scan.markerOffset, 333u);
    // Cutting seven bytes removes the last trailer and three check bytes of the newer block,
    // leaving one whole block. Adding a byte leaves both blocks whole and only spoils the reading
    // of the last four bytes.
    EXPECT_NE(scan.problem.find("followed by " + std::string(changed.size() < file.size()
                                                                 ? "1 whole block"
                                                                 : "2 whole blocks")),
              std::string::npos)
        << scan.problem;
    EXPECT_EQ(ChainDamage(scan, 0), scan.problem + "; none of them can be used");
  }
  EXPECT_EQ(ScanChain(Write(Bytes(file.begin(), file.end() - 7))).state, ChainState::Corrupt);

  // Nothing appended is said plainly, without the meaningless length of the last bytes.
  EXPECT_EQ(ScanChain(carrier).state, ChainState::NoChain);
  EXPECT_EQ(ScanChain(carrier).problem, "no programs are appended to it");
  // A file that carries no chain has no damage to report, which keeps it apart from a corrupt one.
  EXPECT_EQ(ChainDamage(ScanChain(carrier), 0), std::nullopt);
  EXPECT_EQ(ScanChain(Bytes{}).state, ChainState::NoChain);
  // A scan treats a missing file as having no chain, whereas ReadFromChain reports Failure for it.
  EXPECT_EQ(ScanChain(dir.File("missing")).state, ChainState::NoChain);

  // Break the trailer of program 2: program 1 still scans, then the walk stops.
  const std::size_t trailer2 = file.size() - 4 - 0x8004 - 4;
  // 12345 is not the block length of a layout, and the message must quote it so that the bad
  // trailer can be recognised.
  const auto bad = test::Trailer(12345);
  std::copy(bad.begin(), bad.end(), file.begin() + static_cast<std::ptrdiff_t>(trailer2));
  scan = ScanChain(file);
  EXPECT_EQ(scan.state, ChainState::Corrupt);
  // The block found before the bad trailer stays in the list, unlike in the cut copy above, where
  // the first step already failed.
  EXPECT_EQ(scan.blocks.size(), 1u);
  EXPECT_NE(scan.problem.find("12345"), std::string::npos) << scan.problem;
}

// A signed Windows program carries its certificate table after the chain, aligned with zero
// bytes: every reader finds the chain before them, whatever the alignment took.
TEST_F(Chain, SignedWindowsProgramStillCarriesItsChain) {
  const Bytes a = test::SampleImage(ImageLayout::Image2100, 1, "older", 4, 1);
  const Bytes b = test::SampleImage(ImageLayout::Image8000, 2, "newer", 4, 2);
  // Eight carrier sizes in a row give every remainder modulo 8, so the certificate table's
  // eight-byte alignment takes each count of zero bytes from 0 to 7.
  for (std::size_t carrier = 1000; carrier < 1008; ++carrier) {
    Bytes program = test::PeHeaders();
    test::Append(program, test::CarrierBytes(carrier));
    const Bytes packed = test::ChainFile({a, b}, program);
    const Bytes file = test::SignedLikeAuthenticode(packed);
    SCOPED_TRACE(std::to_string(file.size() - 1464 - packed.size()) + " zero bytes of alignment");
    const std::string path = Write(file);

    for (const ChainScan& scan : {ScanChain(file), ScanChain(path)}) {
      EXPECT_EQ(scan.state, ChainState::Valid) << scan.problem;
      EXPECT_EQ(scan.markerOffset, program.size());
      // chainEnd is where the appended chain stops and fileSize is the whole signed file. Offsets
      // counted back from the file's end would land in the certificate table.
      EXPECT_EQ(scan.chainEnd, packed.size());
      EXPECT_EQ(scan.fileSize, file.size());
      ASSERT_EQ(scan.blocks.size(), 2u);
      EXPECT_EQ(scan.blocks[0].layout, ImageLayout::Image8000);
    }
    ReadResult r = ReadFromChain(path, 2, buffer);
    ASSERT_EQ(r.outcome, ReadOutcome::Success);
    EXPECT_EQ(Image(a.size()), a);
    EXPECT_EQ(ReadFromChain(path, 3, buffer).outcome, ReadOutcome::EndOfChain);
    // One reader serves all three calls in rising order, and it must find the same chain end as
    // the separate reads above.
    SequentialChainReader reader(path);
    // The newer image was appended last, so it is program 1 and the older one program 2.
    for (const auto& [index, image] : {std::pair{1, b}, std::pair{2, a}}) {
      r = reader.Read(static_cast<std::uint16_t>(index), buffer);
      ASSERT_EQ(r.outcome, ReadOutcome::Success) << "program " << index;
      EXPECT_EQ(Image(image.size()), image);
    }
    EXPECT_EQ(reader.Read(3, buffer).outcome, ReadOutcome::EndOfChain);
  }
  // Signed without a chain: nothing is carried, and nothing looks cut short.
  Bytes bare = test::PeHeaders();
  test::Append(bare, test::CarrierBytes(1001));
  EXPECT_EQ(ScanChain(test::SignedLikeAuthenticode(bare)).state, ChainState::NoChain);
}

TEST(Resource, ZantorIsFoundWhateverTheCase) {
  const auto upper = FindResource("ZANTOR");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->size(), kZantorBlockLength);
  const auto lower = FindResource("zantor");
  ASSERT_TRUE(lower);
  // Equal pointers show that both spellings reach the same stored bytes and not two copies.
  EXPECT_EQ(lower->data(), upper->data());
  // A name that is only the beginning of a resource's name must not match.
  EXPECT_FALSE(FindResource("ZANTO"));
  EXPECT_FALSE(FindResource(""));
}

TEST(Resource, ZantorReadsLikeAnAppendedBlockWithTheSameContent) {
  Bytes fromResource(kImageBufferSize, 0);
  const ReadResult r = ReadFromResource("Zantor", kZantorBlockLength, fromResource);
  ASSERT_EQ(r.outcome, ReadOutcome::Success);
  EXPECT_EQ(r.layout, ImageLayout::Image8000);
  const Bytes raw = test::ReadBytes(ISP_ZANTOR_RAW);
  ASSERT_EQ(raw.size(), 32768u);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), fromResource.begin()));

  // The resource is the block the packer would make, without the trailer.
  const auto resource = *FindResource("ZANTOR");
  EXPECT_EQ(Bytes(resource.begin(), resource.end()), EncodeBlock(raw));

  testing::TempDir dir;
  const std::string path = dir.File("tool");
  test::WriteBytes(path, test::ChainFile({raw}));
  Bytes fromChain(kImageBufferSize, 0);
  const ReadResult c = ReadFromChain(path, 1, fromChain);
  ASSERT_EQ(c.outcome, ReadOutcome::Success);
  EXPECT_EQ(c.layout, r.layout);
  // Whole buffers are compared, including the part behind the image. This works because both
  // started as zeros and both reads write the image only.
  EXPECT_EQ(fromChain, fromResource);

  // Its header names GSM module 40, so loading it never asks for the device.
  ProgramIdentity identity;
  std::uint8_t language = 0;
  // 0x7FC0 plus 64 is 0x8000, so the header occupies the last bytes of the 32768-byte image.
  ParseProgramHeader(std::span<const std::uint8_t>(fromResource).subspan(0x7FC0, 64), identity,
                     language);
  EXPECT_EQ(identity.form, IdentityForm::ByHeader);
  EXPECT_EQ(identity.kind, 40);
}

TEST(Resource, UnknownNameOrWrongLengthFails) {
  Bytes buffer(kImageBufferSize);
  EXPECT_EQ(ReadFromResource("NOSUCH", kZantorBlockLength, buffer).outcome, ReadOutcome::Failure);
  EXPECT_EQ(ReadFromResource("ZANTOR", 32771, buffer).outcome, ReadOutcome::Failure);
  // A length the resource cannot deliver: the stream ends early.
  EXPECT_EQ(ReadFromResource("ZANTOR", 0x10004, buffer).outcome, ReadOutcome::Failure);
  // A shorter accepted length reads other check bytes, which do not match.
  EXPECT_EQ(ReadFromResource("ZANTOR", 0x7004, buffer).outcome, ReadOutcome::Failure);
}

}  // namespace
}  // namespace isp::firmware
