// The SQLite store, also the local keeper of records a PostgreSQL store could not send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records.h"
#include "app/records_sql.h"

struct sqlite3;

namespace isp::app {

class SqliteStore final : public RecordStore {
 public:
  // nullptr (warned) when the file cannot be opened or holds no record database.
  // `listing`: opened for --records, so its warnings speak of no update.
  static std::unique_ptr<SqliteStore> Open(const std::string& path, const RecordWarn& warn,
                                           bool listing = false);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::optional<std::int64_t> Begin(const RunRecord& record) override;
  bool Finish(std::int64_t id, const RunRecord& record) override;
  std::optional<std::vector<RunRecord>> Query(const RecordFilter& filter) override;

  // Marks the records of `station` on this host whose process is gone as "interrupted".
  void MarkInterrupted(const std::string& station);

  // Records kept for the database `target` (a redacted address): written as a whole, with
  // the id they have there already (0: none yet).
  std::optional<std::int64_t> Keep(const RunRecord& record, const std::string& target,
                                   std::int64_t remoteId);
  bool UpdateKept(std::int64_t id, const RunRecord& record);
  struct Kept {
    std::int64_t id = 0;
    std::int64_t remoteId = 0;
    RunRecord record;
  };
  std::vector<Kept> KeptFor(const std::string& target);
  // Takes a kept record out; false when another writer took it already.
  bool Forget(std::int64_t id);

  const std::string& Path() const { return path_; }

 private:
  SqliteStore(sqlite3* db, std::string path, RecordWarn warn)
      : db_(db), path_(std::move(path)), warn_(std::move(warn)) {}
  bool Fail(std::string_view what);
  bool Run(const std::string& sql, const std::vector<sql::Value>& values,
           std::vector<std::vector<sql::Value>>* rows = nullptr);

  sqlite3* db_;
  std::string path_;
  RecordWarn warn_;
  bool listing_ = false;  // read for a listing: no update goes on without its record
};

}  // namespace isp::app
