// The production record: one row per Program action, written when the action starts
// ("running") and completed at its end, in a local SQLite file or a shared PostgreSQL
// database. A record never changes the update: every failure here is a warning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace isp::app {

inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kEnded = "ended";
inline constexpr std::string_view kInterrupted = "interrupted";

// What a front-end knows of one Program action. Counts the link does not keep stay nullopt.
struct RunRecord {
  std::int64_t id = 0;
  std::string status{kRunning};
  std::string started;  // UTC, ISO 8601 with milliseconds
  std::string ended;
  std::optional<std::int64_t> durationMs;
  std::string station;  // --station NAME, or the host name
  std::string host;
  std::int64_t pid = 0;
  std::string toolVersion;
  std::string programCaption;  // one line: kind and version label
  std::string programVersion;
  std::string programDate;
  std::string imageSha256;
  std::string port;
  std::string adapter;  // what the system knows of the port: driver, USB maker, product, serial
  // The USB adapter's descriptors, each on its own for queries; empty where not known.
  std::string adapterMaker;
  std::string adapterProduct;
  std::string adapterSerial;
  int hardwareKind = 0;
  std::string loaderVersion;
  std::string deviceBefore = "unknown";
  std::string deviceAfter = "unknown";
  bool checkOnly = false;
  std::optional<int> exitCode;
  std::string stage;
  std::string reason;
  int retries = 0;
  std::optional<std::int64_t> recordsSent;
  std::optional<std::int64_t> recordsResent;
  std::optional<std::int64_t> bytesDamaged;  // reply bytes lost or garbled
  std::optional<std::int64_t> repliesDamaged;
  std::optional<std::int64_t> resyncs;
  // The signature check of the program: the key id that signed it (hex; empty: none) and the
  // verdict keyword ("signed", "unchecked", "not-signed", ...).
  std::string programKey;
  std::string programTrust;
  bool olderProgram = false;  // a program older than the device's was written over it
  // Listed from the local file: the database (redacted) this run is kept for until it can be
  // sent there; empty for a run that is where it belongs.
  std::string keptFor;
};

// The rows --records lists. Dates compare as text: "2026-12-16" or a full time.
struct RecordFilter {
  std::string since;
  std::string until;  // a date alone includes that whole day
  std::string port;
  std::string program;  // part of the caption
  std::optional<int> result;
};

// A warning about the record, for the user; never an error of the update.
using RecordWarn = std::function<void(std::string_view)>;

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // Writes the record as "running"; its id, or nullopt (warned) when it could not be written.
  virtual std::optional<std::int64_t> Begin(const RunRecord& record) = 0;
  // Completes record `id` with the fields of `record` (its status included).
  virtual bool Finish(std::int64_t id, const RunRecord& record) = 0;
  // Oldest first; nullopt (warned) when the store cannot be read.
  virtual std::optional<std::vector<RunRecord>> Query(const RecordFilter& filter) = 0;
  // The database (its address redacted) record `id` waits for in the local file, where the
  // id Begin gave is not the one it will have there; empty when the id is where it ends up.
  virtual std::string PendingFor(std::int64_t /*id*/) { return {}; }
};

// Where --record sends the record.
struct RecordTarget {
  enum class Kind : std::uint8_t { None, File, Postgres };
  Kind kind = Kind::File;
  std::string where;  // the file path, or the PostgreSQL address
  bool listing = false;  // opened for --records: no update runs beside it
};

// `option`: the --record value (nullopt: the default file). `environment` reads a variable.
RecordTarget ChooseRecordTarget(const std::optional<std::string>& option,
                                const std::function<const char*(const char*)>& environment);
// $XDG_DATA_HOME/isp/records.sqlite, else ~/.local/share/isp/records.sqlite; empty when
// neither variable is set.
std::string DefaultRecordFile(const std::function<const char*(const char*)>& environment);

// Where passwords stand in `address` (offset, length): user:PASSWORD@ in a URI, and every
// parameter whose name is "password" once percent-decoded ("pass%77ord=" too), in a URI's
// query or a key=value connection string.
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(std::string_view address);
// The address with its passwords (see PasswordSpans) replaced by "***".
std::string RedactAddress(std::string_view address);

// Opens the store of `target` (nullptr for none, or when it cannot be opened: warned).
// `localFile` keeps PostgreSQL records that could not be sent. Records of `station` on this
// host left "running" by a process that is gone are marked "interrupted".
std::unique_ptr<RecordStore> OpenRecordStore(const RecordTarget& target,
                                             const std::string& localFile,
                                             const std::string& station, const RecordWarn& warn);
std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path, const std::string& station,
                                             const RecordWarn& warn, bool listing = false);
std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& address,
                                               const std::string& localFile,
                                               const std::string& station, const RecordWarn& warn);

// The current time, UTC, ISO 8601 with milliseconds ("2026-12-16T04:07:18.123Z").
std::string UtcNow();
std::string HostName();
std::int64_t ProcessId();
bool ProcessAlive(std::int64_t pid);

// One line of a summary: a program on one day.
struct SummaryRow {
  std::string day;  // YYYY-MM-DD of the start
  std::string program;
  int runs = 0;
  int updated = 0;                           // exit 6
  int alreadyCurrent = 0;                    // exit 5
  std::map<std::string, int> failedByStage;  // every other end, and interrupted runs
  std::optional<std::int64_t> medianMs;      // of the runs that ended
  std::optional<double> worstResentPercent;  // records resent per record sent
  std::optional<std::int64_t> worstBytesDamaged;
};
// Checks (--check) are left out: they update nothing.
std::vector<SummaryRow> Summarize(const std::vector<RunRecord>& records);

enum class RecordFormat : std::uint8_t { Table, Csv, Json };
void PrintRecords(std::ostream& out, const std::vector<RunRecord>& records, RecordFormat format);
void PrintRecordSummary(std::ostream& out, const std::vector<SummaryRow>& rows,
                        RecordFormat format);

}  // namespace isp::app
