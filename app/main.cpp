// isp: updates the firmware of a device through its ISP boot loader on a serial port, with
// the programs this executable carries. The exit code tells a calling script the outcome.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/console_ui.h"
#include "app/kind_report.h"
#include "app/log_file.h"
#include "app/run_log.h"
#include "device/kind_sets.h"
#ifdef ISP_WITH_RECORDS
#include "app/hidden_passwords.h"
#include "app/records.h"
#include "app/run_record.h"
#endif
#include "app/startup.h"
#ifdef ISP_WITH_STATION
#include "app/station.h"
#endif
#include "app/terminal.h"
#include "app/text_renderer.h"
#ifdef ISP_WINDOW_MODULE
#include "app/window_loader.h"
#endif
#ifdef ISP_WITH_WIN32_WINDOW
#include "app/win32/window_win32.h"
#endif
#ifdef ISP_WITH_WINDOW
#include <QApplication>
#include <cstdlib>

#include "app/window_main.h"
#endif
#include "components/clock.h"
#include "components/own_path.h"
#include "components/platform_port.h"
#include "components/silent_ui.h"
#include "cycle/loading.h"
#include "cycle/session.h"
#include "firmware/container.h"
#include "firmware/program.h"
#include "firmware/trusted_keys.h"

namespace {

// Lists the serial ports as the system has them.
int ListPorts() {
  const auto backend = isp::components::MakePlatformPortBackend({});
  const auto names = isp::components::SortPortNames(backend->PortNames());
  if (names.empty()) std::cerr << "isp: the system lists no serial ports\n";
  for (const std::string& name : names) {
    const std::string about = backend->Describe(name);
    std::cout << name << (about.empty() ? "" : "  " + about) << '\n';
  }
  return static_cast<int>(isp::cycle::ExitCode::NothingRun);
}

// Prints the program list; 1 when the tool carries nothing or its programs are damaged.
// isp --kind N: the row of kind N; an undefined kind is a bad command line.
int ShowKind(int kind, bool json) {
  const isp::device::KindRow* row =
      kind >= 0 && kind <= 255 ? isp::device::FindKind(static_cast<std::uint8_t>(kind)) : nullptr;
  if (row == nullptr) {
    std::cerr << "isp: no hardware kind " << kind << "; the kinds are "
              << isp::device::CatalogueKindsText("and")
              << " (isp --list shows the kinds of the carried programs). Nothing was run.\n";
    return static_cast<int>(isp::cycle::ExitCode::NothingToProgram);
  }
  std::cout << (json ? isp::app::KindReportJson(*row) : isp::app::KindReportText(*row));
  return static_cast<int>(isp::cycle::ExitCode::NothingRun);
}

int ListPrograms(const isp::firmware::LoadSettings& settings) {
  // Loading may ask for a hardware kind; the list is made without asking anything.
  isp::components::SilentUi ui;
  isp::firmware::LoadedProgram program;
  isp::cycle::ReadFiles(program, settings, ui);
  std::size_t refused = 0;
  for (std::size_t i = 0; i < program.programList.size(); ++i) {
    const std::string& entry = program.programList[i];
    // A program that names no kind has no caption until a kind is chosen for it.
    const bool captionless = entry.ends_with(": ");
    const isp::firmware::TrustVerdict& trust = program.programTrust[i];
    if (!isp::firmware::Usable(trust.trust)) ++refused;
    std::cout << entry
              << (captionless ? "(names no hardware kind; one is asked for when it is loaded)" : "")
              << (settings.trustedKeys.empty() ? "" : "  [" + isp::firmware::TrustText(trust) + "]")
              << '\n';
  }
  if (settings.trustedKeys.empty() && !program.programList.empty())
    std::cerr << "isp: " << isp::app::kUncheckedNote << '\n';
  // A list cut short by a damaged program must not read as a complete one.
  const isp::firmware::ChainScan scan = isp::firmware::ScanChain(settings.toolPath);
  if (const auto damage = isp::firmware::ChainDamage(scan, program.programList.size())) {
    std::cerr << "isp: the programs carried by this file are damaged (" << *damage
              << "); pack them again with isp-pack\n";
    return static_cast<int>(isp::cycle::ExitCode::NothingToProgram);
  }
  if (program.programList.empty()) {
    std::cerr << "isp: this copy of the tool carries no programs; add them with isp-pack add\n";
    return static_cast<int>(isp::cycle::ExitCode::NothingToProgram);
  }
  if (refused > 0) {
    std::cerr << "isp: " << refused << " of " << program.programList.size()
              << " programs are not signed by a key this tool trusts and will not be written; "
                 "get a copy of the tool from the maker\n";
    return static_cast<int>(isp::cycle::ExitCode::NothingToProgram);
  }
  return static_cast<int>(isp::cycle::ExitCode::NothingRun);
}

#ifdef ISP_WITH_RECORDS
const char* Environment(const char* name) {
  return std::getenv(name);
}

// The store --record names (the default file without it); nullptr for none.
// `listing`: for --records, where no update runs.
std::unique_ptr<isp::app::RecordStore> OpenRecords(const isp::app::FrontEndOptions& options,
                                                   const isp::app::RecordWarn& warn,
                                                   bool listing = false) {
  using namespace isp::app;
  RecordTarget target = ChooseRecordTarget(options.record, Environment);
  target.listing = listing;
  return OpenRecordStore(target, DefaultRecordFile(Environment),
                         options.station.value_or(HostName()), warn);
}

isp::app::RecordSource RecordSourceOf(const isp::app::FrontEndOptions& options) {
  return {.station = options.station.value_or(isp::app::HostName()), .toolVersion = ISP_VERSION};
}

// isp --records: the record listed or summed up.
int ListRecords(const isp::app::FrontEndOptions& options) {
  using namespace isp::app;
  const auto failed = static_cast<int>(isp::cycle::ExitCode::NothingToProgram);
  if (options.record == "none") {
    std::cerr << "isp: --records with --record none has nothing to read; name the record with "
                 "--record WHERE or leave --record out for the default file\n";
    return failed;
  }
  // Reading never makes a record: a file that is not there is no record to list.
  const RecordTarget target = ChooseRecordTarget(options.record, Environment);
  const std::string file = target.kind == RecordTarget::Kind::File ? target.where : std::string();
  if (!file.empty() && !std::filesystem::exists(file)) {
    std::cerr << "isp: no record at " << file
              << "; name the record with --record WHERE (see isp --help); nothing was listed\n";
    return failed;
  }
  const auto store = OpenRecords(
      options, [](std::string_view text) { std::cerr << "isp: " << text << '\n'; }, true);
  if (!store) return failed;
  const RecordFilter filter{.since = options.since,
                            .until = options.until,
                            .port = options.port,
                            .program = options.programText,
                            .result = options.result};
  const auto records = store->Query(filter);
  if (!records) {
    std::cerr << "isp: the record could not be read; see the lines above\n";
    return failed;
  }
  const RecordFormat format = options.csv    ? RecordFormat::Csv
                              : options.json ? RecordFormat::Json
                                             : RecordFormat::Table;
  if (options.summary)
    PrintRecordSummary(std::cout, Summarize(*records), format);
  else
    PrintRecords(std::cout, *records, format);
  return static_cast<int>(isp::cycle::ExitCode::NothingRun);
}
#endif

#ifdef ISP_WITH_STATION
// The programming station: every port of the list at once, in one automatic mode.
int RunGang(const isp::app::FrontEndOptions& options, const isp::firmware::LoadSettings& settings) {
  using namespace isp;
  const auto plan = app::PlanGang(options.deviceArguments);
  const auto ports = app::ParseGang(*options.gang);
  if (!plan || options.gang->empty()) {
    std::cerr
        << "isp: --gang takes a comma-separated list of ports and one of AUTO, FULLAUTO, "
           "AUTODEFAULT or FULLAUTODEFAULT, e.g. isp --gang 3,4,5 FULLAUTO; nothing was run\n";
    // As any other option that cannot be used as given: 0 would read as a clean run.
    return static_cast<int>(cycle::ExitCode::NothingToProgram);
  }
  app::StationSettings station;
  station.json = options.json;
  station.live = !options.json && app::IsTerminal(1);
  station.columns = app::TerminalColumns(1);
  station.retries = options.retries;
  if (options.program) station.program = static_cast<std::uint16_t>(*options.program);
#ifdef ISP_WITH_RECORDS
  station.openRecords = [&options](const app::RecordWarn& warn) {
    return OpenRecords(options, warn);
  };
  station.recordSource = RecordSourceOf(options);
#endif
  app::SignalInterrupts interrupts;
  std::ostream& notes = options.json ? std::cerr : std::cout;
  const auto outcomes =
      app::RunStation(ports, *plan, settings, station, {std::cout, notes, std::cerr}, interrupts);
  app::PrintSummary(notes, outcomes);
  return app::StationExitCode(outcomes);
}

#endif

// What ends the run before any device or window: an unusable option, --help, --version,
// --ports, --records. nullopt when the run goes on.
std::optional<int> AnswerAtOnce(const isp::app::FrontEndOptions& options) {
  using namespace isp;
  // An option that cannot be used as given ends the run before anything starts: going on
  // without it would program something else than asked for. Not 0: after --check that would
  // read as "the device would be updated".
  if (!options.error.empty()) {
    std::cerr << "isp: " << options.error << "; see isp --help. Nothing was run.\n";
    return static_cast<int>(isp::cycle::ExitCode::NothingToProgram);
  }
  if (options.help) {
    std::cout << app::HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << "isp " << ISP_VERSION << '\n'
              << app::TrustedKeysText(firmware::TrustedKeysOf(firmware::BuiltInTrustedKeys()))
              << '\n';
    return 0;
  }
  if (options.ports) return ListPorts();
  if (options.kind) return ShowKind(*options.kind, options.json);
  if (options.records) {
#ifdef ISP_WITH_RECORDS
    return ListRecords(options);
#else
    std::cerr << "isp: this build keeps no record (--records); nothing was run\n";
    return static_cast<int>(cycle::ExitCode::NothingToProgram);
#endif
  }
  return std::nullopt;
}

isp::firmware::LoadSettings SettingsFor(const isp::app::StartPlan& plan) {
  using namespace isp;
  firmware::LoadSettings settings;
  settings.toolPath = components::OwnExecutablePath();
  settings.serviceArgument = plan.serviceArgument;
  settings.marker = firmware::ServiceMarker::Installed();
  settings.trustedKeys = firmware::TrustedKeysOf(firmware::BuiltInTrustedKeys());
  return settings;
}

// The window, when this run is the window's and it can open; nullopt when the run goes on in
// the console.
std::optional<int> RunInWindow(int argc, char** argv, const isp::app::FrontEndOptions& options,
                               const isp::app::StartPlan& plan,
                               isp::firmware::LoadSettings& settings) {
  using namespace isp;
  // The window is the front-end of technicians; the console serves scripts, terminals and
  // JSON readers, and every option of a line engineer.
  const bool inConsole =
      options.console || options.json || options.check || options.program || options.logFile;
  if (inConsole) return std::nullopt;
#if defined(ISP_WITH_WIN32_WINDOW)
  // isp.exe is a console program, so that a batch file or PowerShell waits for it, gets
  // its exit code and its output on the console or pipe, exactly as before the window. A
  // double-click gives it a console of its own, which is hidden and released at once; a
  // console shared with a prompt stays. (A windows-subsystem program with AttachConsole
  // would not be waited for by cmd or PowerShell, and its output would cross the prompt's.)
  app::ReleaseOwnConsole();
  return app::RunWin32Window(plan, std::move(settings), "isp " ISP_VERSION ", built " __DATE__);
#elif defined(ISP_WITH_WINDOW)
  if (app::DisplayAvailable([](const char* name) { return std::getenv(name); })) {
    QApplication application(argc, argv);
    return app::RunWindow(plan, std::move(settings),
                          QStringLiteral("isp " ISP_VERSION ", built " __DATE__));
  }
  std::cerr << "isp: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); "
               "running in the console\n";
#elif defined(ISP_WINDOW_MODULE)
  if (app::DisplayAvailable([](const char* name) { return std::getenv(name); })) {
    std::string why;
    if (const auto runWindow = app::LoadWindowModule(why))
      return runWindow(argc, argv, &plan, &settings);
    std::cerr << "isp: the window cannot be opened (" << why << "); running in the console\n";
  } else {
    std::cerr << "isp: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); "
                 "running in the console\n";
  }
#else
  std::cerr << "isp: this build has no window; running in the console\n";
#endif
  return std::nullopt;
}

// The --log file and the log written to it; empty without --log.
struct ConsoleLog {
  std::unique_ptr<isp::app::LogFile> file;
  std::optional<isp::app::RunLog> log;
};

// Opens the --log file (added to, never replaced: it may hold earlier runs of a support case)
// and writes the run's first lines. False, said on standard error, when it cannot be opened.
bool OpenLog(ConsoleLog& into, const isp::app::FrontEndOptions& options,
             isp::components::SteadyClock& clock, std::span<const std::string_view> arguments,
             const std::vector<std::string>& ignored) {
  using namespace isp;
  if (!options.logFile) return true;
  std::string why;
  std::unique_ptr<app::LogFile>& logFile = into.file;
  logFile = app::LogFile::Open(*options.logFile, why);
  if (!logFile) {
    std::cerr << "isp: cannot write the log " << *options.logFile << ": " << why
              << "; name a file in a writable folder\n";
    return false;
  }
  // Said on the console once; the run goes on without its log.
  into.log.emplace(logFile->Stream(), clock, [&options, &logFile] {
    std::cerr << "isp: the log " << *options.logFile << " cannot be written (" << logFile->Failure()
              << "); the rest of this run is not logged; free space or "
              << "name another file with --log\n";
  });
  std::string line = "isp " ISP_VERSION;
#ifdef ISP_WITH_RECORDS
  for (const auto argument : arguments) line += " " + app::RedactAddress(argument);
#else
  for (const auto argument : arguments) line += " " + std::string(argument);
#endif
  into.log->Line(line);
  for (const std::string& note : ignored) into.log->Line("isp: " + note);
  return true;
}

// The console's output: text or JSON lines, and a copy of the text in the log.
std::unique_ptr<isp::app::ConsoleRenderer> ConsoleOutput(const isp::app::ConsoleSettings& console,
                                                         std::ostream& prompts,
                                                         std::optional<isp::app::RunLog>& log) {
  using namespace isp;
  std::unique_ptr<app::ConsoleRenderer> renderer = app::MakeRenderer(std::cout, prompts, console);
  if (log) {
    renderer = std::make_unique<app::TeeRenderer>(
        std::move(renderer),
        std::make_unique<app::TextRenderer>(log->Text(), log->Text(), false, console.interactive));
  }
  return renderer;
}

// The exit code, and the run's last line when a Program action ran and left the session's code.
int FinishConsoleRun(const isp::cycle::Session& session, isp::app::ConsoleUi& ui, bool check) {
  using namespace isp;
  const int code = static_cast<int>(check ? cycle::CheckExitCode(session) : session.exitCode);
  const auto& end = session.lastEnd;
  if (end.exitCode == session.exitCode && end.exitCode != cycle::ExitCode::NothingRun) {
    ui.LineSeen(end.line, end.lineCause);
    ui.Finish(code, cycle::CycleStageName(end.stage), cycle::EndReasonKeyword(end.reason));
  } else {
    ui.Finish(code);
  }
  return code;
}

// The run in the console: its log, its output, one session on the platform's ports, and the
// record of every Program action.
int RunInConsole(const isp::app::FrontEndOptions& options, const isp::app::StartPlan& plan,
                 const isp::firmware::LoadSettings& settings,
                 std::span<const std::string_view> arguments,
                 const std::vector<std::string>& ignored) {
  using namespace isp;
  components::SteadyClock clock;
  ConsoleLog consoleLog;
  if (!OpenLog(consoleLog, options, clock, arguments, ignored))
    return static_cast<int>(cycle::ExitCode::NothingToProgram);
  std::optional<app::RunLog>& log = consoleLog.log;

  app::SignalInterrupts interrupts;
  app::FdLineInput input(0);
  app::ConsoleSettings console;
  console.json = options.json;
  console.interactive = app::IsTerminal(0);
  console.terminal = !options.json && app::IsTerminal(1);
  console.port = plan.portName;
  console.notes = &std::cerr;
  // JSON keeps standard output for the objects; prompts then go to standard error.
  std::ostream& prompts = options.json ? std::cerr : std::cout;
  app::ConsoleUi ui(ConsoleOutput(console, prompts, log), prompts, input, interrupts, clock,
                    console);

  // Port warnings (a speed the driver refuses, no modem lines) are said once, as warnings.
  const auto platformPorts = components::MakePlatformPortBackend(
      [&ui](std::string_view warning) { ui.Warn(warning); }, interrupts.Wake());
  std::optional<app::LoggingPortBackend> loggedPorts;
  components::PortBackend& backend =
      log ? static_cast<components::PortBackend&>(loggedPorts.emplace(*platformPorts, *log))
          : *platformPorts;
  cycle::Session session(backend, clock, ui, settings);
  session.bounds.unattendedRetries = options.retries;
  app::SessionAdapter control(session);
  ui.Attach(control);

  app::RunChoices choices{.program = options.program, .check = options.check};
#ifdef ISP_WITH_RECORDS
  // One record per Program action; what befalls the record is a warning, never the exit code.
  app::RecordSource source = RecordSourceOf(options);
  source.describePort = [&backend](const std::string& port) { return backend.Describe(port); };
  source.adapterOf = [&backend](const std::string& port) { return backend.Adapter(port); };
  app::RunRecorder recorder(
      OpenRecords(options, [&ui](std::string_view text) { ui.Warn(text); }), std::move(source),
      options.check,
      [&ui](std::int64_t id, const std::string& pendingFor) { ui.SetRecordId(id, pendingFor); });
  choices.watch = &recorder;
#endif
  app::RunConsole(session, plan, ui, choices);
  return FinishConsoleRun(session, ui, options.check);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace isp;
  // Before anything can load a library by name.
  app::RestrictLibrarySearch();

  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const app::FrontEndOptions options = app::SplitArguments(arguments);
#ifdef ISP_WITH_RECORDS
  // The options hold their own copies now: what other users can read of the arguments, and
  // the views above (the log's first line), no longer show a password.
  app::HidePasswords(argc, argv,
                     app::ChooseRecordTarget(options.record, Environment).kind ==
                         app::RecordTarget::Kind::Postgres);
#endif
  if (const auto code = AnswerAtOnce(options)) return *code;

  app::StartPlan plan = app::PlanStart(options.deviceArguments);
  plan.record = options.record;
  plan.station = options.station;
  firmware::LoadSettings settings = SettingsFor(plan);

  if (options.list) return ListPrograms(settings);
  if (options.gang) {
#ifdef ISP_WITH_STATION
    return RunGang(options, settings);
#else
    std::cerr << "isp: this build has no programming station (--gang); nothing was run\n";
    return static_cast<int>(cycle::ExitCode::NothingToProgram);
#endif
  }

  const std::vector<std::string> ignored = app::IgnoredArguments(options, plan);
  for (const std::string& note : ignored) std::cerr << "isp: " << note << '\n';
  if (options.check && !plan.programAtOnce) {
    std::cerr << "isp: --check needs the port of the device, e.g. isp --check /dev/ttyUSB0\n";
    return static_cast<int>(cycle::ExitCode::NothingToProgram);
  }
  if (const auto code = RunInWindow(argc, argv, options, plan, settings)) return *code;
  return RunInConsole(options, plan, settings, arguments, ignored);
}
