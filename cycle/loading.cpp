/*
 * Loads programs and keeps the version label in step with each load. OpenFile and ReadFiles both
 * go through Load, which gives firmware::LoadProgram a callback that asks for the device kind with
 * the dialog from ChooseDeviceRequest. ReadFiles repeats Load with a rising programIndex until
 * that index is 0, and fills the program list on the way.
 */
#include "cycle/loading.h"

#include <optional>
#include <utility>

#include "firmware/container.h"
#include "firmware/kinds.h"

namespace isp::cycle {
namespace {

void Load(firmware::LoadedProgram& program, const firmware::LoadSettings& settings,
          components::UserInterface& ui, std::string_view resourceName, std::uint32_t blockLength,
          const firmware::ChainReader& readChain = {}) {
  using firmware::LoadStep;
  // Lver: the label is cleared once the program has been read, before anything is asked,
  // and shows the outcome after it.
  bool readShown = false;
  // Reached from chooseKind and again after the load; exchange returns the old flag, so the label
  // is cleared only on the first call.
  const auto showRead = [&] {
    if (std::exchange(readShown, true)) return;
    ui.SetVersionLabel("");
    if (resourceName.empty()) ui.AMclear();
  };
  const auto chooseKind = [&]() -> std::optional<std::uint8_t> {
    showRead();
    if (const std::optional<int> code = ui.Choose(ChooseDeviceRequest()))
      return static_cast<std::uint8_t>(*code);
    return std::nullopt;
  };
  const LoadStep step =
      firmware::LoadProgram(program, settings, resourceName, blockLength, chooseKind, readChain);
  // The end of the chain leaves the label alone, so after a walk it still shows what the last
  // program left there.
  if (step == LoadStep::EndOfChain) return;
  showRead();
  // When the kind is still needed, the label stays blank as showRead left it.
  if (step != LoadStep::KindNeeded) ui.SetVersionLabel(program.caption);
}

}  // namespace

void OpenFile(firmware::LoadedProgram& program, const firmware::LoadSettings& settings,
              components::UserInterface& ui, std::string_view resourceName,
              std::uint32_t blockLength) {
  Load(program, settings, ui, resourceName, blockLength);
}

void ReadFiles(firmware::LoadedProgram& program, const firmware::LoadSettings& settings,
               components::UserInterface& ui) {
  program.programList.clear();
  program.programTrust.clear();
  program.programIndex = 0;
  // Declared outside the loop so that one reader serves the whole walk; readInTurn holds it by
  // reference and must not outlive this function.
  firmware::SequentialChainReader reader(settings.toolPath);
  const firmware::ChainReader readInTurn = [&](std::uint16_t index,
                                               std::span<std::uint8_t> buffer) {
    return reader.Read(index, buffer);
  };
  for (;;) {
    ++program.programIndex;  // 16-bit: wraps to 0 after 65,535 programs, which ends the list
    if (program.programIndex == 0) break;
    Load(program, settings, ui, {}, 0, settings.chainReader ? settings.chainReader : readInTurn);
    // An index of 0 after Load means no program was loaded, so this test must come before the
    // lists grow.
    if (program.programIndex == 0) break;
    program.programList.push_back(firmware::ProgramListEntry(program, program.programIndex));
    // Pushed together with the list entry, so a position means the same program in both lists.
    program.programTrust.push_back(program.trust);
  }
  program.severalPrograms = program.programList.size() > 1;
}

components::ChooseRequest ChooseDeviceRequest() {
  components::ChooseRequest request;
  request.caption = "Choose device";
  request.info = "Unknown program in file. Please choose device to continue.";
  for (const firmware::KindRow& row : firmware::Kinds())
    request.items.push_back({std::string(row.listText), row.kind});
  request.sorted = true;
  return request;
}

}  // namespace isp::cycle
