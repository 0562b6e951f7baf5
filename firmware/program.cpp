// Program loading and the program list, with the identification of the loaded program.
#include "firmware/program.h"

#include <algorithm>
#include <fstream>

#include "firmware/container.h"
#include "firmware/kinds.h"

namespace isp::firmware {
namespace {

// Loads one program image from the chain or a resource, identifies it and prepares its caption and
// list entry. LoadProgram runs BeginLoad, asks the chooser when the kind is still unknown, then
// calls FinishLoad. These steps share one LoadedProgram: the layout has to be set before
// identification, which fills the identity, label and kind that later steps read. A hardware kind
// of 0 means that none is known yet. Programs from the chain are also checked against signatures,
// and a service marker file can replace the header's kind.
constexpr std::string_view kFileReadError = "File read error";

std::span<const std::uint8_t> ImageBytes(const LoadedProgram& program, std::size_t offset,
                                         std::size_t length) {
  return std::span<const std::uint8_t>(program.image).subspan(offset, length);
}

}  // namespace

bool ServiceMarkerPresent(const ServiceMarker& marker) {
  try {
    const std::string expected = marker.text + "\r\n";
    // Nine bytes are seven characters of text plus CR LF; a marker text of another length can
    // never match.
    if (marker.path.empty() || expected.size() != 9) return false;
    std::ifstream file(marker.path, std::ios::binary);  // always closed by its destructor
    if (!file) return false;
    file.seekg(0, std::ios::end);
    if (!file || file.tellg() != std::streamoff{9}) return false;
    file.seekg(0);
    char bytes[9];
    file.read(bytes, 9);
    if (file.gcount() != 9) return false;
    return std::string_view(bytes, 9) == expected;  // byte for byte, letter case included
  } catch (...) {
    // A failure of whatever sort counts as no marker.
    return false;
  }
}

void IdentifyLoadedProgram(LoadedProgram& program) {
  const device::LayoutInfo& info = device::Info(*program.layout);
  // Layouts that are not classic have a header at one fixed place and no checksum fallback.
  if (!info.classic) {
    ParseProgramHeader(ImageBytes(program, info.headerOffset, device::kHeaderSize),
                       program.identity, program.fileLanguage);
  } else {
    const std::size_t size = info.imageSize;
    program.fileClock24MHz = 1;
    // In a classic image of 32768 bytes the header is sought at 32704; failing that, the area from
    // 32640 is summed and a second header tried at 32576.
    ParseProgramHeader(ImageBytes(program, size - device::kHeaderSize, device::kHeaderSize),
                       program.identity, program.fileLanguage);
    if (program.identity.form != IdentityForm::ByHeader) {
      const std::uint16_t checksum =
          IdentityChecksum(ImageBytes(program, size - kIdentityAreaBytes, kIdentityAreaBytes));
      IdentifyProgram(
          ImageBytes(program, size - kIdentityAreaBytes - device::kHeaderSize, device::kHeaderSize),
          checksum, program.identity, program.fileLanguage, program.fileClock24MHz);
    }
  }
  program.versionLabel = "???";
  if (program.identity.form == IdentityForm::ByChecksum) {
    // Cuts off the clock suffix: "1.02 12MHz" becomes " v1.02".
    program.versionLabel = " v" + program.identity.text.substr(0, 4);
  } else if (program.identity.form == IdentityForm::ByHeader) {
    program.versionLabel = " v" + program.identity.text;
    program.hardwareKind = program.identity.kind;
    program.headerKind = program.identity.kind;
  }
}

LoadStep BeginLoad(LoadedProgram& program, const LoadSettings& settings,
                   std::string_view resourceName, std::uint32_t blockLength,
                   const ChainReader& readChain) {
  // Cleared first, so a load that fails leaves no layout of the previous program behind.
  program.layout.reset();
  ReadResult read;
  if (!resourceName.empty()) {
    program.hardwareKind = 0;
    program.caption.clear();
    program.loadedFileName.clear();
    program.cardAddressChoice = 255;
    read = ReadFromResource(resourceName, blockLength, program.image);
  } else {
    program.cardAddressChoice = 255;
    read = readChain(program.programIndex, program.image);
    // The end of the chain is no error: the previous program's kind and caption stay, while the
    // index returns to 0.
    if (read.outcome == ReadOutcome::EndOfChain) {
      program.programIndex = 0;
      return LoadStep::EndOfChain;
    }
    program.hardwareKind = 0;
    program.headerKind = 0;
    program.caption.clear();
  }
  if (read.outcome != ReadOutcome::Success) {
    program.programIndex = 0;
    program.caption = kFileReadError;
    return LoadStep::ReadError;
  }
  program.layout = read.layout;
  IdentifyLoadedProgram(program);
  // Checked before anything else looks at the program: the kind it names, the caption.
  program.trust = resourceName.empty()
                      ? CheckCarriedProgram(program, settings, program.programIndex)
                      : TrustVerdict{};

  // The service override replaces the header's kind by the last choice, or drops it.
  program.serviceOverride = false;
  if (settings.serviceArgument && ServiceMarkerPresent(settings.marker)) {
    // With no earlier choice the kind becomes 0, which makes the caller ask for one.
    program.hardwareKind = program.kindWasChosen ? program.lastChosenKind : 0;
    program.serviceOverride = true;
  }
  return program.hardwareKind == 0 ? LoadStep::KindNeeded : LoadStep::Loaded;
}

bool FinishLoad(LoadedProgram& program, const LoadSettings& settings, std::string_view resourceName,
                std::optional<std::uint8_t> chosenKind) {
  if (program.hardwareKind == 0) {
    if (!chosenKind) return false;  // no caption, not loaded
    program.hardwareKind = *chosenKind;
    // Remembered for a later load under the service override.
    program.lastChosenKind = program.hardwareKind;
    program.kindWasChosen = true;
  }
  std::string caption(HardwareKindName(program.hardwareKind));
  caption += "\r\n";
  // A format 3 or 4 label ends in a description padded with blanks, hence the trimming below.
  caption += program.versionLabel;
  while (!caption.empty() && caption.back() == ' ') caption.pop_back();
  program.caption = std::move(caption);
  // Programs from a resource keep the empty file name set in BeginLoad.
  if (resourceName.empty()) program.loadedFileName = settings.toolPath;
  return true;
}

LoadStep LoadProgram(LoadedProgram& program, const LoadSettings& settings,
                     std::string_view resourceName, std::uint32_t blockLength,
                     const KindChooser& chooseKind, const ChainReader& readChain) {
  const ChainReader toolChain = [&](std::uint16_t index, std::span<std::uint8_t> buffer) {
    return ReadFromChain(settings.toolPath, index, buffer);
  };
  // A reader passed in comes first, then the one in the settings, then the tool's own file.
  const LoadStep step = BeginLoad(program, settings, resourceName, blockLength,
                                  readChain              ? readChain
                                  : settings.chainReader ? settings.chainReader
                                                         : toolChain);
  if (step == LoadStep::EndOfChain || step == LoadStep::ReadError) return step;
  std::optional<std::uint8_t> chosen;
  if (step == LoadStep::KindNeeded && chooseKind) chosen = chooseKind();
  return FinishLoad(program, settings, resourceName, chosen) ? LoadStep::Loaded
                                                             : LoadStep::KindNeeded;
}

TrustVerdict CheckCarriedProgram(const LoadedProgram& program, const LoadSettings& settings,
                                 std::uint16_t index) {
  // Without keys there is nothing to check against, so the chain is not scanned and a default
  // verdict returns.
  if (settings.trustedKeys.empty() || !program.layout) return {};
  const ChainScan scan = ScanChain(settings.toolPath);
  // Signatures name a program by its place after the start marker, which stays put when
  // newer programs are appended; a chain without a marker has no place to name.
  std::uint16_t position = 0;
  SignatureTable table;
  if (scan.state == ChainState::Valid && index >= 1 && index <= scan.blocks.size()) {
    // With three blocks, index 1 gives position 3; after a fourth is appended the same program has
    // index 2 and still gives 4 - 2 + 1 = 3.
    position = static_cast<std::uint16_t>(scan.blocks.size() - index + 1);
    table = ReadSignatureTable(settings.toolPath, scan.markerOffset);
  }
  const auto size = device::Info(*program.layout).imageSize;
  return CheckProgram(std::span<const std::uint8_t>(program.image).first(size), *program.layout,
                      program.identity, position, table, settings.trustedKeys);
}

std::string ProgramListEntry(const LoadedProgram& program, std::uint16_t index) {
  std::string entry = std::to_string(index);
  // Pads to two characters so that entries line up: 7 becomes " 7", 12 stays.
  if (entry.size() < 2) entry.insert(0, 2 - entry.size(), ' ');
  entry += ": ";
  entry += program.caption;
  entry += ChipNote(program.headerKind);
  // The caption's line break goes, which joins name and version on one line; only the first pair
  // is removed.
  if (const auto crlf = entry.find("\r\n"); crlf != std::string::npos) entry.erase(crlf, 2);
  return entry;
}

}  // namespace isp::firmware
