// What the production record costs an update: opening the store (schema check, interrupted
// runs), writing the "running" record and finishing it, in a WAL SQLite file on disk. Target:
// less than 5 ms for the whole, so the record is lost in the noise of a programming cycle.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/records.h"

namespace {

using namespace isp;

class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    path_ =
        std::filesystem::temp_directory_path() / ("isp-records-bench-" + std::to_string(seed()));
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string File() const { return (path_ / "records.sqlite").string(); }

 private:
  std::filesystem::path path_;
};

app::RunRecord Sample() {
  app::RunRecord record;
  record.started = app::UtcNow();
  record.station = "bench";
  record.host = app::HostName();
  record.pid = app::ProcessId();
  record.programCaption = "LCD keypad 1 v1.05 2026-01-01 sample program";
  record.imageSha256 = std::string(64, 'a');
  record.port = "/dev/ttyUSB0";
  return record;
}

// Open, Begin and Finish: what one console run pays.
void BM_RecordOneRun(benchmark::State& state) {
  TempFolder folder;
  // The file exists already, as on a station after its first run.
  app::OpenSqliteStore(folder.File(), "bench", [](std::string_view) {});
  for (auto _ : state) {
    auto store = app::OpenSqliteStore(folder.File(), "bench", [](std::string_view) {});
    app::RunRecord record = Sample();
    const auto id = store->Begin(record);
    record.status = "ended";
    record.exitCode = 6;
    record.ended = app::UtcNow();
    store->Finish(*id, record);
  }
}
BENCHMARK(BM_RecordOneRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
