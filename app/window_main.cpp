#include "app/window_main.h"

#include <QApplication>
#include <iostream>

#include "app/main_window.h"
#include "app/startup.h"
#include "components/clock.h"
#include "components/platform_port.h"
#include "cycle/session.h"

namespace isp::app {

bool WindowStartUp(TispFORM& form, cycle::Session& session, const StartPlan& plan) {
  const bool loaded = LoadAtStart(session, plan, form);
  // The caption says "File read error" for an empty tool and a damaged one alike.
  const auto problem = CarriedProblem(session.program, session.settings.toolPath);
  form.ShowLoadProblem(problem.value_or(loaded ? "" : "nothing could be loaded"));
  // The FULL modes end here when nothing is loaded; otherwise the window waits to be closed.
  if (!loaded) return !plan.endWhenNothingLoaded;

  cycle::AllEnable(session);
  if (plan.programAtOnce) {
    if (plan.autoMode) form.setEnabled(false);
    TakeCommandLineModes(session, plan);
    form.IprogramClick();
  }
  // The port of the command line served that one action only.
  form.ForgetPort();
  return !session.terminateApp;
}

int RunWindow(const StartPlan& plan, firmware::LoadSettings settings, const QString& buildLine) {
  TispFORM form(buildLine);
  components::SteadyClock clock;
  const auto backend = components::MakePlatformPortBackend([](std::string_view warning) {
    std::cerr << "isp: " << warning << '\n' << std::flush;
  });
  cycle::Session session(*backend, clock, form, std::move(settings));
  form.Attach(session);

  form.Info1->AMinit();
  form.Info1->CanvasFont().setPointSize(10);
  form.Info1->AMclear();
  form.show();
  form.Place();
  form.repaint();
  QCoreApplication::processEvents();

  if (WindowStartUp(form, session, plan)) QApplication::exec();
  return static_cast<int>(session.exitCode);
}

}  // namespace isp::app
