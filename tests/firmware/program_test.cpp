// Program loading and the program list, with the identification of the loaded program.
#include "firmware/program.h"

#include <gtest/gtest.h>

#include "cycle/loading.h"
#include "firmware/kinds.h"
#include "tests/firmware/test_support.h"

namespace isp::firmware {
namespace {

// The layouts the firmware tests build images for.
using namespace device;
using cycle::ChooseDeviceRequest;
using cycle::OpenFile;
using cycle::ReadFiles;

using test::Bytes;

// Sets the last bytes of an identity area (header bytes that no format examines) so that
// the area's checksum is `target`.
void TuneIdentityArea(std::span<std::uint8_t> area, std::uint16_t target) {
  // Bytes 125 and 126 are searched and byte 127 is calculated. Since CheckA is right for each pair
  // by that calculation, only the 8 bits of CheckB are left to chance, and 65,536 pairs are tried
  // for them. The area must have at least 128 bytes.
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      area[125] = static_cast<std::uint8_t>(x);
      area[126] = static_cast<std::uint8_t>(y);
      // The last byte must be 0 while CheckA is measured. CheckA then grows by exactly the byte
      // put there, modulo 256: with 0x40 measured and 0xCC wanted, the byte is 0x8C. A value left
      // from the previous round would spoil the difference.
      area[127] = 0;
      // The last byte adds to CheckA directly: pick it for CheckA, then see whether CheckB fits.
      area[127] = static_cast<std::uint8_t>((target >> 8) - (IdentityChecksum(area) >> 8));
      if (IdentityChecksum(area) == target) return;
    }
  }
  // FAIL returns from this function only; the calling test goes on with an image that does not
  // have the wanted checksum.
  FAIL() << "no tuning found";
}

// A classic image without any valid header whose identity area checksums to `checksum`.
Bytes ClassicImageWithChecksum(ImageLayout layout, std::uint16_t checksum) {
  Bytes image = test::SampleImage(layout, 1);
  const std::size_t size = image.size();
  // Both headers must go, or a valid one would be used before the checksum. The main header lies
  // inside the 128 bytes that are summed, so the tuning has to come after this.
  image[size - 64] = 0;   // main header: no format
  image[size - 192] = 0;  // secondary header: no format
  TuneIdentityArea(std::span<std::uint8_t>(image).subspan(size - 128, 128), checksum);
  return image;
}

// Each test gets its own folder, user interface and program state. `program` is kept between loads
// within a test, which the tests of repeated loading rely on.
class Loading : public ::testing::Test {
 protected:
  testing::TempDir dir;
  test::FakeUi ui;
  LoadSettings settings;
  LoadedProgram program;

  // Only names the file; a test must write it before loading from the chain.
  Loading() { settings.toolPath = dir.File("isp"); }

  // Programs are counted from the end of the file: the last image given here is program 1, the
  // first is the oldest.
  void WriteTool(const std::vector<Bytes>& images) {
    test::WriteBytes(settings.toolPath, test::ChainFile(images));
  }
  // After the call programIndex is still `index` if the program was read, even when no device was
  // chosen, and 0 at the end of the chain or after a read failure.
  void Load(std::uint16_t index) {
    program.programIndex = index;
    OpenFile(program, settings, ui);
  }
  // `content` is written as it is, so a test that wants a proper marker must supply the line end
  // itself.
  void WriteMarker(const std::string& content) {
    settings.marker = ServiceMarker{dir.File("test.cfg"), "Tech 42"};
    test::WriteText(settings.marker.path, content);
  }
};

TEST_F(Loading, ReadFilesListsThreePrograms) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 1, "alpha"),
             test::SampleImage(ImageLayout::Image8000, 58, "beta", 3),
             test::SampleImage(ImageLayout::Image2100, 89, "gamma")});
  ReadFiles(program, settings, ui);
  const std::vector<std::string> expected = {
      " 1: Transmitter module 67 v1.00 2026-01-01 gamma (STM8S103)",
      " 2: LCD keypad 1 v1.00 2026-01-01 beta (W78E365)",
      " 3: LCD keypad 1 v1.00 2026-01-01 alpha",
  };
  EXPECT_EQ(program.programList, expected);
  EXPECT_TRUE(program.severalPrograms);
  // OpenFile set the index to 0 when it found no fourth program; that is also how ReadFiles knows
  // where to stop.
  EXPECT_EQ(program.programIndex, 0);
  // The oldest program stays loaded.
  EXPECT_EQ(program.caption, "LCD keypad 1\r\n v1.00 2026-01-01 alpha");
  // The last OpenFile, which met the end of the chain, forgot the layout (step 1).
  EXPECT_FALSE(program.layout);
  EXPECT_EQ(program.hardwareKind, 1);
  EXPECT_EQ(program.loadedFileName, settings.toolPath);
  EXPECT_TRUE(ui.chooseRequests.empty());
  // One clear for each program read; the fourth OpenFile, which met the end, adds none.
  EXPECT_EQ(ui.Clears(), 3);
  EXPECT_EQ(ui.labels.back(), program.caption);
}

TEST_F(Loading, ReadFilesWithOneProgram) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 2, "only")});
  ReadFiles(program, settings, ui);
  ASSERT_EQ(program.programList.size(), 1u);
  EXPECT_EQ(program.programList[0], " 1: Control panel 2 v1.00 2026-01-01 only");
  EXPECT_FALSE(program.severalPrograms);
}

TEST_F(Loading, ReadFilesStopsAtAReadFailureAndKeepsTheEntriesBefore) {
  Bytes file = test::ChainFile({test::SampleImage(ImageLayout::Image8000, 1, "three"),
                                test::SampleImage(ImageLayout::Image8000, 2, "two"),
                                test::SampleImage(ImageLayout::Image8000, 3, "one")});
  // Counted from the end: program 1 takes 4 bytes of trailer and 0x8004 of image with its check
  // value, then come the 4 trailer bytes of program 2, and 100 bytes further in is its content.
  file[file.size() - 4 - 0x8004 - 4 - 100] ^= 0x01;  // inside program 2
  test::WriteBytes(settings.toolPath, file);
  ReadFiles(program, settings, ui);
  ASSERT_EQ(program.programList.size(), 1u);
  EXPECT_EQ(program.programList[0], " 1: Trunking card 3 v1.00 2026-01-01 one");
  // A failure ends the list just as the end of the chain does, so program 3 is not reached
  // although it is intact. Only the caption tells the two endings apart.
  EXPECT_EQ(program.programIndex, 0);
  EXPECT_EQ(program.caption, "File read error");
  EXPECT_EQ(ui.labels.back(), "File read error");
  EXPECT_FALSE(program.severalPrograms);
}

TEST_F(Loading, Kind58ShowsTheCaptionOfKind1) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 58, "keypad", 3)});
  Load(1);
  EXPECT_EQ(program.caption, "LCD keypad 1\r\n v1.00 2026-01-01 keypad");
  EXPECT_EQ(program.hardwareKind, 58);
  EXPECT_EQ(program.headerKind, 58);
  // The chip note follows the kind in the header, 58, not the borrowed caption; kind 1 has no
  // note.
  EXPECT_EQ(ProgramListEntry(program, 1), " 1: LCD keypad 1 v1.00 2026-01-01 keypad (W78E365)");
  EXPECT_EQ(program.cardAddressChoice, 255);
}

TEST_F(Loading, Format1AsksForTheDevice) {
  WriteTool({test::SampleImage(ImageLayout::Image7000, 0, "", 1, 1, "1.05")});
  // A format 1 header names no kind, so the dialog is asked; this is the answer the fake gives.
  ui.chooseAnswers = {51};
  Load(1);
  ASSERT_EQ(ui.chooseRequests.size(), 1u);
  EXPECT_EQ(ui.chooseRequests[0].caption, "Choose device");
  EXPECT_EQ(program.versionLabel, " v1.05");
  EXPECT_EQ(program.caption, "Control panel 51\r\n v1.05");
  EXPECT_EQ(program.hardwareKind, 51);
  // The choice goes to hardwareKind and lastChosenKind, while headerKind keeps what the file said.
  EXPECT_EQ(program.headerKind, 0);
  EXPECT_EQ(program.lastChosenKind, 51);
  EXPECT_TRUE(program.kindWasChosen);
  EXPECT_EQ(program.loadedFileName, settings.toolPath);
  // Asked again on every load of such a program.
  ui.chooseAnswers = {52};
  // The earlier answer 51 is remembered but not reused here; only the service override does that.
  Load(1);
  EXPECT_EQ(ui.chooseRequests.size(), 2u);
  EXPECT_EQ(program.caption, "LCD keypad 52\r\n v1.05");
}

TEST_F(Loading, ChecksumIdentifiedProgramAsksForTheDevice) {
  WriteTool({ClassicImageWithChecksum(ImageLayout::Image10000, 0x0000)});
  // Starts at the opposite of the expected value, so the 1 must come from the checksum's row.
  program.fileClock24MHz = 0;
  ui.chooseAnswers = {51};
  Load(1);
  EXPECT_EQ(program.identity, (ProgramIdentity{0, IdentityForm::ByChecksum, "2.01 24MHz"}));
  EXPECT_EQ(program.fileClock24MHz, 1);
  // The label carries the version without the clock that stands in the identity text.
  EXPECT_EQ(program.versionLabel, " v2.01");
  EXPECT_EQ(ui.chooseRequests.size(), 1u);
  EXPECT_EQ(program.caption, "Control panel 51\r\n v2.01");
}

TEST_F(Loading, ChecksumIdentified12MHzProgramClearsTheClockFlag) {
  WriteTool({ClassicImageWithChecksum(ImageLayout::Image8000, 0xFF7B)});
  ui.chooseAnswers = {2};
  Load(1);
  EXPECT_EQ(program.identity.text, "1.02 12MHz");
  // 0xFF7B finds 0x0102, whose top bit is clear: 12MHz, so the flag becomes 0.
  EXPECT_EQ(program.fileClock24MHz, 0);
  EXPECT_EQ(program.caption, "Control panel 2\r\n v1.02");
}

TEST_F(Loading, ErasedIdentityAreaIsAPrototype) {
  Bytes image = test::SampleImage(ImageLayout::Image8000, 1);
  // 192 bytes cover the secondary header as well as the 128 that are summed. Both format bytes
  // become 0xFF, which is no format, and the checksum becomes 0x9BBE.
  std::fill(image.end() - 192, image.end(), 0xFF);
  WriteTool({image});
  ui.chooseAnswers = {7};
  Load(1);
  EXPECT_EQ(program.identity, (ProgramIdentity{0, IdentityForm::Prototype, "prototype"}));
  EXPECT_EQ(program.fileClock24MHz, 1);
  // A prototype has no version number, so the label has no " v" either.
  EXPECT_EQ(program.versionLabel, "???");
  EXPECT_EQ(program.caption, "LCD keypad 7\r\n???");
}

TEST_F(Loading, NonClassicLayoutsLeaveTheClockFlag) {
  WriteTool({test::SampleImage(ImageLayout::Image80000, 99, "big")});
  // With a classic layout a valid header would set the flag to 1; here the 0 must survive the
  // load.
  program.fileClock24MHz = 0;
  Load(1);
  EXPECT_EQ(program.fileClock24MHz, 0);
  EXPECT_EQ(program.caption, "Wireless Ethernet/GSM module 99\r\n v1.00 2026-01-01 big");
}

TEST_F(Loading, CancelledDialogLeavesTheProgramUnloaded) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 0, "", 2)});
  // No answer was prepared, which the fake dialog reports as a cancel.
  Load(1);
  EXPECT_EQ(ui.chooseRequests.size(), 1u);
  EXPECT_EQ(program.hardwareKind, 0);
  EXPECT_EQ(program.caption, "");
  EXPECT_EQ(ui.labels.back(), "");
  EXPECT_TRUE(program.loadedFileName.empty());
  // The index stays at 1 although no device was chosen: 0 would tell ReadFiles that the chain had
  // ended, and older programs would be missing from the list.
  EXPECT_EQ(program.programIndex, 1);
  // ReadFiles lists it with an empty caption.
  ReadFiles(program, settings, ui);
  EXPECT_EQ(program.programList, std::vector<std::string>{" 1: "});
}

// The window clears the label and the status panel once the program is read, before it asks
// for the device, and shows the caption last.
TEST_F(Loading, LabelAndPanelAreClearedBeforeTheDeviceIsAsked) {
  // Records the calls of all three kinds in one sequence, which separate counters could not show,
  // and passes each on to FakeUi so that the prepared answers still work.
  struct OrderUi : test::FakeUi {
    std::vector<std::string> order;
    void SetVersionLabel(std::string_view text) override {
      FakeUi::SetVersionLabel(text);
      order.push_back("label " + std::string(text));
    }
    void AMclear() override {
      FakeUi::AMclear();
      order.push_back("clear");
    }
    std::optional<int> Choose(const components::ChooseRequest& request) override {
      order.push_back("choose");
      return FakeUi::Choose(request);
    }
  } orderUi;
  WriteTool({test::SampleImage(ImageLayout::Image7000, 0, "", 1, 1, "1.05")});
  orderUi.chooseAnswers = {51};
  // Load would use the fixture's own `ui`, so the index is set and OpenFile called directly.
  program.programIndex = 1;
  OpenFile(program, settings, orderUi);
  // The first label is empty: the old caption disappears before the dialog opens, and the new one
  // can only be built once the kind is known.
  const std::vector<std::string> expected = {"label ", "clear", "choose",
                                             "label Control panel 51\r\n v1.05"};
  EXPECT_EQ(orderUi.order, expected);
}

// Loading without a window, as the packer does: only the chooser is asked, and the step
// returned says how far the load got.
TEST_F(Loading, LoadProgramWithoutAWindow) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 0, "", 2),  // program 2: names no kind
             test::SampleImage(ImageLayout::Image8000, 1, "one")});
  program.programIndex = 1;
  EXPECT_EQ(LoadProgram(program, settings), LoadStep::Loaded);
  EXPECT_EQ(program.caption, "LCD keypad 1\r\n v1.00 2026-01-01 one");

  program.programIndex = 2;
  // Without a chooser the load stops at the question and reports it. The index stays at 2, so the
  // next call can repeat the load with a chooser.
  EXPECT_EQ(LoadProgram(program, settings), LoadStep::KindNeeded);
  EXPECT_EQ(program.hardwareKind, 0);
  EXPECT_EQ(program.caption, "");
  // Counts the questions. It must still be 1 at the end, since neither the end of the chain nor a
  // read failure may ask for a device.
  int asked = 0;
  const KindChooser choose51 = [&] {
    ++asked;
    return std::optional<std::uint8_t>(51);
  };
  EXPECT_EQ(LoadProgram(program, settings, {}, 0, choose51), LoadStep::Loaded);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(program.hardwareKind, 51);

  program.programIndex = 3;
  EXPECT_EQ(LoadProgram(program, settings, {}, 0, choose51), LoadStep::EndOfChain);
  EXPECT_EQ(program.programIndex, 0);
  Bytes file = test::ChainFile({test::SampleImage(ImageLayout::Image8000, 1)});
  // The last 4 bytes are the trailer and the 4 before them the check value, so 6 from the end
  // changes the check and leaves both image and trailer intact.
  file[file.size() - 6] ^= 0x04;  // the check value
  test::WriteBytes(settings.toolPath, file);
  program.programIndex = 1;
  EXPECT_EQ(LoadProgram(program, settings, {}, 0, choose51), LoadStep::ReadError);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(ui.labels.empty());
  EXPECT_EQ(ui.Clears(), 0);
}

TEST_F(Loading, ReadFailureShowsFileReadError) {
  Bytes file = test::ChainFile({test::SampleImage(ImageLayout::Image8000, 1)});
  file[file.size() - 6] ^= 0x04;  // the check value
  test::WriteBytes(settings.toolPath, file);
  // Any value other than 255, to show that the failed load resets the choice too.
  program.cardAddressChoice = 3;
  Load(1);
  EXPECT_EQ(program.programIndex, 0);
  EXPECT_EQ(program.caption, "File read error");
  EXPECT_EQ(ui.labels.back(), "File read error");
  EXPECT_FALSE(program.layout);
  EXPECT_EQ(program.hardwareKind, 0);
  EXPECT_EQ(program.cardAddressChoice, 255);
  EXPECT_TRUE(program.loadedFileName.empty());
}

TEST_F(Loading, EndOfChainChangesNothingElse) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 1, "one")});
  // Loads a program first, so there is something the end of the chain could wrongly change.
  // ReadFiles depends on this: its last OpenFile always runs past the oldest program, whose
  // caption and kind must remain.
  Load(1);
  const std::string caption = program.caption;
  const auto labels = ui.labels.size();
  const int clears = ui.Clears();
  Load(2);
  EXPECT_EQ(program.programIndex, 0);
  EXPECT_EQ(program.caption, caption);
  EXPECT_EQ(ui.labels.size(), labels);
  EXPECT_EQ(ui.Clears(), clears);
  EXPECT_EQ(program.hardwareKind, 1);
  EXPECT_EQ(program.loadedFileName, settings.toolPath);
}

TEST_F(Loading, StartMarkerOnlyGivesAnEmptyList) {
  // A chain without programs: the very first OpenFile meets the end, so no label is ever set.
  WriteTool({});
  ReadFiles(program, settings, ui);
  EXPECT_TRUE(program.programList.empty());
  EXPECT_EQ(program.programIndex, 0);
  EXPECT_FALSE(program.severalPrograms);
  EXPECT_TRUE(ui.labels.empty());
}

TEST_F(Loading, UndefinedKindGivesQuestionMarks) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 43, "odd")});
  Load(1);
  // 43 is not 0, so the header does name a kind and no question is asked. The name look-up then
  // finds no row and sets hardwareKind to 0, while headerKind keeps 43.
  EXPECT_TRUE(ui.chooseRequests.empty());
  EXPECT_EQ(program.caption, "???\r\n v1.00 2026-01-01 odd");
  EXPECT_EQ(program.hardwareKind, 0);
  EXPECT_EQ(program.headerKind, 43);
}

TEST_F(Loading, ServiceOverrideDropsTheHeaderKindThenUsesTheLastChoice) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 1, "keypad")});
  WriteMarker("Tech 42\r\n");
  settings.serviceArgument = true;  // the command line was the single word OVERWRITE
  ui.chooseAnswers = {5};
  Load(1);
  // The header names kind 1, which alone would load without a question; the dialog appears only
  // because the override drops that kind.
  EXPECT_EQ(ui.chooseRequests.size(), 1u);
  EXPECT_TRUE(program.serviceOverride);
  EXPECT_EQ(program.hardwareKind, 5);
  EXPECT_EQ(program.caption, "Tester 5\r\n v1.00 2026-01-01 keypad");
  Load(1);  // an earlier choice: used without asking
  EXPECT_EQ(ui.chooseRequests.size(), 1u);
  EXPECT_TRUE(program.serviceOverride);
  EXPECT_EQ(program.hardwareKind, 5);
  // The override changes the kind that is used, not the record of what the header said.
  EXPECT_EQ(program.headerKind, 1);
}

TEST_F(Loading, NoOverrideWithoutAProperMarker) {
  WriteTool({test::SampleImage(ImageLayout::Image8000, 1, "keypad")});
  settings.serviceArgument = true;
  // Near misses of "Tech 42" with CR LF: one byte too many, no CR, wrong case, LF before CR, and
  // an empty file. Each must leave the header's kind 1 in force.
  const std::vector<std::string> markers = {"Tech 42\r\n\n", "Tech 42\n", "tech 42\r\n",
                                            "Tech 42\n\r", ""};
  for (const std::string& content : markers) {
    WriteMarker(content);
    Load(1);
    EXPECT_FALSE(program.serviceOverride) << content;
    EXPECT_EQ(program.hardwareKind, 1);
  }
  // The text is still the proper one, so it is the absent file alone that prevents the override
  // here.
  settings.marker.path = dir.File("missing.cfg");
  Load(1);
  EXPECT_FALSE(program.serviceOverride);
  EXPECT_TRUE(ui.chooseRequests.empty());
}

// ReadFiles reads the chain in pairs; it must end exactly as OpenFile program by program.
TEST(ReadFilesPairs, SameAsOpenFileOneByOne) {
  testing::TempDir dir;
  std::vector<Bytes> images;
  // Layouts alternate, so each pair mixes two image sizes, and five programs leave the last pair
  // incomplete.
  for (int i = 0; i < 5; ++i)
    images.push_back(test::SampleImage(i % 2 ? ImageLayout::Image2100 : ImageLayout::Image8000,
                                       static_cast<std::uint8_t>(i + 1), "p" + std::to_string(i), 4,
                                       static_cast<std::uint32_t>(i)));
  struct Case {
    std::string name;
    Bytes file;
  };
  std::vector<Case> cases;
  // Chains of 0 to 5 programs make the end fall on both places in a pair.
  for (std::size_t n = 0; n <= 5; ++n)
    cases.push_back({"chain of " + std::to_string(n),
                     test::ChainFile(std::vector<Bytes>(images.begin(), images.begin() + n))});
  const Bytes full = test::ChainFile(images);
  // Blocks from the end: program p starts at `starts[p - 1]`.
  std::vector<std::size_t> ends = {full.size()};
  // A block is the image, 4 bytes of check value and 4 of trailer. Program 1 is the last image,
  // hence images[4 - p] for program p + 1. Afterwards program p runs from ends[p] up to ends[p -
  // 1].
  for (int p = 0; p < 5; ++p) ends.push_back(ends.back() - 4 - images[4 - p].size() - 4);
  for (int p = 1; p <= 5; ++p) {
    Bytes bad = full;
    bad[ends[p] + 17] ^= 0x01;  // a byte of program p
    cases.push_back({"program " + std::to_string(p) + " garbled", bad});
    Bytes broken = full;
    const auto trailer = test::Trailer(0x1E004);  // accepted, but reaching outside the file
    // The trailer is the last 4 bytes of a block, so it is overwritten just before ends[p - 1].
    std::copy(trailer.begin(), trailer.end(),
              broken.begin() + static_cast<std::ptrdiff_t>(ends[p - 1] - 4));
    cases.push_back({"trailer of program " + std::to_string(p) + " broken", broken});
  }
  cases.push_back({"no chain", test::CarrierBytes()});
  cases.push_back({"empty file", Bytes{}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSettings settings;
    settings.toolPath = dir.File("tool");
    // One path serves all cases and is rewritten each time; both ways of reading must be done
    // before the next case.
    test::WriteBytes(settings.toolPath, c.file);
    test::FakeUi uiA;
    test::FakeUi uiB;
    LoadedProgram a;
    LoadedProgram b;
    ReadFiles(a, settings, uiA);
    // The list as the loading sequence builds it, one OpenFile at a time.
    b.programIndex = 0;
    for (;;) {
      ++b.programIndex;
      OpenFile(b, settings, uiB);
      // Tested before the entry is added, so neither the end of the chain nor a program that
      // failed to read gets a line. The 0 that ends the loop is set by OpenFile itself.
      if (b.programIndex == 0) break;
      b.programList.push_back(ProgramListEntry(b, b.programIndex));
    }
    EXPECT_EQ(a.programList, b.programList);
    EXPECT_EQ(a.caption, b.caption);
    // Reading ahead in pairs must not show: image, caption and kind must be those of the same
    // program in both, also when the second of a pair fails.
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_EQ(a.hardwareKind, b.hardwareKind);
    EXPECT_EQ(a.loadedFileName, b.loadedFileName);
    // The user must see the same labels in the same order, so a program read ahead may not
    // announce itself early or twice.
    EXPECT_EQ(uiA.labels, uiB.labels);
    EXPECT_EQ(uiA.Clears(), uiB.Clears());
  }
}

// Nine is the 7 characters of "Tech 42" plus CR and LF.
TEST(ServiceMarker, PresentOnlyForTheExactNineBytes) {
  testing::TempDir dir;
  const ServiceMarker marker{dir.File("test.cfg"), "Tech 42"};
  EXPECT_FALSE(ServiceMarkerPresent(marker));  // no file
  test::WriteText(marker.path, "Tech 42\r\n");
  EXPECT_TRUE(ServiceMarkerPresent(marker));
  test::WriteText(marker.path, "Tech 42\r\n ");
  EXPECT_FALSE(ServiceMarkerPresent(marker));
  test::WriteText(marker.path, "Tech 43\r\n");
  EXPECT_FALSE(ServiceMarkerPresent(marker));
  EXPECT_FALSE(ServiceMarkerPresent(ServiceMarker{dir.Path().string(), "Tech 42"}));  // a folder
  EXPECT_FALSE(ServiceMarkerPresent(ServiceMarker{"", "Tech 42"}));
  test::WriteText(marker.path, "Tech 4\r\n");
  // The file is exactly the text and a line end, yet it is refused: the length must be nine
  // whatever the configured text is.
  EXPECT_FALSE(ServiceMarkerPresent(ServiceMarker{marker.path, "Tech 4"}));  // 8 bytes
}

TEST(ServiceMarker, InstalledIsTheBuildSetting) {
  const ServiceMarker installed = ServiceMarker::Installed();
  // The macros must have the same values here as where Installed() was compiled, or the comparison
  // fails.
  EXPECT_EQ(installed.path, ISP_MARKER_PATH);
  EXPECT_EQ(installed.text, ISP_MARKER_TEXT);
}

TEST_F(Loading, ZantorLoadsWithoutAsking) {
  // Earlier state, to show what a load from a resource clears (the file name) and what it leaves
  // (the index).
  program.loadedFileName = "earlier";
  program.programIndex = 3;
  OpenFile(program, settings, ui, kZantorResource, kZantorBlockLength);
  EXPECT_TRUE(ui.chooseRequests.empty());
  EXPECT_EQ(program.layout, ImageLayout::Image8000);
  EXPECT_EQ(program.hardwareKind, 40);
  // Compares 22 characters of name, CR LF and " v", and leaves the version number itself open.
  EXPECT_EQ(program.caption.substr(0, 26), "GSM module 40 (SIM300)\r\n v");
  EXPECT_TRUE(program.loadedFileName.empty());
  EXPECT_EQ(program.programIndex, 3);
  EXPECT_EQ(program.cardAddressChoice, 255);
  // Unlike a load from the chain, this one does not clear the status panel.
  EXPECT_EQ(ui.Clears(), 0);
}

TEST_F(Loading, MissingResourceIsAReadFailure) {
  program.programIndex = 3;
  OpenFile(program, settings, ui, "NOSUCH", kZantorBlockLength);
  // Starting from 3, a resource that loads keeps the index, but a failed one sets it to 0 just as
  // a bad chain does.
  EXPECT_EQ(program.programIndex, 0);
  EXPECT_EQ(program.caption, "File read error");
}

TEST(ProgramList, NumbersAreRightAlignedInTwoCharacters) {
  LoadedProgram program;
  program.caption = "Tester 5\r\n v1.00";
  // The CR LF of the caption is dropped and the space after it stays, which puts the entry on one
  // line. Two characters are the least width, so 100 is not cut.
  EXPECT_EQ(ProgramListEntry(program, 7), " 7: Tester 5 v1.00");
  EXPECT_EQ(ProgramListEntry(program, 12), "12: Tester 5 v1.00");
  EXPECT_EQ(ProgramListEntry(program, 100), "100: Tester 5 v1.00");
  program.headerKind = 36;
  program.caption = "";
  // The chip note depends on headerKind alone, so it appears even behind an empty caption; its own
  // leading space makes the second of the two.
  EXPECT_EQ(ProgramListEntry(program, 1), " 1:  (W78E365)");
}

}  // namespace
}  // namespace isp::firmware
