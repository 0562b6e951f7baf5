#include "app/window_main.h"

#include <QApplication>
#include <iostream>

#include "app/main_window.h"
#ifdef ISP_WITH_RECORDS
#include <cstdlib>

#include "app/run_record.h"
#endif
#include "components/clock.h"
#include "components/platform_port.h"
#include "cycle/session.h"

namespace isp::app {

bool WindowStartUp(TispFORM& form, cycle::Session& session, const StartPlan& plan) {
  if (form.Model().Session() != &session) form.Attach(session);
  return form.Model().StartUp(plan);
}

int RunWindow(const StartPlan& plan, firmware::LoadSettings settings, const QString& buildLine) {
  TispFORM form(buildLine);
  components::SteadyClock clock;
  const auto backend = components::MakePlatformPortBackend([](std::string_view warning) {
    std::cerr << "isp: " << warning << '\n' << std::flush;
  });
  cycle::Session session(*backend, clock, form.Model(), std::move(settings));
  form.Attach(session);
#ifdef ISP_WITH_RECORDS
  // The window writes its record to the default file; warnings go where the port's go.
  auto environment = [](const char* name) { return std::getenv(name); };
  const RecordWarn warn = [](std::string_view text) {
    std::cerr << "isp: " << text << '\n' << std::flush;
  };
  RunRecorder recorder(
      OpenRecordStore(ChooseRecordTarget(std::nullopt, environment), DefaultRecordFile(environment),
                      HostName(), warn),
      {.station = HostName(),
       // "isp 0.1.0, built ...": the version alone, as the console records it.
       .toolVersion =
           buildLine.section(QLatin1Char(','), 0, 0).section(QLatin1Char(' '), 1).toStdString(),
       .describePort = [&backend](const std::string& port) { return backend->Describe(port); }},
      false);
  form.Model().Watch(&recorder);
#endif

  form.InitPanel(10);
  form.show();
  form.Place();
  form.repaint();
  QCoreApplication::processEvents();

  if (WindowStartUp(form, session, plan)) QApplication::exec();
  return static_cast<int>(session.exitCode);
}

}  // namespace isp::app
