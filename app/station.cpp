#include "app/station.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>
#include <unordered_map>

#ifndef _WIN32
#include <poll.h>
#endif

#include "app/json.h"
#include "app/json_renderer.h"
#include "app/live_board.h"
#include "app/startup.h"
#include "app/text_renderer.h"
#include "components/clock.h"
#include "components/platform_port.h"
#include "components/port_claims.h"
#include "components/silent_ui.h"
#include "cycle/loading.h"
#include "cycle/session.h"

namespace isp::app {

std::vector<GangPort> ParseGang(std::string_view list) {
  std::vector<GangPort> ports;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = list.find(',', from);
    const std::string entry(
        list.substr(from, comma == std::string_view::npos ? comma : comma - from));
    const std::vector<std::string> arguments{entry};
    const StartPlan plan = PlanStart(arguments);
    ports.push_back({entry, plan.portGiven ? plan.portName : std::string()});
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return ports;
}

std::vector<std::optional<std::size_t>> EarlierSamePorts(
    std::span<const GangPort> ports,
    const std::function<std::string(const std::string&)>& identity) {
  std::vector<std::optional<std::size_t>> earlier(ports.size());
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].name.empty()) continue;
    const auto [at, added] = first.try_emplace(identity(ports[i].name), i);
    if (!added) earlier[i] = at->second;
  }
  return earlier;
}

int StationExitCode(std::span<const PortOutcome> outcomes) {
  if (outcomes.empty()) return static_cast<int>(cycle::ExitCode::NothingRun);
  int lowest = outcomes.front().exitCode;
  for (const auto& outcome : outcomes) lowest = std::min(lowest, outcome.exitCode);
  return lowest;
}

void PrintSummary(std::ostream& out, std::span<const PortOutcome> outcomes) {
  std::size_t portWidth = 4;
  std::size_t stageWidth = 13;
  for (const auto& outcome : outcomes) {
    portWidth = std::max(portWidth, outcome.port.size());
    stageWidth = std::max(stageWidth, outcome.stage.size());
  }
  auto pad = [](std::string_view text, std::size_t width) {
    std::string field(text);
    field.resize(std::max(width, text.size()), ' ');
    return field;
  };
  out << pad("Port", portWidth) << "  Exit  " << pad("Stage reached", stageWidth) << "  Time\n";
  for (const auto& outcome : outcomes) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(outcome.time.count()) / 1000.0);
    out << pad(outcome.port, portWidth) << "  " << pad(std::to_string(outcome.exitCode), 4) << "  "
        << pad(outcome.stage, stageWidth) << "  " << time << '\n';
  }
  out << std::flush;
}

namespace {

using components::UserInterface;

// One stream shared by every port: whole lines only, one writer at a time.
class SharedOut {
 public:
  explicit SharedOut(std::ostream& out) : out_(out) {}
  void Write(std::string_view text) {
    const std::lock_guard lock(mutex_);
    out_ << text << std::flush;
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// A port's view of the shared stream: what it writes leaves as whole lines with its prefix,
// so the lines of several ports never mix.
class LineSink final : public std::streambuf {
 public:
  LineSink(SharedOut* to, std::string prefix) : to_(to), prefix_(std::move(prefix)) {}
  ~LineSink() override {
    if (!pending_.empty()) overflow('\n');
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (pending_.back() == '\n') {
      if (to_ != nullptr) to_->Write(prefix_ + pending_);
      pending_.clear();
    }
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(text[i]));
    return n;
  }

 private:
  SharedOut* to_;  // nullptr: dropped
  std::string prefix_;
  std::string pending_;
};

class NoInput final : public LineInput {
 public:
  std::optional<std::string> ReadLine() override { return std::nullopt; }
};

// The presses the station hands to one port; the station itself gives Ctrl+C back to the
// system.
class PortInterrupts final : public Interrupts {
 public:
  void Add(int presses) {
    presses_.fetch_add(presses, std::memory_order_relaxed);
#ifndef _WIN32
    wake_.Raise();  // after the count: the wait it ends finds the press
#endif
  }
  int Take() override {
#ifndef _WIN32
    wake_.Clear();
#endif
    return presses_.exchange(0, std::memory_order_relaxed);
  }
  void RestoreDefault() override {}
#ifndef _WIN32
  // The port's waits watch the wake event: they sleep until a step is due instead of waking
  // every 50 ms to look for a press.
  bool WakesWaits() const override {
    return wake_.Handle() >= 0;
  }
  const components::WakeEvent* Wake() const override {
    return &wake_;
  }
#endif

 private:
  std::atomic<int> presses_{0};
#ifndef _WIN32
  components::WakeEvent wake_;
#endif
};

// The station's own thread sleeps until a port ends or Ctrl+C is pressed.
class StationWait {
 public:
  explicit StationWait(const Interrupts& interrupts) {
#ifndef _WIN32
    press_ = interrupts.Wake();
#else
    (void)interrupts;
#endif
  }
  // A port thread has ended.
  void Ended(std::mutex& mutex, std::size_t& running) {
    {
      const std::lock_guard lock(mutex);
      --running;
    }
#ifndef _WIN32
    ended_.Raise();
#else
    signal_.notify_all();
#endif
  }
  // Returns when a port may have ended or a press may have come: at once when either
  // happened since the last call, and at least every 50 ms where a press cannot wake it.
  void Sleep(std::mutex& mutex, const std::size_t& running) {
#ifndef _WIN32
    ended_.Clear();
    {
      const std::lock_guard lock(mutex);
      if (running == 0) return;
    }
    pollfd fds[2] = {{ended_.Handle(), POLLIN, 0},
                     {press_ != nullptr ? press_->Handle() : -1, POLLIN, 0}};
    const bool pressWakes = press_ != nullptr && press_->Handle() >= 0 && ended_.Handle() >= 0;
    ::poll(fds, 2, pressWakes ? -1 : 50);
#else
    std::unique_lock lock(mutex);
    if (running == 0) return;
    signal_.wait_for(lock, std::chrono::milliseconds(50));
#endif
  }

 private:
#ifndef _WIN32
  const components::WakeEvent* press_ = nullptr;
  components::WakeEvent ended_;
#else
  std::condition_variable signal_;
#endif
};

// The renderer of one port: its line on the board, its JSON events, or its text lines with
// the port in front.
std::unique_ptr<ConsoleRenderer> PortRenderer(const GangPort& port, std::size_t index,
                                              LiveBoard* board, std::ostream& stream,
                                              std::ostream& notes, std::ostream& dialogs,
                                              bool json) {
  if (board != nullptr) return std::make_unique<BoardRenderer>(*board, index, dialogs);
  if (json)
    return std::make_unique<JsonRenderer>(stream, dialogs,
                                          port.name.empty() ? port.given : port.name);
  return std::make_unique<TextRenderer>(stream, notes, false, false);
}

// Everything one port shows and owns besides its session.
struct PortSlot {
  PortSlot(const GangPort& port, std::size_t index, SharedOut* out, SharedOut* warnings,
           LiveBoard* board, bool json)
      : sink(out, json ? std::string() : port.given + ": "),
        stream(&sink),
        noteSink(warnings, port.given + ": "),
        notes(&noteSink),
        ui(PortRenderer(port, index, board, stream, notes, nullStream, json), nullStream, input,
           interrupts, clock, ConsoleSettings{.json = json}) {}

  LineSink sink;
  std::ostream stream;
  LineSink noteSink;
  std::ostream notes;
  LineSink nullSink{nullptr, {}};
  std::ostream nullStream{&nullSink};
  NoInput input;
  PortInterrupts interrupts;
  components::SteadyClock clock;
  ConsoleUi ui;
};

// One run of the station: what the ports share, and the steps from reading the carried
// programs to the last port's end. Members are in the order their parts are made, so that
// they go in the reverse order (the ports' threads first, the outputs last).
class StationRun {
 public:
  StationRun(std::span<const GangPort> ports, const StartPlan& plan,
             const firmware::LoadSettings& settings, const StationSettings& station,
             StationStreams streams, Interrupts& interrupts)
      : ports_(ports),
        plan_(plan),
        settings_(settings),
        station_(station),
        interrupts_(interrupts),
        outcomes_(ports.size()),
        shared_(streams.out),
        ownNotes_(streams.notes),
        ownWarnings_(streams.warnings),
        // One lock per stream, whichever roles it plays.
        noteOut_(&streams.notes == &streams.out ? shared_ : ownNotes_),
        warningOut_(&streams.warnings == &streams.out     ? shared_
                    : &streams.warnings == &streams.notes ? noteOut_
                                                          : ownWarnings_),
        stationWait_(interrupts),
        boardOut_(streams.out) {
    for (std::size_t i = 0; i < ports.size(); ++i) outcomes_[i].port = ports[i].given;
  }

  std::vector<PortOutcome> Run() {
    LoadPrograms();
    OpenBoard();
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      slots_.push_back(std::make_unique<PortSlot>(ports_[i], i, board_ ? nullptr : &shared_,
                                                  &warningOut_, board_ ? &*board_ : nullptr,
                                                  station_.json));
    }
    RefusePorts();
    SayWhyNothingRuns();
#ifdef ISP_WITH_RECORDS
    OpenRecords();
#endif
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      if (!runs_[i]) continue;
      ++running_;
      threads_.emplace_back([this, i] { RunPort(i); });
    }
    WaitForPorts();
    for (auto& thread : threads_) thread.join();
    for (auto& outcome : outcomes_) {
      if (outcome.stage.empty())
        outcome.stage = cycle::ExitCodeText(static_cast<cycle::ExitCode>(outcome.exitCode));
    }
    if (board_) board_->Close();
    return std::move(outcomes_);
  }

 private:
  // The carried programs are read once; every session starts from this copy and reads the
  // tool's file again, read-only, at each cycle as a single run does.
  void LoadPrograms() {
    cycle::ReadFiles(loaded_, settings_, silent_);
    carried_ = loaded_.programList.size();
    noSuchProgram_ = station_.program > carried_;
    loaded_.programIndex = station_.program != 0 && !noSuchProgram_ ? station_.program : 1;
    cycle::OpenFile(loaded_, settings_, silent_);
    nothingLoaded_ = noSuchProgram_ || loaded_.loadedFileName.empty();
    runs_.assign(ports_.size(), !nothingLoaded_);
  }

  void OpenBoard() {
    if (!station_.live || station_.json) return;
    std::vector<std::string> names;
    for (const auto& port : ports_) names.push_back(port.given);
    board_.emplace(boardOut_, std::move(names), station_.columns);
  }

  void Note(std::string_view text) {
    if (board_) {
      board_->Note(text);
    } else {
      noteOut_.Write(std::string(text) + '\n');
    }
  }

  // A warning of one port, or of the station (every port that runs): in JSON an event of each
  // port it concerns, on a terminal a line above the board, else a line of its own.
  void Warn(std::optional<std::size_t> port, std::string_view text) {
    if (station_.json) {
      for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (port ? i != *port : !runs_[i]) continue;
        const std::string& name = ports_[i].name.empty() ? ports_[i].given : ports_[i].name;
        shared_.Write(R"({"event":"warning","port":)" + JsonString(name) + R"(,"text":)" +
                      JsonString(text) + "}\n");
      }
      return;
    }
    const std::string line =
        "isp: " + (port ? ports_[*port].given + ": " : std::string()) + std::string(text);
    if (board_) {
      board_->Warn(line);
    } else {
      warningOut_.Write(line + '\n');
    }
  }

  // Why nothing runs: above the board, which is cleared of its notes at the end.
  void Failure(const std::string& text) {
    if (board_) {
      board_->Warn(text);
    } else {
      Note(text);
    }
  }

  // Ports refused before anything runs: they say why and end alone.
  void RefusePorts() {
    const auto earlier = EarlierSamePorts(ports_, components::PlatformPortIdentity);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      std::string why;
      if (ports_[i].name.empty()) {
        why = "Not a port: \"" + ports_[i].given + "\"";
      } else if (const auto first = earlier[i]) {
        why = "Port given twice: also entry " + std::to_string(*first + 1) + ", " +
              ports_[*first].given;
      }
      auto& slot = *slots_[i];
      cycle::CycleEnd end;
      if (!why.empty()) {
        runs_[i] = false;
        slot.ui.AMadd(why);
        slot.ui.AMstatus("error", components::kOutcomeWidth, components::kRedBold);
        end = {.exitCode = cycle::ExitCode::PortNotOpened,
               .reason = cycle::EndReason::PortNotOpened,
               .text = why};
      } else if (nothingLoaded_) {
        slot.ui.SetVersionLabel(loaded_.caption);
        slot.ui.ShowProgram();
        end = {.exitCode = cycle::ExitCode::NothingToProgram,
               .reason = cycle::EndReason::NothingToProgram};
      }
      if (!runs_[i]) {
        outcomes_[i].exitCode = static_cast<int>(end.exitCode);
        outcomes_[i].stage = end.Summary();
        slot.ui.Finish(outcomes_[i].exitCode, cycle::CycleStageName(end.stage),
                       cycle::EndReasonKeyword(end.reason));
      }
    }
  }

  void SayWhyNothingRuns() {
    if (noSuchProgram_) {
      Failure("isp: this copy of the tool carries " + std::to_string(carried_) + " program" +
              (carried_ == 1 ? "" : "s") + "; there is no program " +
              std::to_string(station_.program) + " (see isp --list); nothing was run");
    } else if (nothingLoaded_) {
      const auto problem = CarriedProblem(loaded_, settings_.toolPath);
      Failure("isp: " + problem.value_or("no program could be loaded"));
    }
  }

#ifdef ISP_WITH_RECORDS
  // One store for every port, opened before they start.
  void OpenRecords() {
    if (!station_.openRecords || std::find(runs_.begin(), runs_.end(), true) == runs_.end()) return;
    if (auto store =
            station_.openRecords([&](std::string_view warning) { Warn(std::nullopt, warning); }))
      records_ = std::make_unique<SharedRecordStore>(std::move(store));
  }
#endif

  // One port's thread: its session, one Program action, its outcome.
  void RunPort(std::size_t i) {
    const auto start = std::chrono::steady_clock::now();
    auto& slot = *slots_[i];
    const auto platform = components::MakePlatformPortBackend(
        // Written beside the board, a warning would land inside its redrawn rows.
        [this, i](std::string_view warning) { Warn(i, warning); }, slot.interrupts.Wake());
    components::ClaimingPortBackend backend(*platform, claims_, components::PlatformPortIdentity);
    cycle::Session session(backend, slot.clock, slot.ui, settings_);
    session.bounds.unattendedRetries = station_.retries;
    SessionAdapter control(session);
    slot.ui.Attach(control);
    session.program = loaded_;
    session.exitCode = cycle::ExitCode::NothingRun;
    session.modes.rstArgument = false;
    // As a single run's --program: no other program is tried.
    session.state.chosenProgram = station_.program;
    slot.ui.SetVersionLabel(loaded_.caption);
    slot.ui.ShowProgram();
    cycle::AllEnable(session);
    session.modes.autoMode = plan_.autoMode;
    session.modes.fullAutoMode = plan_.fullAutoMode;
    session.modes.defaultSettingsMode = plan_.defaultSettingsMode;
    session.port.SelectedPort = ports_[i].name;
#ifdef ISP_WITH_RECORDS
    RecordSource source = station_.recordSource;
    source.describePort = [&platform](const std::string& port) { return platform->Describe(port); };
    source.adapterOf = [&platform](const std::string& port) { return platform->Adapter(port); };
    RunRecorder recorder(records_ ? std::make_unique<BorrowedRecordStore>(*records_) : nullptr,
                         std::move(source), false,
                         [&slot](std::int64_t id, const std::string& pendingFor) {
                           slot.ui.SetRecordId(id, pendingFor);
                         });
    recorder.Began(session);
#endif
    const cycle::CycleEnd end = cycle::IprogramClick(session);
#ifdef ISP_WITH_RECORDS
    recorder.Ended(session, static_cast<int>(end.exitCode));
#endif

    auto& outcome = outcomes_[i];
    outcome.exitCode = static_cast<int>(end.exitCode);
    outcome.stage = end.Summary();
    outcome.time = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    slot.ui.LineSeen(end.line, end.lineCause);
    slot.ui.Finish(outcome.exitCode, cycle::CycleStageName(end.stage),
                   cycle::EndReasonKeyword(end.reason));
    stationWait_.Ended(doneMutex_, running_);
  }

  // Ctrl+C reaches every port; each acts on it between its own steps. The notes say once
  // what the ports do: in the automatic modes nobody can stop a port, so a second press
  // within 2 s ends them all.
  void WaitForPorts() {
    bool pressed = false;  // a first press within the last 2 s
    std::chrono::steady_clock::time_point firstPress{};
    for (;;) {
      {
        const std::lock_guard lock(doneMutex_);
        if (running_ == 0) break;
      }
      stationWait_.Sleep(doneMutex_, running_);
      const int presses = interrupts_.Take();
      if (presses > 0) {
        for (auto& slot : slots_) slot->interrupts.Add(presses);
      }
      for (int p = 0; p < presses; ++p) {
        const auto now = std::chrono::steady_clock::now();
        if (pressed && now - firstPress <= std::chrono::milliseconds(kForceEndWindowMs)) {
          pressed = false;
          interrupts_.RestoreDefault();
          Note("Aborting every port.");
        } else {
          pressed = true;
          firstPress = now;
          Note("Stop is not available now; press Ctrl+C again within 2 s to abort every port.");
        }
      }
    }
  }

  std::span<const GangPort> ports_;
  const StartPlan& plan_;
  const firmware::LoadSettings& settings_;
  const StationSettings& station_;
  Interrupts& interrupts_;
  std::vector<PortOutcome> outcomes_;
  components::SilentUi silent_;
  firmware::LoadedProgram loaded_;
  std::size_t carried_ = 0;
  bool noSuchProgram_ = false;
  bool nothingLoaded_ = false;
  SharedOut shared_;
  SharedOut ownNotes_;
  SharedOut ownWarnings_;
  SharedOut& noteOut_;
  SharedOut& warningOut_;
  StationWait stationWait_;
  std::ostream& boardOut_;
  std::optional<LiveBoard> board_;
  std::vector<std::unique_ptr<PortSlot>> slots_;
  std::vector<bool> runs_;
#ifdef ISP_WITH_RECORDS
  std::unique_ptr<RecordStore> records_;
#endif
  std::mutex doneMutex_;
  std::size_t running_ = 0;
  components::PortClaims claims_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::vector<PortOutcome> RunStation(std::span<const GangPort> ports, const StartPlan& plan,
                                    const firmware::LoadSettings& settings,
                                    const StationSettings& station, StationStreams streams,
                                    Interrupts& interrupts) {
  return StationRun(ports, plan, settings, station, streams, interrupts).Run();
}

}  // namespace isp::app
