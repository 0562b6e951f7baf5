/*
 * Builds the form, port backend and cycle session on the stack, shows the form, then runs start-up
 * ahead of the event loop, so a Program action from the command line has ended before exec is
 * entered.
 */
#include "app/window_main.h"

#include <QApplication>
#include <iostream>

#include "app/main_window.h"
#ifdef ISP_WITH_RECORDS
#include "app/run_record.h"
#endif
#include "components/clock.h"
#include "components/platform_port.h"
#include "cycle/session.h"

namespace isp::app {

bool WindowStartUp(TispFORM& form, cycle::Session& session, const StartPlan& plan) {
  // Skipped when coming from RunWindow, which has attached this session; StartUp needs one
  // attached.
  if (form.Model().Session() != &session) form.Attach(session);
  return form.Model().StartUp(plan);
}

int RunWindow(const StartPlan& plan, firmware::LoadSettings settings, const QString& buildLine) {
  TispFORM form(buildLine);
  components::SteadyClock clock;
  const auto backend = components::MakePlatformPortBackend([](std::string_view warning) {
    std::cerr << "isp: " << warning << '\n' << std::flush;
  });
  // Declared after the backend, clock and form, so it is destroyed before them.
  cycle::Session session(*backend, clock, form.Model(), std::move(settings));
  form.Attach(session);
#ifdef ISP_WITH_RECORDS
  // The window writes its record where --record says; warnings go where the port's go.
  const auto recorder =
      MakeWindowRecorder(plan, buildLine.toStdString(), *backend, [](std::string_view text) {
        std::cerr << "isp: " << text << '\n' << std::flush;
      });
  form.Model().Watch(recorder.get());
#endif

  form.InitPanel(10);
  form.show();
  form.Place();
  form.repaint();
  // Start-up may hold this thread for a whole cycle, so pending events are handled first.
  QCoreApplication::processEvents();

  if (WindowStartUp(form, session, plan)) QApplication::exec();
  // The cycle's outcome is returned, not exec's result.
  return static_cast<int>(session.exitCode);
}

}  // namespace isp::app
