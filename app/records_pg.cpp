#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/records.h"
#include "app/records_sql.h"
#include "app/records_sqlite.h"

namespace isp::app {

namespace {

std::string Dollar(int n) {
  return "$" + std::to_string(n);
}

// Any stamp a shared database may be locked with while its tables are made.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7371960)";

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One value of an answer, looked up only where the answer has it: a server (or something
// that speaks for one) may answer with fewer rows or columns than the query asks for.
std::optional<std::string> Cell(const Result& result, int row, int column) {
  if (!result || row < 0 || column < 0 || row >= PQntuples(result.get()) ||
      column >= PQnfields(result.get()) || PQgetisnull(result.get(), row, column))
    return std::nullopt;
  return std::string(PQgetvalue(result.get(), row, column));
}
std::optional<std::int64_t> NumberCell(const Result& result, int row, int column) {
  const auto text = Cell(result, row, column);
  return text ? sql::NumberOf(*text) : std::nullopt;
}

// Passwords the messages of libpq could echo: the address's own and PGPASSWORD.
std::vector<std::string> Secrets(std::string_view address) {
  std::vector<std::string> secrets;
  for (const auto& [at, size] : PasswordSpans(address))
    secrets.emplace_back(address.substr(at, size));
  if (const char* password = std::getenv("PGPASSWORD"); password != nullptr)
    secrets.emplace_back(password);
  std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
  return secrets;
}

class PostgresStore final : public RecordStore {
 public:
  PostgresStore(std::string address, std::string localFile, std::string station, RecordWarn warn)
      : address_(std::move(address)),
        shown_(RedactAddress(address_)),
        secrets_(Secrets(address_)),
        localFile_(std::move(localFile)),
        station_(std::move(station)),
        warn_(std::move(warn)) {}
  ~PostgresStore() override {
    if (conn_ != nullptr) PQfinish(conn_);
  }
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  // Connects, makes the schema and sends what the local file keeps for this database.
  void Connect();

  std::optional<std::int64_t> Begin(const RunRecord& record) override;
  bool Finish(std::int64_t id, const RunRecord& record) override;
  std::optional<std::vector<RunRecord>> Query(const RecordFilter& filter) override;
  std::string PendingFor(std::int64_t id) override {
    for (const auto& item : placed_)
      if (item.id == id && item.localId != 0) return shown_;
    return {};
  }

 private:
  std::string Clean(std::string text) const {
    for (const std::string& secret : secrets_)
      for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  // The connection is lost or was never made: the rest of the run keeps records locally.
  void Lost(std::string_view what) {
    const std::string reason =
        conn_ != nullptr ? Clean(PQerrorMessage(conn_)) : std::string("no connection");
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    warn_("the record database " + shown_ + " " + std::string(what) + " (" + reason + "); " +
          (localFile_.empty() ? std::string("this record is lost; set HOME or XDG_DATA_HOME")
                              : "the record is kept in " + localFile_ +
                                    " and sent by the next run that reaches the database"));
  }
  Result Exec(const std::string& text, const std::vector<sql::Value>& values);
  bool Ok(const Result& result) const {
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  std::optional<std::int64_t> Insert(const RunRecord& record);
  bool Update(std::int64_t id, const RunRecord& record);
  SqliteStore* Local() {
    if (!local_ && !localFile_.empty()) local_ = SqliteStore::Open(localFile_, warn_);
    return local_.get();
  }
  void SendKept();
  void MarkInterrupted();
  // Says so when the connection crosses a network unencrypted.
  void WarnIfInClear();

  std::string address_;
  std::string shown_;
  std::vector<std::string> secrets_;
  std::string localFile_;
  std::string station_;
  RecordWarn warn_;
  PGconn* conn_ = nullptr;
  std::unique_ptr<SqliteStore> local_;
  // Where each record of this run went.
  struct Placed {
    std::int64_t id = 0;  // as Begin gave it
    std::int64_t remoteId = 0;
    std::int64_t localId = 0;
  };
  std::vector<Placed> placed_;
};

Result PostgresStore::Exec(const std::string& text, const std::vector<sql::Value>& values) {
  std::vector<std::string> texts(values.size());
  std::vector<const char*> pointers(values.size(), nullptr);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const auto* number = std::get_if<std::int64_t>(&values[i]))
      texts[i] = std::to_string(*number);
    else if (const auto* value = std::get_if<std::string>(&values[i]))
      texts[i] = *value;
    else
      continue;
    pointers[i] = texts[i].c_str();
  }
  return Result(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                             pointers.data(), nullptr, nullptr, 0));
}

void PostgresStore::Connect() {
  // A short connect time-out: the record never holds up an update.
  const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {address_.c_str(), "2", "isp", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return Lost("cannot be reached");
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);

  WarnIfInClear();

  const auto migrations = sql::Migrations("BIGSERIAL PRIMARY KEY");
  // A database whose tables are current is not changed, nor locked: a station's login may
  // have no right to make tables (they belong to an owner of the database, docs/line.md).
  Result current = Exec("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
  if (Ok(current) && NumberCell(current, 0, 0) == static_cast<std::int64_t>(migrations.size())) {
    MarkInterrupted();
    return SendKept();
  }

  bool ok = Ok(Exec("BEGIN", {})) && Ok(Exec(kSchemaLock, {})) &&
            Ok(Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}));
  Result version = ok ? Exec("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}) : nullptr;
  ok = ok && Ok(version);
  const auto number = ok ? NumberCell(version, 0, 0) : std::nullopt;
  if (ok && !number) {
    Exec("ROLLBACK", {});
    warn_("the record database " + shown_ +
          " answered the schema's version with no number; this update is not recorded there; "
          "check that the address names the database of isp's records");
    PQfinish(conn_);
    conn_ = nullptr;
    localFile_.clear();
    return;
  }
  const long long have = ok ? *number : 0;
  if (ok && have > static_cast<long long>(migrations.size())) {
    Exec("ROLLBACK", {});
    warn_("the record database " + shown_ + " was made by a newer isp (schema " +
          std::to_string(have) + "); this update is not recorded there; update isp");
    PQfinish(conn_);
    conn_ = nullptr;
    localFile_.clear();
    return;
  }
  for (auto n = have; ok && n < static_cast<long long>(migrations.size()); ++n) {
    ok = Ok(Result(PQexec(conn_, migrations[n].c_str()))) &&
         Ok(Exec("INSERT INTO schema_version (version) VALUES ($1)", {std::int64_t{n + 1}}));
  }
  if (!ok || !Ok(Exec("COMMIT", {}))) return Lost("cannot be given its tables");
  MarkInterrupted();
  SendKept();
}

void PostgresStore::WarnIfInClear() {
  // Over a unix socket the system keeps the bytes; over TCP only TLS does.
  const char* host = PQhost(conn_);
  if (host == nullptr || host[0] == '\0' || host[0] == '/' || host[0] == '@' ||
      PQsslInUse(conn_) != 0)
    return;
  std::string mode = "prefer";
  if (PQconninfoOption* options = PQconninfo(conn_)) {
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if (std::string_view(option->keyword) == "sslmode" && option->val != nullptr)
        mode = option->val;
    PQconninfoFree(options);
  }
  warn_("the record database " + shown_ +
        " is reached over TCP without encryption (sslmode=" + mode +
        "): its password and records cross the network readable, and the server is not "
        "authenticated; give the server a certificate and add sslmode=verify-full to the address");
}

void PostgresStore::MarkInterrupted() {
  Result running = Exec(sql::RunningSql(Dollar), {HostName(), station_});
  if (Ok(running)) {
    for (int row = 0; row < PQntuples(running.get()); ++row) {
      // A pid that is no number tells nothing of its process: the record is left as it is.
      const auto id = NumberCell(running, row, 0);
      const auto pid = NumberCell(running, row, 1);
      if (!id || !pid || ProcessAlive(*pid)) continue;
      Exec("UPDATE runs SET status = 'interrupted' WHERE id = $1 AND status = 'running'", {*id});
    }
  }
}

void PostgresStore::SendKept() {
  // Only a file that exists can keep anything; a run never makes one just to look.
  if (localFile_.empty() || !std::filesystem::exists(localFile_)) return;
  SqliteStore* local = Local();
  if (local == nullptr) return;
  int sent = 0;
  std::string ids;  // the ids the records have in the database now
  for (const auto& kept : local->KeptFor(shown_)) {
    RunRecord record = kept.record;
    // A run that is not over here is over for good: its process ended without finishing it.
    if (record.status == kRunning && !ProcessAlive(record.pid)) record.status = kInterrupted;
    if (record.status == kRunning) continue;
    // Taken out before it is sent, so the ports of a station that reach the database at
    // once send it once; put back when the send fails.
    if (!local->Forget(kept.id)) continue;
    std::optional<std::int64_t> id;
    if (kept.remoteId != 0) {
      if (Update(kept.remoteId, record)) id = kept.remoteId;
    } else {
      id = Insert(record);
    }
    if (!id) {
      local->Keep(record, shown_, kept.remoteId);
      break;
    }
    ++sent;
    ids += (ids.empty() ? "" : ", ") + std::to_string(*id);
  }
  if (sent > 0)
    warn_(std::to_string(sent) + " record" + (sent == 1 ? "" : "s") + " kept in " + localFile_ +
          " reached the record database " + shown_ + " as record" + (sent == 1 ? " " : "s ") + ids);
}

std::optional<std::int64_t> PostgresStore::Insert(const RunRecord& record) {
  Result result = Exec(sql::InsertSql(Dollar) + " RETURNING id", sql::RowOf(record));
  const auto id =
      Ok(result) && PQntuples(result.get()) == 1 ? NumberCell(result, 0, 0) : std::nullopt;
  if (!id) {
    Lost("cannot be written");
    return std::nullopt;
  }
  return id;
}

bool PostgresStore::Update(std::int64_t id, const RunRecord& record) {
  auto values = sql::RowOf(record);
  values.emplace_back(id);
  if (Ok(Exec(sql::UpdateSql(Dollar), values))) return true;
  Lost("cannot be written");
  return false;
}

std::optional<std::int64_t> PostgresStore::Begin(const RunRecord& record) {
  if (conn_ != nullptr) {
    if (const auto id = Insert(record)) {
      placed_.push_back({.id = *id, .remoteId = *id});
      return id;
    }
  }
  SqliteStore* local = Local();
  if (local == nullptr) return std::nullopt;
  const auto id = local->Keep(record, shown_, 0);
  if (id) placed_.push_back({.id = *id, .localId = *id});
  return id;
}

bool PostgresStore::Finish(std::int64_t id, const RunRecord& record) {
  Placed* place = nullptr;
  for (auto& item : placed_)
    if (item.id == id) place = &item;
  if (place == nullptr) return false;
  if (place->localId != 0) return Local() != nullptr && Local()->UpdateKept(place->localId, record);
  if (conn_ != nullptr && Update(place->remoteId, record)) return true;
  SqliteStore* local = Local();
  return local != nullptr && local->Keep(record, shown_, place->remoteId).has_value();
}

std::optional<std::vector<RunRecord>> PostgresStore::Query(const RecordFilter& filter) {
  if (conn_ == nullptr) return std::nullopt;
  std::vector<sql::Value> values;
  Result result = Exec(sql::SelectSql(filter, Dollar, values), values);
  if (!Ok(result)) {
    warn_("the record database " + shown_ + " cannot be read (" + Clean(PQerrorMessage(conn_)) +
          "); try again when it can be reached");
    return std::nullopt;
  }
  if (PQnfields(result.get()) != static_cast<int>(sql::kRecordColumns + 1)) {
    warn_("the record database " + shown_ + " answered with " +
          std::to_string(PQnfields(result.get())) + " columns where isp asked for " +
          std::to_string(sql::kRecordColumns + 1) +
          "; check that the address names the database of isp's records");
    return std::nullopt;
  }
  std::vector<sql::TextRow> rows(static_cast<std::size_t>(PQntuples(result.get())));
  for (std::size_t row = 0; row < rows.size(); ++row)
    for (int c = 0; c < PQnfields(result.get()); ++c)
      rows[row].push_back(Cell(result, static_cast<int>(row), c));
  return sql::RecordsOfTextRows(rows);
}

}  // namespace

std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& address,
                                               const std::string& localFile,
                                               const std::string& station, const RecordWarn& warn) {
  auto store = std::make_unique<PostgresStore>(address, localFile, station, warn);
  store->Connect();
  return store;
}

}  // namespace isp::app
