// isp-pack: round trips and refusals, run in-process through RunPack; one test runs the
// program itself for its exit codes.
#include "tools/pack/pack.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "firmware/container.h"
#include "tests/firmware/test_support.h"

namespace isp::tools::pack {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Drives the isp-pack commands against a throwaway tool file and checks the exit code, both text
// streams and the bytes left on disk. Pack hands an argument list to RunPack and returns what came
// back as an Outcome, while the PackTest fixture supplies the folder, the tool and the input
// images. Code 0 means done, 1 a refusal or damage, 2 a wrong command line. Programs count from
// the end of the file, so the block added last is program 1. An Image8000 block takes 0x8004 bytes
// plus a 4-byte trailer, 32,776 together, and the damage tests compute their offsets from that.
struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

// Runs one command in-process with string streams in place of the console, so a test can tell what
// went to standard output from what went to the error stream. The arguments start at the command
// word, without a program name.
Outcome Pack(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Outcome run;
  run.code = RunPack(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Splits on newlines. A final newline adds no empty last line and empty text gives an empty list,
// so the size is the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A new fixture, and so a new folder, serves each test; what one test does to the tool cannot
// reach the next.
class PackTest : public ::testing::Test {
 protected:
  // Must stay declared before tool: members are initialised in declaration order, and tool's
  // initialiser calls dir.File. It is also destroyed after them, taking the folder with it.
  testing::TempDir dir;
  std::string tool = dir.File("isp");
  // The tool's bytes before a chain is added. Kept unchanged, so that a test can compare the file
  // on disk with it after a strip or a refusal.
  Bytes carrier = test::CarrierBytes(4096);

  PackTest() {
    test::WriteBytes(tool, carrier);
    // Mode 0755. The execute bits matter to the tests that check that add and strip carry the mode
    // over to the file they write.
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  // Returns the full path, so that a call can stand directly inside an argument list.
  std::string Image(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.File(name);
    test::WriteBytes(path, bytes);
    return path;
  }

  // Every file in the folder: a failure must leave no temporary file behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets two snapshots of the same folder
    // compare equal. The names alone are compared, so tests check contents separately.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PackTest, AddThenExtractGivesTheRawImage) {
  const Bytes raw = test::SampleImage(device::ImageLayout::Image2100, 89, "transmitter");
  const std::string image = Image("t.bin", raw);
  Outcome r = Pack({"add", tool, image});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("as program 1"), std::string::npos) << r.out;
  const std::string out = dir.File("x.bin");
  r = Pack({"extract", tool, "1", "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  // What comes out is the image as it went in, without the check value and trailer that the chain
  // stores with it.
  EXPECT_EQ(test::ReadBytes(out), raw);
}

// Images are appended in the order named and the chain is numbered from its end. With a then b, b
// is program 1 at blocks[0] and a is program 2 at blocks[1]. Two different layouts make a mix-up
// visible.
TEST_F(PackTest, LastImageNamedBecomesProgram1) {
  const Bytes a = test::SampleImage(device::ImageLayout::Image8000, 1, "a");
  const Bytes b = test::SampleImage(device::ImageLayout::Image7000, 5, "b");
  ASSERT_EQ(Pack({"add", tool, Image("a.bin", a), Image("b.bin", b)}).code, 0);
  const firmware::ChainScan scan = firmware::ScanChain(tool);
  ASSERT_EQ(scan.state, firmware::ChainState::Valid);
  ASSERT_EQ(scan.blocks.size(), 2u);
  EXPECT_EQ(scan.blocks[0].layout, device::ImageLayout::Image7000);
  // The chain's table (no signatures: its count, length and magic) lies before the marker.
  EXPECT_EQ(scan.markerOffset, carrier.size() + 14);
  EXPECT_EQ(scan.statedPrograms, 2);
  ASSERT_EQ(Pack({"extract", tool, "2", "-o", dir.File("2.bin")}).code, 0);
  EXPECT_EQ(test::ReadBytes(dir.File("2.bin")), a);
  // A second add appends to the chain: no second start marker.
  ASSERT_EQ(Pack({"add", tool, Image("c.bin", a)}).code, 0);
  const firmware::ChainScan again = firmware::ScanChain(tool);
  EXPECT_EQ(again.blocks.size(), 3u);
  // The marker stays 14 bytes past the carrier, so the second add left one table of the same size
  // in front of it, while the count in that table went from 2 to 3.
  EXPECT_EQ(again.markerOffset, carrier.size() + 14);
  EXPECT_EQ(again.statedPrograms, 3);
}

TEST_F(PackTest, StripRestoresTheOriginalBytesAndModeBits) {
  const auto mode = fs::status(tool).permissions();
  ASSERT_EQ(
      Pack({"add", tool, Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 1))})
          .code,
      0);
  // The add rewrote the tool in place; a replacement created with default permissions would have
  // lost the execute bits.
  EXPECT_EQ(fs::status(tool).permissions(), mode);
  const std::string out = dir.File("stripped");
  Outcome r = Pack({"strip", tool, "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::ReadBytes(out), carrier);
  EXPECT_EQ(fs::status(out).permissions(), mode);
  // Without -o the tool itself is rewritten. Content and mode are checked again because this is a
  // different output path from the one above.
  r = Pack({"strip", tool});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::ReadBytes(tool), carrier);
  EXPECT_EQ(fs::status(tool).permissions(), mode);
  // Stripping a tool that has no chain counts as success, and the remark goes to standard output,
  // not to the error stream.
  r = Pack({"strip", tool});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("carries no chain"), std::string::npos);
}

TEST_F(PackTest, AddWithOutputLeavesTheToolAlone) {
  const std::string out = dir.File("isp-packed");
  ASSERT_EQ(Pack({"add", tool, Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 1)),
                  "-o", out})
                .code,
            0);
  EXPECT_EQ(test::ReadBytes(tool), carrier);
  // The output is a new file, so its mode has to be taken from the tool for the packed copy to be
  // executable too.
  EXPECT_EQ(fs::status(out).permissions(), fs::status(tool).permissions());
  EXPECT_EQ(firmware::ScanChain(out).blocks.size(), 1u);
}

TEST_F(PackTest, ListShowsTheProgramListEntries) {
  const std::string a =
      Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 58, "keypad", 3, 1, "1.05"));
  const std::string b =
      Image("b.bin", test::SampleImage(device::ImageLayout::Image8000, 0, "", 1, 2, "2.00"));
  const std::string c =
      Image("c.bin", test::SampleImage(device::ImageLayout::Image2100, 89, "transmitter"));
  // Named a, b, c and therefore listed c, b, a: the transmitter is entry 1 and the keypad entry 3.
  ASSERT_EQ(Pack({"add", tool, a, b, c}).code, 0);
  const Outcome r = Pack({"list", tool});
  ASSERT_EQ(r.code, 0) << r.err;
  // The lines are compared whole, spacing included. The digests are the first 12 hex digits over
  // the generated sample images, so a change to SampleImage means new values here. The second
  // image has no caption and names no kind, which leaves its entry blank after the number.
  const std::vector<std::string> expected = {
      " 1: Transmitter module 67 v1.00 2026-01-01 transmitter (STM8S103)  [Image2100, sha256 "
      "0ca55e5909a6, not signed]",
      " 2:   [Image8000, names no hardware kind, sha256 07fe469cffd0, not signed]",
      " 3: LCD keypad 1 v1.05 2026-01-01 keypad (W78E365)  [Image8000, sha256 97a8eb2bd5f9, not "
      "signed]",
  };
  EXPECT_EQ(Lines(r.out), expected);
}

// Nothing carried is said plainly with exit 0; damage, also a chain cut short at its end,
// exits 1 and says what can still be used.
TEST_F(PackTest, ListTellsNothingCarriedFromDamage) {
  const Bytes image = test::SampleImage(device::ImageLayout::Image8000, 1, "one");
  const Bytes four = test::ChainFile({image, image, image, image}, carrier);
  Bytes program1Damaged = four;
  // Counted from the end, 4 bytes are the trailer of program 1, so 20 back lands 16 bytes before
  // the end of its block. The trailer stays intact and the walk still finds four blocks; just the
  // decoding of program 1 fails.
  program1Damaged[four.size() - 20] ^= 0xFF;
  // Here lines is the number of entries expected on standard output, and said holds texts looked
  // for on the error stream, also in the two cases that exit 0. The cut of 7 bytes takes the
  // 4-byte trailer and 3 bytes of program 1, so no walk from the end is possible and the report
  // counts the 3 whole blocks after the marker instead.
  const struct {
    const char* name;
    Bytes file;
    int code;
    std::size_t lines;
    std::vector<std::string> said;
  } cases[] = {
      {"no chain", carrier, 0, 0, {"carries no programs (no chain is appended to it)"}},
      {"start marker only",
       test::ChainFile({}, carrier),
       0,
       0,
       {"carries no programs (its chain holds only the start marker)"}},
      {"cut short by 7 bytes",
       Bytes(four.begin(), four.end() - 7),
       1,
       0,
       {"the chain is damaged", "start marker at offset 4096 is followed by 3 whole blocks",
        "cut short", "can use none of its programs"}},
      {"program 1 of 4 damaged",
       program1Damaged,
       1,
       4,
       {"program 1 does not decode", "can use none of its programs"}},
  };
  for (const auto& c : cases) {
    test::WriteBytes(tool, c.file);
    const Outcome r = Pack({"list", tool});
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(Lines(r.out).size(), c.lines) << c.name << "\n" << r.out;
    for (const std::string& text : c.said)
      EXPECT_NE(r.err.find(text), std::string::npos) << c.name << ": " << r.err;
    // The wording of the chain format must not show up in the messages for these cases, whatever
    // the damage.
    EXPECT_EQ(r.err.find("block length"), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST_F(PackTest, ProgramThatDoesNotDecodeIsListedAsFileReadError) {
  const Bytes image = test::SampleImage(device::ImageLayout::Image8000, 1, "one");
  ASSERT_EQ(
      Pack({"add", tool, Image("a.bin", image), Image("b.bin", image), Image("c.bin", image)}).code,
      0);
  Bytes file = test::ReadBytes(tool);
  // Two blocks with their trailers are 2 * 32,776 = 65,552 bytes, so this is byte 10 of program
  // 2's block. The trailers are untouched, which is why programs 1 and 3 are still reached and
  // listed.
  file[file.size() - 2 * (0x8004 + 4) + 10] ^= 0xFF;  // inside program 2
  test::WriteBytes(tool, file);
  const Outcome r = Pack({"list", tool});
  // The listing is complete, yet one program that does not decode is enough for exit code 1.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("program 2 does not decode"), std::string::npos) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], " 2: File read error  [Image8000, check value does not match]");
  EXPECT_EQ(lines[2], " 3: LCD keypad 1 v1.00 2026-01-01 one  [Image8000, sha256 ac4ced70320e, not signed]");
  const Outcome x = Pack({"extract", tool, "2", "-o", dir.File("x.bin")});
  EXPECT_EQ(x.code, 1);
  EXPECT_NE(x.err.find("does not decode"), std::string::npos);
  // Decoding has to succeed before the output is created, so a failed extract leaves no partial
  // file.
  EXPECT_FALSE(fs::exists(dir.File("x.bin")));
}

TEST_F(PackTest, CorruptChainIsListedAsFarAsItReadsAndNotExtended) {
  const Bytes image = test::SampleImage(device::ImageLayout::Image8000, 2, "two");
  ASSERT_EQ(Pack({"add", tool, Image("a.bin", image), Image("b.bin", image)}).code, 0);
  Bytes file = test::ReadBytes(tool);
  // Going back from the end: program 1 with its trailer (32,776 bytes), then the 4 bytes of
  // program 2's trailer, which sit right before program 1's block. The walk thus reads program 1
  // first and breaks when it goes on to program 2.
  const std::size_t trailer2 = file.size() - (0x8004 + 4) - 4;
  const auto outside = test::Trailer(0x80004);  // an accepted length reaching before the file
  std::copy(outside.begin(), outside.end(), file.begin() + static_cast<std::ptrdiff_t>(trailer2));
  test::WriteBytes(tool, file);

  const Outcome r = Pack({"list", tool});
  EXPECT_EQ(r.code, 1);
  // Program 1 is still shown, but the entry ends after the digest: with the chain corrupt, nothing
  // is said about signatures.
  EXPECT_EQ(Lines(r.out),
            std::vector<std::string>{
                " 1: Control panel 2 v1.00 2026-01-01 two  [Image8000, sha256 2f250a34e1e6]"});
  EXPECT_NE(r.err.find("corrupt after program 1"), std::string::npos) << r.err;

  // Taken after the images exist and before the refused add, so an extra name afterwards can come
  // only from a leftover of that add.
  const auto before = Files();
  const Outcome add = Pack({"add", tool, dir.File("a.bin")});
  EXPECT_EQ(add.code, 1);
  EXPECT_NE(add.err.find("corrupt chain"), std::string::npos) << add.err;
  EXPECT_EQ(test::ReadBytes(tool), file);
  EXPECT_EQ(Files(), before);
  // Strip refuses too, since a corrupt chain does not show reliably where the tool's own bytes
  // end.
  EXPECT_EQ(Pack({"strip", tool}).code, 1);
  EXPECT_EQ(test::ReadBytes(tool), file);
  const Outcome x = Pack({"extract", tool, "2"});
  EXPECT_EQ(x.code, 1);
  EXPECT_NE(x.err.find("corrupt"), std::string::npos);
}

// A signed Windows program is listed through its certificate table, but its chain is never
// rewritten: the signature would no longer hold.
TEST_F(PackTest, SignedToolIsListedButNotChanged) {
  // The headers go in front so that the file reads as a Windows program; the certificate table is
  // put behind everything, chain included, further down.
  Bytes program = test::PeHeaders();
  test::Append(program, carrier);
  const std::string a = Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 1));
  // The refusal must not depend on a chain being there: a signed program that carries nothing yet
  // gets the same message for add and for strip.
  for (const bool packed : {true, false}) {
    Bytes file = packed ? test::ChainFile({test::SampleImage(device::ImageLayout::Image2100, 5)},
                                          program)
                        : program;
    file = test::SignedLikeAuthenticode(file);
    test::WriteBytes(tool, file);
    if (packed) {
      const Outcome list = Pack({"list", tool});
      EXPECT_EQ(list.code, 0) << list.err;
      EXPECT_EQ(Lines(list.out).size(), 1u) << list.out;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", tool, a}, {"strip", tool}}) {
      const Outcome r = Pack(args);
      EXPECT_EQ(r.code, 1) << args[0];
      EXPECT_NE(r.err.find(tool + " is signed: an Authenticode certificate table follows its "
                                  "chain"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(test::ReadBytes(tool), file) << args[0];
    }
  }
}

TEST_F(PackTest, WrongSizeIsRefusedWithTheAcceptedSizes) {
  const std::string good = Image("good.bin", test::SampleImage(device::ImageLayout::Image8000, 1));
  // 32,771 is 0x8000 + 3, three bytes more than an Image8000 image. The good image is named first
  // to show that sizes are checked before anything is written, so one bad image stops the whole
  // add.
  const std::string bad = Image("bad.bin", Bytes(32771, 0));
  const auto before = Files();
  const Outcome r = Pack({"add", tool, good, bad});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.bin holds 32,771 bytes"), std::string::npos) << r.err;
  // Goes through the layout table itself, so a layout added there must appear in the message as
  // well. The closing bracket makes the name match to its end, not as the start of a longer one.
  for (const auto& info : device::kLayouts)
    EXPECT_NE(r.err.find(std::string(info.name) + ")"), std::string::npos) << info.name;
  EXPECT_NE(r.err.find("8,519 bytes (Image2100)"), std::string::npos);
  EXPECT_NE(r.err.find("Nothing was written"), std::string::npos);
  EXPECT_EQ(test::ReadBytes(tool), carrier);
  EXPECT_EQ(Files(), before);
}

TEST_F(PackTest, MissingFilesAreNamed) {
  Outcome r = Pack({"add", dir.File("nope"), dir.File("x.bin")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("tool " + dir.File("nope") + " does not exist"), std::string::npos) << r.err;
  r = Pack({"add", tool, dir.File("x.bin")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("image " + dir.File("x.bin") + " does not exist"), std::string::npos);
  EXPECT_EQ(test::ReadBytes(tool), carrier);
  EXPECT_EQ(Pack({"list", dir.File("nope")}).code, 1);
  EXPECT_EQ(Pack({"extract", dir.File("nope"), "1"}).code, 1);
  EXPECT_EQ(Pack({"strip", dir.File("nope")}).code, 1);
  r = Pack({"add", tool, tool});  // the tool itself is no image
  EXPECT_EQ(r.code, 1);
  // The images are fine here; it is the output's folder that is missing, and add does not create
  // it.
  r = Pack({"add", tool, Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 1)), "-o",
            dir.File("no/such/folder/out")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos);
}

TEST_F(PackTest, ExtractBeyondTheChainNamesTheCount) {
  ASSERT_EQ(Pack({"add", tool, Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 1)),
                  Image("b.bin", test::SampleImage(device::ImageLayout::Image8000, 2))})
                .code,
            0);
  Outcome r = Pack({"extract", tool, "3"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("carries 2 programs; there is no program 3"), std::string::npos) << r.err;
  // Numbers start at 1, so 0 is a wrong command line (2), while 3 is a proper number that this
  // chain of two cannot serve (1).
  r = Pack({"extract", tool, "0"});
  EXPECT_EQ(r.code, 2);
  // Only plain digits pass: no sign, space, fraction or empty text. 65536 is one more than 16 bits
  // hold and is refused as a usage error, not looked up in the chain.
  for (const std::string bad : {"x1", "+1", " 1", "1.0", "65536", ""})
    EXPECT_EQ(Pack({"extract", tool, bad}).code, 2) << bad;
}

TEST_F(PackTest, AddThroughASymbolicLinkRewritesTheFileItNames) {
  const std::string link = dir.File("isp-link");
  std::error_code ec;
  fs::create_symlink(tool, link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  ASSERT_EQ(
      Pack({"add", link, Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 1))})
          .code,
      0);
  // Renaming a new file over the link's own path would turn the link into a regular file and leave
  // the real tool without the chain, so both are checked.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(firmware::ScanChain(tool).blocks.size(), 1u);
}

// What a careless neighbour or an attacker can put where isp-pack reads or writes: a link to
// someone else's file, a device node, a FIFO (which would block a read for ever), an input
// named as the output, an image of absurd size. Each is refused; nothing is changed.
TEST_F(PackTest, RefusesWhatItMustNotReadOrWrite) {
  const std::string image = Image("a.bin", test::SampleImage(device::ImageLayout::Image8000, 1));
  // Gives the tool a program first, so that the extract case below fails because of its output and
  // not for want of program 1.
  ASSERT_EQ(Pack({"add", tool, image}).code, 0);
  const std::string victim = Image("victim.txt", Bytes{'k', 'e', 'e', 'p'});
  const std::string planted = dir.File("out-link");
  std::error_code ec;
  fs::create_symlink(victim, planted, ec);
  const std::string fifo = dir.File("fifo");
  // Creating a FIFO can fail on some file systems; the cases that use it are then left out.
  const bool haveFifo = ::mkfifo(fifo.c_str(), 0600) == 0;
  // A sparse file of 2 GiB: refused by its size, not read.
  const std::string huge = dir.File("huge.bin");
  { std::ofstream(huge, std::ios::binary); }
  // 2 << 30 is 2,147,483,648, one more than a 32-bit int holds, hence the wide type. Growing the
  // file this way writes no data.
  fs::resize_file(huge, std::uintmax_t{2} << 30, ec);
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"add", tool, image, "-o", planted}, "is a symbolic link"},
      {{"add", tool, image, "-o", "/dev/null"}, "not a regular file"},
      {{"add", tool, image, "-o", image}, "is the input"},
      {{"extract", tool, "1", "-o", tool}, "is the input"},
      {{"add", tool, huge}, "no image size"},
      {{"list", "/dev/zero"}, "not a regular file"},
  };
  const Bytes toolBefore = test::ReadBytes(tool);
  for (const auto& c : cases) {
    const Outcome r = Pack(c.args);
    EXPECT_NE(r.code, 0) << c.args[0] << " " << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(test::ReadBytes(tool), toolBefore);
  EXPECT_EQ(test::ReadBytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
  // If output were put in place by renaming over the given path, a run with enough rights would
  // replace the device node with a regular file.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  if (haveFifo) {
    // The FIFO stands in turn as the tool to list, as the image and as the tool to extend. A plain
    // open for reading waits until a writer appears, so if the file type were checked too late,
    // this test would hang instead of failing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", fifo}, {"add", tool, fifo}, {"add", fifo, image}}) {
      const Outcome r = Pack(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
  }
}

// A chain cut at a block boundary still walks as a chain; its table's count tells it is short.
TEST_F(PackTest, AChainCutAtABlockBoundaryIsCalledDamaged) {
  const Bytes image = test::SampleImage(device::ImageLayout::Image8000, 1, "one");
  ASSERT_EQ(Pack({"add", tool, Image("a.bin", image), Image("b.bin", image)}).code, 0);
  Bytes file = test::ReadBytes(tool);
  // Keeps the iterator arithmetic below inside the vector: end minus 32,776 must not come before
  // begin.
  ASSERT_GT(file.size(), 0x8004u + 4);
  // The file now ends with program 2's intact trailer, so the walk from the end succeeds and finds
  // one block. Only the count of 2 in the table contradicts it.
  file.erase(file.end() - (0x8004 + 4), file.end());  // program 1 and its trailer gone
  test::WriteBytes(tool, file);
  const Outcome r = Pack({"list", tool});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cut short: its table says it holds 2 programs, but only 1"),
            std::string::npos)
      << r.err;
  const Outcome add = Pack({"add", tool, dir.File("a.bin")});
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(test::ReadBytes(tool), file);
}

// What add takes but a line engineer should hear of.
TEST_F(PackTest, AddWarnsOfImagesThatCannotBeToldApart) {
  const Bytes keypad = test::SampleImage(device::ImageLayout::Image8000, 58, "keypad", 3, 1, "1.05");
  // 0x8000 bytes of 0xFF have an accepted size but say nothing about the hardware they are for.
  const Bytes blank(0x8000, 0xFF);
  const Outcome r =
      Pack({"add", tool, Image("k.bin", keypad), Image("k2.bin", keypad), Image("ff.bin", blank)});
  // These are warnings: the text goes to the error stream, but the images are added and the code
  // stays 0.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("image " + dir.File("k2.bin") + " is the same image as image " +
                       dir.File("k.bin")),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("image " + dir.File("ff.bin") + " names no hardware kind"),
            std::string::npos)
      << r.err;
  // The same caption, another image: against a program already carried.
  const Bytes other = test::SampleImage(device::ImageLayout::Image8000, 58, "keypad", 3, 9, "1.05");
  const Outcome again = Pack({"add", tool, Image("k3.bin", other)});
  ASSERT_EQ(again.code, 0);
  EXPECT_NE(again.err.find("like program"), std::string::npos) << again.err;
}

TEST_F(PackTest, ExtractWritesProgramNBinByDefault) {
  const Bytes raw = test::SampleImage(device::ImageLayout::Image8000, 1);
  ASSERT_EQ(Pack({"add", tool, Image("a.bin", raw)}).code, 0);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.Path());
  const Outcome r = Pack({"extract", tool, "1"});
  // Restored before the first ASSERT, which returns from the test when it fails. Later tests would
  // otherwise run in a folder that the fixture has removed.
  fs::current_path(cwd);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::ReadBytes(dir.File("program-1.bin")), raw);
}

// The output is named as -o FILE, -o=FILE, --output FILE or --output=FILE, once; a refusal
// names the option and points to --help.
TEST_F(PackTest, OptionsTakeTheirValueEitherWay) {
  const Bytes raw = test::SampleImage(device::ImageLayout::Image2100, 89, "transmitter");
  ASSERT_EQ(Pack({"add", tool, Image("t.bin", raw)}).code, 0);
  // A separate file for each spelling, so that a form that is ignored cannot pass on what an
  // earlier one wrote.
  const std::string a = dir.File("a.bin"), b = dir.File("b.bin"), c = dir.File("c.bin"),
                    d = dir.File("d.bin");
  for (const auto& [output, file] : {std::pair<std::vector<std::string>, std::string>{{"-o", a}, a},
                                     {{"-o=" + b}, b},
                                     {{"--output", c}, c},
                                     {{"--output=" + d}, d}}) {
    std::vector<std::string> args = {"extract", tool, "1"};
    args.insert(args.end(), output.begin(), output.end());
    const Outcome r = Pack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(file), raw);
  }
  // The error text is compared whole, so a refusal is exactly one line. -o and --output count as
  // the same option: giving one of each is a repeat, reported under the long name.
  const struct {
    std::vector<std::string> args;
    std::string said;
  } refusals[] = {
      {{"extract", tool, "1", "-o"},
       "isp-pack: -o needs a file name, got nothing (see isp-pack --help)\n"},
      {{"extract", tool, "1", "-o", "x", "--output", "y"},
       "isp-pack: give --output only once (see isp-pack --help)\n"},
      {{"list", tool, "--fast"}, "isp-pack: unknown option --fast (see isp-pack --help)\n"},
  };
  for (const auto& refusal : refusals) {
    const Outcome r = Pack(refusal.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, refusal.said);
  }
}

TEST_F(PackTest, HelpAndUsage) {
  Outcome r = Pack({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("add TOOL IMAGE..."), std::string::npos);
  EXPECT_EQ(Pack({}).code, 2);
  r = Pack({"frobnicate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unknown command frobnicate"), std::string::npos);
  EXPECT_EQ(Pack({"add", tool}).code, 2);
  EXPECT_EQ(Pack({"list", tool, "--fast"}).code, 2);
  EXPECT_EQ(Pack({"list"}).code, 2);
  // Takes no tool, unlike list, which is a usage error without one.
  EXPECT_EQ(Pack({"layouts"}).code, 0);
}

#ifndef _WIN32
// The other tests see what RunPack returns; this one checks that the built program passes it on as
// its exit status. The shell redirection and the wait macros are POSIX, so it is left out on
// Windows.
TEST_F(PackTest, TheProgramExitsWithItsCodes) {
  const std::string pack = ISP_PACK_PATH;
  const std::string quiet = " >/dev/null 2>&1";
  auto status = [&](const std::string& args) {
    const int raw = std::system((pack + " " + args + quiet).c_str());
    // std::system returns a wait status, not the exit code. A program ended by a signal gives -1,
    // which matches none of the expected codes.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  EXPECT_EQ(status("--help"), 0);
  EXPECT_EQ(status("list '" + tool + "'"), 0);
  EXPECT_EQ(status("add '" + tool + "' '" + dir.File("missing.bin") + "'"), 1);
  EXPECT_EQ(status("bogus"), 2);
}
#endif

}  // namespace
}  // namespace isp::tools::pack
