// Program loading as the user sees it: the version label follows each load, and a program
// that names no kind has the choose-device dialog asked.
#pragma once

#include <cstdint>
#include <string_view>

#include "components/user_interface.h"
#include "firmware/program.h"

namespace isp::cycle {

// Loads program `programIndex` of the chain (empty name) or the named resource.
void OpenFile(firmware::LoadedProgram& program, const firmware::LoadSettings& settings,
              components::UserInterface& ui, std::string_view resourceName = {},
              std::uint32_t blockLength = 0);
// Walks every carried program and builds the program list.
void ReadFiles(firmware::LoadedProgram& program, const firmware::LoadSettings& settings,
               components::UserInterface& ui);

// The choose-device dialog as OpenFile shows it: the 102 list texts, each carrying its code,
// in code order (the dialog sorts them), nothing selected.
components::ChooseRequest ChooseDeviceRequest();

}  // namespace isp::cycle
