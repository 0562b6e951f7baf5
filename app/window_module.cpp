/*
 * Exports the window's entry point under an unmangled, visible name, so it can be looked up at run
 * time; plan and settings are dereferenced and must not be null.
 */
#include "app/window_module.h"

#include <QApplication>

#include "app/window_main.h"

extern "C" __attribute__((visibility("default"))) int IspRunWindow(
    int argc, char** argv, const isp::app::StartPlan* plan,
    const isp::firmware::LoadSettings* settings) {
  QApplication application(argc, argv);
  return isp::app::RunWindow(*plan, *settings,
                             QStringLiteral("isp " ISP_VERSION ", built " __DATE__));
}

// The signature the program looks the symbol up with.
static_assert(std::is_same_v<decltype(&IspRunWindow), isp::app::RunWindowFunction>);
