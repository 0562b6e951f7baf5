// Program loading and the program list: the loaded program and everything known about it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/layouts.h"
#include "firmware/container.h"
#include "firmware/identity.h"
#include "firmware/signature.h"

namespace isp::firmware {

// Where the service marker lives and what it must hold. Fixed by the build; tests inject.
struct ServiceMarker {
  std::string path;  // build setting: "/etc/isp/test.cfg" ("c:\windows\test.cfg" on Windows)
  std::string text;  // build setting: "Tech 42"
  static ServiceMarker Installed();
};

// True when the marker file is exactly the 7 marker characters followed by CR LF.
bool ServiceMarkerPresent(const ServiceMarker& marker);

// Settings a load depends on, fixed for the run.
// Reads one program image into the buffer: chain index or, for a resource, the block length.
using ChainReader = std::function<ReadResult(std::uint16_t index, std::span<std::uint8_t> buffer)>;

struct LoadSettings {
  std::string toolPath;          // the file carrying the chain (own executable in the tool)
  bool serviceArgument = false;  // command line is exactly one argument, OVERWRITE or RST
  ServiceMarker marker;
  // The keys a carried program must be signed with; empty: nothing is checked (a build
  // without keys, for development and tests).
  std::vector<TrustedKey> trustedKeys;
  // Where the carried programs are read from; empty: the chain in toolPath. (A fuzzer serves
  // one program it deciphered once, rather than deciphering it again for every input.)
  ChainReader chainReader;
};

// The loaded program and the loading state that lives for the whole run.
struct LoadedProgram {
  std::vector<std::uint8_t> image =
      std::vector<std::uint8_t>(device::kImageBufferSize, 0);  // ImageBuffer
  std::optional<device::ImageLayout> layout;
  ProgramIdentity identity;
  std::uint8_t fileLanguage = kNoLanguage;  // FileLanguage
  std::uint8_t fileClock24MHz = 1;          // FileClock24MHz
  std::string versionLabel;
  std::string caption;  // Lver: name CR LF label, or "File read error"

  std::uint16_t programIndex = 0;        // ProgramIndex
  std::uint8_t hardwareKind = 0;         // current hardware kind
  std::uint8_t headerKind = 0;           // HeaderKind
  std::uint8_t lastChosenKind = 0;       // LastChosenKind
  bool kindWasChosen = false;            // KindWasChosen
  bool serviceOverride = false;          // ServiceOverride
  std::string loadedFileName;            // LoadedFileName
  std::uint8_t cardAddressChoice = 255;  // CardAddressChoice
  std::vector<std::string> programList;  // ProgramList
  bool severalPrograms = false;          // SeveralPrograms
  // Whether the program read last may be written (set by every read from the chain), and the
  // same for each entry of programList.
  TrustVerdict trust;
  std::vector<TrustVerdict> programTrust;
};

// How far loading got without asking anything.
enum class LoadStep : std::uint8_t {
  EndOfChain,  // no program at programIndex: programIndex is 0, nothing changed
  ReadError,   // caption "File read error", programIndex 0
  KindNeeded,  // the program names no kind: one is to be chosen, then FinishLoad
  Loaded,      // identified with its kind: FinishLoad gives it its caption
};

// Reads and identifies program `programIndex` of the chain through `readChain` (empty
// resource name) or the named resource. The caption is empty until FinishLoad.
LoadStep BeginLoad(LoadedProgram& program, const LoadSettings& settings,
                   std::string_view resourceName, std::uint32_t blockLength,
                   const ChainReader& readChain);
// Ends a load that came to KindNeeded or Loaded: takes the chosen kind when one was needed
// (none chosen: false, and the program stays without caption) and sets the caption.
bool FinishLoad(LoadedProgram& program, const LoadSettings& settings, std::string_view resourceName,
                std::optional<std::uint8_t> chosenKind);
// Picks the hardware kind of a program that names none; nullopt when none is picked.
using KindChooser = std::function<std::optional<std::uint8_t>()>;

// OpenFile without a window: loads program `programIndex` of the chain (empty resource name)
// or the named resource, asks `chooseKind` for the kind of a program that names none and
// makes the caption. Without a chooser, or when it picks none, such a program stays without
// caption, as after a cancelled dialog. `readChain` defaults to the chain of the tool's file.
// Returns EndOfChain, ReadError, KindNeeded (no kind picked) or Loaded.
LoadStep LoadProgram(LoadedProgram& program, const LoadSettings& settings,
                     std::string_view resourceName = {}, std::uint32_t blockLength = 0,
                     const KindChooser& chooseKind = {}, const ChainReader& readChain = {});

// "␠1: caption…" entry of the program list for the loaded program at `index`.
std::string ProgramListEntry(const LoadedProgram& program, std::uint16_t index);

// The identification step of OpenFile for the image just read into
// `program.image` with `program.layout` set: identity, FileLanguage, FileClock24MHz, the
// version label, and for a header that names a kind the hardware kind and HeaderKind.
void IdentifyLoadedProgram(LoadedProgram& program);

// Whether carried program `index` of the chain in `toolPath`, just read into `program.image`
// and identified, may be written under the keys of `settings`.
TrustVerdict CheckCarriedProgram(const LoadedProgram& program, const LoadSettings& settings,
                                 std::uint16_t index);

}  // namespace isp::firmware
