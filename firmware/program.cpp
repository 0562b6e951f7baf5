// Program loading and the program list, with the identification of the loaded program.
#include "firmware/program.h"

#include <algorithm>
#include <fstream>
#include <functional>

#include "firmware/container.h"
#include "firmware/kinds.h"

namespace isp::firmware {
namespace {

constexpr std::string_view kFileReadError = "File read error";

// Lver: the caption lives in the program and is shown in the main window.
void SetCaption(LoadedProgram& program, components::UserInterface& ui, std::string text) {
  program.caption = std::move(text);
  ui.SetVersionLabel(program.caption);
}

std::span<const std::uint8_t> ImageBytes(const LoadedProgram& program, std::size_t offset,
                                         std::size_t length) {
  return std::span<const std::uint8_t>(program.image).subspan(offset, length);
}

using ChainReader = std::function<ReadResult(std::uint16_t index, std::span<std::uint8_t> buffer)>;

// OpenFile with the chain read through `readChain`.
void Load(LoadedProgram& program, const LoadSettings& settings, components::UserInterface& ui,
          std::string_view resourceName, std::uint32_t blockLength, const ChainReader& readChain) {
  program.layout.reset();
  ReadResult read;
  if (!resourceName.empty()) {
    program.hardwareKind = 0;
    SetCaption(program, ui, "");
    program.loadedFileName.clear();
    program.cardAddressChoice = 255;
    read = ReadFromResource(resourceName, blockLength, program.image);
  } else {
    program.cardAddressChoice = 255;
    read = readChain(program.programIndex, program.image);
    if (read.outcome == ReadOutcome::EndOfChain) {
      program.programIndex = 0;
      return;
    }
    program.hardwareKind = 0;
    program.headerKind = 0;
    SetCaption(program, ui, "");
    ui.AMclear();
  }
  if (read.outcome != ReadOutcome::Success) {
    program.programIndex = 0;
    SetCaption(program, ui, std::string(kFileReadError));
    return;
  }
  program.layout = read.layout;
  IdentifyLoadedProgram(program);

  // The service override replaces the header's kind by the last choice, or drops it.
  program.serviceOverride = false;
  if (settings.serviceArgument && ServiceMarkerPresent(settings.marker)) {
    program.hardwareKind = program.kindWasChosen ? program.lastChosenKind : 0;
    program.serviceOverride = true;
  }

  if (program.hardwareKind == 0) {
    const std::optional<int> chosen = ui.Choose(ChooseDeviceRequest());
    if (!chosen) return;  // no caption, not loaded
    program.hardwareKind = static_cast<std::uint8_t>(*chosen);
    program.lastChosenKind = program.hardwareKind;
    program.kindWasChosen = true;
  }

  std::string caption(HardwareKindName(program.hardwareKind));
  caption += "\r\n";
  caption += program.versionLabel;
  while (!caption.empty() && caption.back() == ' ') caption.pop_back();
  SetCaption(program, ui, std::move(caption));
  if (resourceName.empty()) program.loadedFileName = settings.toolPath;
}

}  // namespace

bool ServiceMarkerPresent(const ServiceMarker& marker) {
  try {
    const std::string expected = marker.text + "\r\n";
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
    return false;
  }
}

bool IsServiceArgument(std::span<const std::string> arguments) {
  if (arguments.size() != 1) return false;
  std::string upper = arguments[0];
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == "OVERWRITE" || upper == "RST";
}

void IdentifyLoadedProgram(LoadedProgram& program) {
  const LayoutInfo& info = Info(*program.layout);
  if (!info.classic) {
    ParseProgramHeader(ImageBytes(program, info.headerOffset, kHeaderSize), program.identity,
                       program.fileLanguage);
  } else {
    const std::size_t size = info.imageSize;
    program.fileClock24MHz = 1;
    ParseProgramHeader(ImageBytes(program, size - kHeaderSize, kHeaderSize), program.identity,
                       program.fileLanguage);
    if (program.identity.form != IdentityForm::ByHeader) {
      const std::uint16_t checksum =
          IdentityChecksum(ImageBytes(program, size - kIdentityAreaBytes, kIdentityAreaBytes));
      IdentifyProgram(ImageBytes(program, size - kIdentityAreaBytes - kHeaderSize, kHeaderSize),
                      checksum, program.identity, program.fileLanguage, program.fileClock24MHz);
    }
  }
  program.versionLabel = "???";
  if (program.identity.form == IdentityForm::ByChecksum) {
    program.versionLabel = " v" + program.identity.text.substr(0, 4);
  } else if (program.identity.form == IdentityForm::ByHeader) {
    program.versionLabel = " v" + program.identity.text;
    program.hardwareKind = program.identity.kind;
    program.headerKind = program.identity.kind;
  }
}

components::ChooseRequest ChooseDeviceRequest() {
  components::ChooseRequest request;
  request.caption = "Choose device";
  request.info = "Unknown program in file. Please choose device to continue.";
  for (const KindRow& row : Kinds()) request.items.push_back({std::string(row.listText), row.code});
  request.sorted = true;
  return request;
}

void OpenFile(LoadedProgram& program, const LoadSettings& settings, components::UserInterface& ui,
              std::string_view resourceName, std::uint32_t blockLength) {
  Load(program, settings, ui, resourceName, blockLength,
       [&](std::uint16_t index, std::span<std::uint8_t> buffer) {
         return ReadFromChain(settings.toolPath, index, buffer);
       });
}

std::string ProgramListEntry(const LoadedProgram& program, std::uint16_t index) {
  std::string entry = std::to_string(index);
  if (entry.size() < 2) entry.insert(0, 2 - entry.size(), ' ');
  entry += ": ";
  entry += program.caption;
  entry += ChipNote(program.headerKind);
  if (const auto crlf = entry.find("\r\n"); crlf != std::string::npos) entry.erase(crlf, 2);
  return entry;
}

void ReadFiles(LoadedProgram& program, const LoadSettings& settings,
               components::UserInterface& ui) {
  program.programList.clear();
  program.programIndex = 0;
  SequentialChainReader reader(settings.toolPath);
  for (;;) {
    ++program.programIndex;  // 16-bit: wraps to 0 after 65,535 programs, which ends the list
    if (program.programIndex == 0) break;
    Load(program, settings, ui, {}, 0, [&](std::uint16_t index, std::span<std::uint8_t> buffer) {
      return reader.Read(index, buffer);
    });
    if (program.programIndex == 0) break;
    program.programList.push_back(ProgramListEntry(program, program.programIndex));
  }
  program.severalPrograms = program.programList.size() > 1;
}

}  // namespace isp::firmware
