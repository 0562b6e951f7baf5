// A record file of arbitrary bytes, read back as every command would: opened (a schema, a
// migration, interrupted runs marked), listed in each format, summed up, and written to. The
// record must never end the process, whatever the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "app/records.h"

namespace {

// One file per process, in memory where the system has a folder for it.
const std::string& FilePath() {
  static const std::string path = [] {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/isp-records-fuzz-" + std::to_string(getpid()) + ".sqlite";
  }();
  return path;
}

void Remove(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::remove((path + suffix).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace isp::app;
  const std::string& path = FilePath();
  Remove(path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                              static_cast<std::streamsize>(size));
  {
    auto store = OpenRecordStore({RecordTarget::Kind::File, path}, {}, "fuzz", [](auto) {});
    if (store) {
      for (const RecordFilter& filter :
           {RecordFilter{}, RecordFilter{.since = "2026-12-16", .program = "%_", .result = 6}}) {
        if (const auto records = store->Query(filter)) {
          std::ostringstream out;
          for (const auto format : {RecordFormat::Table, RecordFormat::Csv, RecordFormat::Json}) {
            PrintRecords(out, *records, format);
            PrintRecordSummary(out, Summarize(*records), format);
          }
        }
      }
      RunRecord record;
      record.started = "2026-12-18T00:00:00.000Z";
      record.station = "fuzz";
      if (const auto id = store->Begin(record)) {
        record.status = "ended";
        record.exitCode = 6;
        store->Finish(*id, record);
      }
    }
  }
  Remove(path);
  return 0;
}
