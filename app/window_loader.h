// Finds the window module: next to the program first, then in the installed library folder,
// each only where no other user can have put it. nullptr with the reason in `error` when none
// loads.
#pragma once

#include <string>

#include "app/window_module.h"

namespace isp::app {

RunWindowFunction LoadWindowModule(std::string& error);

}  // namespace isp::app
