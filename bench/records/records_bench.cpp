// What the production record costs an update: opening the store (schema check, interrupted
// runs), writing the "running" record and finishing it, in a WAL SQLite file on disk. Target:
// less than 5 ms for the whole, so the record is lost in the noise of a programming cycle.
// With 16 threads, the ports of a station writing the same file at once; there the time shown
// is the wall time over all threads' iterations, so one port waits 16 times that per record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/records.h"

namespace {

using namespace isp;

// One file per process and benchmark, shared by its threads.
std::filesystem::path FileOf(const benchmark::State& state, std::string_view name) {
  return std::filesystem::temp_directory_path() /
         ("isp-records-bench-" + std::to_string(getpid()) + "-" + std::string(name) +
          std::to_string(state.threads()) + ".sqlite");
}

app::RunRecord Sample(int port) {
  app::RunRecord record;
  record.started = app::UtcNow();
  record.station = "bench";
  record.host = app::HostName();
  record.pid = app::ProcessId();
  record.toolVersion = "0.1.0";
  record.programCaption = "LCD keypad 1 v1.05 2026-01-01 sample program";
  record.programVersion = "1.05";
  record.imageSha256 = std::string(64, 'a');
  record.port = "/dev/ttyUSB" + std::to_string(port);
  record.adapter = "USB 0403:6001 FTDI FT232R USB UART (serial A10K3X)";
  record.adapterMaker = "FTDI";
  record.adapterProduct = "FT232R USB UART";
  record.adapterSerial = "A10K3X";
  return record;
}

void Finish(app::RecordStore& store, std::int64_t id, app::RunRecord& record) {
  record.status = "ended";
  record.exitCode = 6;
  record.ended = app::UtcNow();
  record.durationMs = 41500;
  record.recordsSent = 512;
  record.recordsResent = 0;
  record.bytesDamaged = 0;
  store.Finish(id, record);
}

// One record begun and finished; false (the benchmark skipped) when it cannot be written.
bool RecordOnce(benchmark::State& state, app::RecordStore& store) {
  app::RunRecord record = Sample(state.thread_index());
  const auto id = store.Begin(record);
  if (!id) {
    state.SkipWithError("the record could not be written");
    return false;
  }
  Finish(store, *id, record);
  return true;
}

// Open, Begin and Finish: what one run of the console pays, in a file that exists already, as
// on a station after its first run.
void BM_RecordOneRun(benchmark::State& state) {
  const std::string file = FileOf(state, "run").string();
  if (state.thread_index() == 0) app::OpenSqliteStore(file, "bench", [](std::string_view) {});
  for (auto _ : state) {
    auto store = app::OpenSqliteStore(file, "bench", [](std::string_view) {});
    if (!RecordOnce(state, *store)) break;
  }
}
BENCHMARK(BM_RecordOneRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(16);

// Begin and Finish on an open store: what each Program action of a window or a station pays.
void BM_RecordOneAction(benchmark::State& state) {
  const std::string file = FileOf(state, "action").string();
  auto store = app::OpenSqliteStore(file, "bench", [](std::string_view) {});
  for (auto _ : state) {
    if (!RecordOnce(state, *store)) break;
  }
  store.reset();
}
BENCHMARK(BM_RecordOneAction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(16);

}  // namespace

// The files are removed once every thread has closed its own.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string prefix = "isp-records-bench-" + std::to_string(getpid()) + "-";
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error))
    if (entry.path().filename().string().starts_with(prefix))
      std::filesystem::remove(entry.path(), error);
  return 0;
}
