#include "app/records_sqlite.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace isp::app {

namespace {

std::string Question(int) {
  return "?";
}

// A station of 16 ports and a reader share the file; a writer waits for the others this long.
constexpr int kBusyMs = 5000;

// The record's paths are UTF-8 (SQLite opens them so); the file system takes them as such.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// The folders the record needs, those made here for its user alone: the record names
// stations, ports, adapters and programs. Folders that exist keep what they have.
void MakePrivateFolders(const std::filesystem::path& folder, std::error_code& error) {
  namespace fs = std::filesystem;
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !fs::exists(at, error) && !error;
       at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend() && !error; ++at) {
    if (fs::create_directory(*at, error)) fs::permissions(*at, fs::perms::owner_all, error);
  }
}

// A new record file is its user's alone (SQLite would make it readable by all, and gives its
// journal files the file's own permissions).
void MakePrivateFile(const std::string& path) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
#else
  (void)path;
#endif
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, const RecordWarn& warn,
                                               bool listing) {
  std::error_code error;
  const std::filesystem::path folder = PathOf(path).parent_path();
  if (!folder.empty()) MakePrivateFolders(folder, error);
  if (error) {
    warn("the record folder " + Utf8Of(folder) + " cannot be made (" + error.message() +
         "); this update is not recorded; name a file in a writable folder with --record PATH");
    return nullptr;
  }
  MakePrivateFile(path);
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<SqliteStore> store(new SqliteStore(db, path, warn));
  store->listing_ = listing;
  if (opened != SQLITE_OK) {
    store->Fail("cannot be opened");
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyMs);
  // The file is data, never code: no function with side effects from its schema, and no
  // writes to the schema behind SQLite's back.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // WAL: writers of other ports and a reader do not block each other; NORMAL keeps every
  // committed record through a crash of the process, which is what a record is for.
  if (!store->Run("PRAGMA journal_mode = WAL", {}) ||
      !store->Run("PRAGMA synchronous = NORMAL", {}))
    return nullptr;

  // Migrations under one write lock, so two processes opening a new file agree.
  if (!store->Run("BEGIN IMMEDIATE", {})) return nullptr;
  // isp makes no trigger and no view: one in the file was put there to run when isp writes
  // (to rewrite a failed run as a success, say), so the file is not used.
  std::vector<std::vector<sql::Value>> planted;
  if (!store->Run("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') "
                  "LIMIT 1",
                  {}, &planted))
    return nullptr;
  if (!planted.empty() && planted[0].size() == 2) {
    store->Run("ROLLBACK", {});
    const auto* type = std::get_if<std::string>(&planted[0][0]);
    const auto* name = std::get_if<std::string>(&planted[0][1]);
    warn("the record file " + path + " holds a " + (type ? *type : "trigger") + " (" +
         (name ? *name : "") +
         ") that isp did not make and that could change what is recorded; this update is not "
         "recorded; move the file aside or name another with --record PATH");
    return nullptr;
  }
  std::vector<std::vector<sql::Value>> rows;
  bool ok =
      store->Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}) &&
      store->Run("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, &rows);
  const auto migrations = sql::Migrations("INTEGER PRIMARY KEY AUTOINCREMENT");
  const std::int64_t* number = nullptr;
  if (ok && !rows.empty() && !rows[0].empty()) number = std::get_if<std::int64_t>(&rows[0][0]);
  if (ok && number == nullptr) {
    store->Run("ROLLBACK", {});
    warn("the record file " + path +
         " holds a schema version that is not a number, so it was not written by isp or was "
         "changed since; this update is not recorded; move the file aside or name another with "
         "--record PATH");
    return nullptr;
  }
  const std::int64_t version = ok ? *number : 0;
  if (ok && version > static_cast<std::int64_t>(migrations.size())) {
    store->Run("ROLLBACK", {});
    warn("the record file " + path + " was written by a newer isp (schema " +
         std::to_string(version) +
         "); this update is not recorded; update isp or name another "
         "file with --record PATH");
    return nullptr;
  }
  for (auto n = version; ok && n < static_cast<std::int64_t>(migrations.size()); ++n) {
    ok = sqlite3_exec(db, migrations[n].c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ||
         store->Fail("cannot be given its tables");
    ok = ok && store->Run("INSERT INTO schema_version (version) VALUES (?)", {n + 1});
  }
  if (!ok || !store->Run("COMMIT", {})) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return nullptr;
  }
  return store;
}

SqliteStore::~SqliteStore() {
  sqlite3_close_v2(db_);
}

bool SqliteStore::Fail(std::string_view what) {
  const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  warn_("the record file " + path_ + " " + std::string(what) + " (" + reason + "); " +
        (listing_ ? "" : "this update goes on without its record; ") +
        "move the file aside or name another with --record PATH");
  return false;
}

bool SqliteStore::Run(const std::string& text, const std::vector<sql::Value>& values,
                      std::vector<std::vector<sql::Value>>* rows) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return Fail("cannot be read");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<std::int64_t>(&values[i]))
      sqlite3_bind_int64(statement, at, *number);
    else if (const auto* value = std::get_if<std::string>(&values[i]))
      sqlite3_bind_text(statement, at, value->data(), static_cast<int>(value->size()),
                        SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(statement, at);
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    if (rows == nullptr) continue;
    auto& row = rows->emplace_back();
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(std::int64_t{sqlite3_column_int64(statement, c)});
          break;
        case SQLITE_NULL:
          row.emplace_back(std::monostate{});
          break;
        default: {
          // Reals and blobs come back as their text; no text at all (out of memory) as none.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          if (text == nullptr)
            row.emplace_back(std::monostate{});
          else
            row.emplace_back(
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
      }
    }
  }
  sqlite3_finalize(statement);
  return step == SQLITE_DONE || Fail("cannot be written");
}

std::optional<std::int64_t> SqliteStore::Begin(const RunRecord& record) {
  return Keep(record, {}, 0);
}

bool SqliteStore::Finish(std::int64_t id, const RunRecord& record) {
  auto values = sql::RowOf(record);
  values.emplace_back(id);
  return Run(sql::UpdateSql(Question), values);
}

std::optional<std::vector<RunRecord>> SqliteStore::Query(const RecordFilter& filter) {
  // A listing: no update runs to go on without its record.
  listing_ = true;
  std::vector<sql::Value> values;
  std::string text = sql::SelectSql(filter, Question, values);
  // The runs kept here for a database are listed too, with the database they wait for.
  text.replace(text.find(" FROM runs"), 0, ", pending_for");
  text.replace(text.find("pending_for IS NULL"), 19, "1 = 1");
  std::vector<std::vector<sql::Value>> rows;
  if (!Run(text, values, &rows)) return std::nullopt;
  std::vector<RunRecord> records;
  for (auto& row : rows) {
    const auto* keptFor = row.empty() ? nullptr : std::get_if<std::string>(&row.back());
    const std::string target = keptFor != nullptr ? *keptFor : std::string();
    if (!row.empty()) row.pop_back();
    if (auto record = sql::RecordOf(row)) {
      records.push_back(std::move(*record));
      records.back().keptFor = target;
    }
  }
  return records;
}

void SqliteStore::MarkInterrupted(const std::string& station) {
  std::vector<std::vector<sql::Value>> rows;
  if (!Run(sql::RunningSql(Question), {HostName(), station}, &rows)) return;
  for (const auto& row : rows) {
    // A pid that is no number tells nothing of its process: the record is left as it is.
    const auto id = row.size() == 2 ? sql::NumberOf(row[0]) : std::nullopt;
    const auto pid = row.size() == 2 ? sql::NumberOf(row[1]) : std::nullopt;
    if (!id || !pid || ProcessAlive(*pid)) continue;
    Run("UPDATE runs SET status = 'interrupted' WHERE id = ? AND status = 'running'", {*id});
  }
}

std::optional<std::int64_t> SqliteStore::Keep(const RunRecord& record, const std::string& target,
                                              std::int64_t remoteId) {
  auto values = sql::RowOf(record);
  std::string text = sql::InsertSql(Question);
  // The two columns of the local keeper, added to the common insert.
  text.replace(text.find(") VALUES ("), 10, ", pending_for, remote_id) VALUES (");
  text.replace(text.size() - 1, 1, ", ?, ?)");
  values.emplace_back(std::monostate{});
  if (!target.empty()) values.back().emplace<std::string>(target);
  values.emplace_back(std::monostate{});
  if (remoteId != 0) values.back().emplace<std::int64_t>(remoteId);
  if (!Run(text, values)) return std::nullopt;
  return sqlite3_last_insert_rowid(db_);
}

bool SqliteStore::UpdateKept(std::int64_t id, const RunRecord& record) {
  return Finish(id, record);
}

std::vector<SqliteStore::Kept> SqliteStore::KeptFor(const std::string& target) {
  std::vector<sql::Value> none;
  std::string text = sql::SelectSql({}, Question, none);
  text.replace(text.find(" FROM runs"), 0, ", remote_id");
  text.replace(text.find("pending_for IS NULL"), 19, "pending_for = ?");
  std::vector<std::vector<sql::Value>> rows;
  std::vector<Kept> kept;
  if (!Run(text, {target}, &rows)) return kept;
  for (auto& row : rows) {
    if (row.empty()) continue;
    Kept item{.remoteId = sql::NumberOf(row.back()).value_or(0)};
    row.pop_back();
    auto record = sql::RecordOf(row);
    if (!record) continue;
    item.record = std::move(*record);
    item.id = item.record.id;
    kept.push_back(std::move(item));
  }
  return kept;
}

bool SqliteStore::Forget(std::int64_t id) {
  return Run("DELETE FROM runs WHERE id = ?", {id}) && sqlite3_changes(db_) == 1;
}

std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path, const std::string& station,
                                             const RecordWarn& warn, bool listing) {
  auto store = SqliteStore::Open(path, warn, listing);
  if (store) store->MarkInterrupted(station);
  return store;
}

}  // namespace isp::app
