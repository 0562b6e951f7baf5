/*
 * Keeps the record of update runs apart from the place it is stored in. ChooseRecordTarget turns
 * the option or the environment into a target, and OpenRecordStore opens it behind a guard that
 * turns exceptions into warnings. The sql part builds statements and converts between a RunRecord
 * and a row of values; RowOf, RecordOf and the column list must agree on one order. Records read
 * back go either to PrintRecords or through Summarize to PrintRecordSummary, and both print a
 * table, CSV or JSON lines.
 */
#include "app/records.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>

#include <csignal>
#endif

#include "app/json.h"
#include "app/records_sql.h"
#include "device/text.h"

namespace isp::app {

// The environment is read through the given function, except on Windows, where the system is asked
// directly. An empty result means that no folder was found, which OpenUnguarded turns into a
// warning.
std::string DefaultRecordFile(const std::function<const char*(const char*)>& environment) {
  auto set = [&](const char* name) -> std::string {
    const char* value = environment(name);
    return value != nullptr ? std::string(value) : std::string();
  };
#ifdef _WIN32
  // Read wide: a user folder with letters outside the ANSI code page must still be found.
  // The record's paths are UTF-8 throughout, as SQLite takes them.
  (void)set;
  std::wstring local(MAX_PATH, L'\0');
  // On success this returns the length without the closing zero; when the buffer is too small it
  // returns the size needed, closing zero included. That is how the next test tells the two apart.
  DWORD length =
      GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
  if (length > local.size()) {
    local.resize(length);
    length = GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), length);
  }
  // Zero means the variable is unset or empty. A length still above the buffer means the value
  // grew between the two calls.
  if (length == 0 || length > local.size()) return {};
  local.resize(length);
  // The first call has no output buffer and just counts the bytes; the second fills a string of
  // that size. As the length is given explicitly, no closing zero is counted or written.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, local.data(), static_cast<int>(length), nullptr,
                                        0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, local.data(), static_cast<int>(length), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8 + "\\isp\\records.sqlite";
#else
  // A relative XDG_DATA_HOME such as "data" is passed over and HOME is tried, so the record's
  // place does not depend on the current directory.
  if (const std::string data = set("XDG_DATA_HOME"); !data.empty() && data.front() == '/')
    return data + "/isp/records.sqlite";
  if (const std::string home = set("HOME"); !home.empty())
    return home + "/.local/share/isp/records.sqlite";
  return {};
#endif
}

// No option means the default file, and "none" means no record. A PostgreSQL URI is recognised by
// its lower-case scheme; any other text is a file path. A file really called none can be named as
// "./none".
RecordTarget ChooseRecordTarget(const std::optional<std::string>& option,
                                const std::function<const char*(const char*)>& environment) {
  if (!option) return {RecordTarget::Kind::File, DefaultRecordFile(environment)};
  if (*option == "none") return {RecordTarget::Kind::None, {}};
  if (option->starts_with("postgresql://") || option->starts_with("postgres://"))
    return {RecordTarget::Kind::Postgres, *option};
  return {RecordTarget::Kind::File, *option};
}

namespace {

// Gives -1 for a character that is no hex digit, which PercentDecoded uses to tell a real escape
// from a stray '%'.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URI's parameter name as libpq reads it: %XX decoded.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "%41" at i = 0 the test is 2 < 3. In "pass%77ord"
    // the escape gives 7 * 16 + 7 = 119, the letter w, so the name reads "password". A broken
    // escape is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

// Returns offset and length pairs into the address as given, so a caller can replace the values
// without parsing it again. An address with "://" is read as a URI, any other as a key=value
// string.
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(std::string_view address) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const auto scheme = address.find("://");
  if (scheme != std::string_view::npos) {
    // user:password@host in the authority part.
    const std::size_t start = scheme + 3;
    // The authority ends at the first '/' or '?'; without either, find_first_of gives npos and min
    // turns it into the address length.
    const std::size_t end = std::min(address.find_first_of("/?", start), address.size());
    const std::size_t at = address.rfind('@', end);
    if (at != std::string_view::npos && at >= start) {
      const std::size_t colon = address.find(':', start);
      // A colon after the '@' belongs to the port, as in "user@host:5432", and yields no span.
      if (colon != std::string_view::npos && colon < at)
        spans.emplace_back(colon + 1, at - colon - 1);
    }
    // name=value&... after '?', names percent-decoded.
    const std::size_t query = address.find('?', start);
    for (std::size_t from = query; from != std::string_view::npos && from < address.size();) {
      // `from` stands on the '?' or '&' before a parameter, so the name begins one further on.
      const std::size_t begin = from + 1;
      const std::size_t stop = std::min(address.find('&', begin), address.size());
      const std::size_t equals = address.find('=', begin);
      // The '=' has to come before the next '&'. Otherwise a parameter without a value would
      // borrow the '=' of the one after it.
      if (equals != std::string_view::npos && equals < stop &&
          PercentDecoded(address.substr(begin, equals - begin)) == "password")
        spans.emplace_back(equals + 1, stop - equals - 1);
      from = stop < address.size() ? stop : std::string_view::npos;
    }
    return spans;
  }
  // A key=value connection string: "password = value" between blanks, quoted or not.
  for (std::size_t at = address.find("password"); at != std::string_view::npos;
       at = address.find("password", at + 1)) {
    if (at > 0 && address[at - 1] != ' ' && address[at - 1] != '\t') continue;
    // Eight is the length of "password". Blanks may stand before and after the '='; any other
    // character in its place means this is not the key.
    std::size_t value = address.find_first_not_of(" \t", at + 8);
    if (value == std::string_view::npos || address[value] != '=') continue;
    value = address.find_first_not_of(" \t", value + 1);
    if (value == std::string_view::npos) continue;
    std::size_t end = value;
    if (address[value] == '\'') {
      // A backslash takes the next character with it, so an escaped quote does not end the value.
      // The span includes both quotes. A value without a closing quote, or with a backslash at its
      // very end, can push `end` past the text, and the min below brings it back.
      for (end = value + 1; end < address.size() && address[end] != '\''; ++end)
        if (address[end] == '\\') ++end;
      end = std::min(end + 1, address.size());
    } else {
      end = std::min(address.find_first_of(" \t", value), address.size());
    }
    spans.emplace_back(value, end - value);
  }
  return spans;
}

// Three stars stand for a value of any length, so the length is not shown either. An empty
// password gets them as well: "u:@h" in a URI becomes "u:***@h".
std::string RedactAddress(std::string_view address) {
  std::string text(address);
  auto spans = PasswordSpans(address);
  // From the last, so the earlier offsets still hold.
  std::sort(spans.begin(), spans.end());
  for (auto span = spans.rbegin(); span != spans.rend(); ++span)
    text.replace(span->first, span->second, "***");
  return text;
}

// Writes the time in a fixed width, such as 2026-12-16T08:05:09.007Z. Text order is then time
// order, which the filters and the sorting in SelectSql rely on, and the first ten characters are
// the day that Summarize groups by.
std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[40];
  // %03d pads the milliseconds: 7 must read ".007", since ".7" would mean 700 and would break the
  // text order.
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms.count()));
  return full;
}

std::string HostName() {
#ifdef _WIN32
  char name[256];
  DWORD size = sizeof name;
  // On success the call sets size to the name's length without the closing zero.
  if (GetComputerNameA(name, &size)) return std::string(name, size);
  return "unknown";
#else
  char name[256] = {};
  // The buffer starts zeroed and its last byte is withheld from the call, so a name cut to fit
  // still ends in a zero. An empty name counts as a failure.
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  return "unknown";
#endif
}

std::int64_t ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}

// Tells whether the number is in use now, not whether it is still the same process: a number given
// out again also reads as alive.
bool ProcessAlive(std::int64_t pid) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Being refused access shows that a process holds the number; another error is taken to mean
  // there is none.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signalled once the process has ended. Waiting for zero milliseconds
  // therefore times out just when it is still running.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
#else
  // kill() takes 0 and negative numbers as process groups, so they must not reach it. Signal 0
  // sends nothing and merely checks that the process exists.
  if (pid <= 0) return false;
  // EPERM: a process of another user holds the number.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

namespace {

// While listing there is no update under way, so the clause about the update going on is left out.
void WarnThrown(const std::string& shown, std::string_view what, const RecordWarn& warn,
                bool listing) {
  warn("the record " + shown + " failed (" + std::string(what) + "); " +
       (listing ? "" : "this update goes on without its record; ") +
       "move the record aside or name another with --record");
}

// What a store throws (a value it cannot take, memory running out) is a warning like any
// other failure of the record: the record never ends the update it belongs to.
class GuardedStore final : public RecordStore {
 public:
  GuardedStore(std::unique_ptr<RecordStore> store, std::string shown, RecordWarn warn, bool listing)
      : store_(std::move(store)),
        shown_(std::move(shown)),
        warn_(std::move(warn)),
        listing_(listing) {}
  std::optional<std::int64_t> Begin(const RunRecord& record) override {
    return Guard([&] { return store_->Begin(record); }, std::optional<std::int64_t>());
  }
  bool Finish(std::int64_t id, const RunRecord& record) override {
    return Guard([&] { return store_->Finish(id, record); }, false);
  }
  std::optional<std::vector<RunRecord>> Query(const RecordFilter& filter) override {
    return Guard([&] { return store_->Query(filter); }, std::optional<std::vector<RunRecord>>());
  }
  std::string PendingFor(std::int64_t id) override {
    return Guard([&] { return store_->PendingFor(id); }, std::string());
  }

 private:
  // Runs one store call and gives `failed` if it throws. The caller supplies the value its own
  // method uses for failure: no id, false, no records or an empty text. The warning is issued
  // here, so the caller sees an ordinary failed result.
  template <typename Call, typename Result>
  Result Guard(const Call& call, Result failed) {
    try {
      return call();
    } catch (const std::exception& error) {
      WarnThrown(shown_, error.what(), warn_, listing_);
    } catch (...) {
      WarnThrown(shown_, "an unknown error", warn_, listing_);
    }
    return failed;
  }

  std::unique_ptr<RecordStore> store_;
  std::string shown_;
  RecordWarn warn_;
  bool listing_;
};

// May throw; OpenRecordStore catches it. Null means that no store is open: silently for None, and
// after a warning for a file without a path. The local file and the listing flag each concern one
// kind of store: PostgreSQL takes the former, SQLite the latter.
std::unique_ptr<RecordStore> OpenUnguarded(const RecordTarget& target, const std::string& localFile,
                                           const std::string& station, const RecordWarn& warn) {
  switch (target.kind) {
    case RecordTarget::Kind::None:
      return nullptr;
    case RecordTarget::Kind::File:
      if (target.where.empty()) {
        warn(
            "no record is written: neither XDG_DATA_HOME nor HOME names a folder for it; "
            "name a file with --record PATH");
        return nullptr;
      }
      return OpenSqliteStore(target.where, station, warn, target.listing);
    case RecordTarget::Kind::Postgres:
      return OpenPostgresStore(target.where, localFile, station, warn);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<RecordStore> OpenRecordStore(const RecordTarget& target,
                                             const std::string& localFile,
                                             const std::string& station, const RecordWarn& warn) {
  // This text goes into the warnings, so a database address is redacted before it is put there.
  const std::string shown = target.kind == RecordTarget::Kind::Postgres
                                ? "database " + RedactAddress(target.where)
                                : "file " + target.where;
  try {
    auto store = OpenUnguarded(target, localFile, station, warn);
    if (!store) return nullptr;
    // Opening and later use are covered separately: the try here catches what opening throws, and
    // the GuardedStore what the calls on the open store throw. It takes over ownership of the
    // store.
    return std::make_unique<GuardedStore>(std::move(store), shown, warn, target.listing);
  } catch (const std::exception& error) {
    WarnThrown(shown, error.what(), warn, target.listing);
  } catch (...) {
    WarnThrown(shown, "an unknown error", warn, target.listing);
  }
  return nullptr;
}

#ifndef ISP_WITH_POSTGRES
// Stands in for the real store when PostgreSQL support is not built in, so OpenUnguarded needs no
// condition of its own. It warns and returns null, the same result as a store that did not open.
std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& address, const std::string&,
                                               const std::string&, const RecordWarn& warn) {
  warn("this build of isp cannot write to " + RedactAddress(address) +
       " (built without PostgreSQL); this update is not recorded; use --record PATH");
  return nullptr;
}
#endif

namespace sql {

namespace {

// An empty text stays an empty string here, which matters for columns declared NOT NULL;
// TextOrNull is for those where absence has a meaning.
Value Text(const std::string& text) {
  return text;
}
// An empty text leaves the Value as default-constructed. RowOf uses this for the end time and the
// program date, which a run may lack.
Value TextOrNull(const std::string& text) {
  Value value;
  if (!text.empty()) value.emplace<std::string>(text);
  return value;
}
// Widens any number type to 64 bits; an empty optional becomes monostate, the value that stands
// for NULL.
template <typename T>
Value Maybe(const std::optional<T>& value) {
  if (!value) return std::monostate{};
  return static_cast<std::int64_t>(*value);
}
// Accepts a number where text is expected and writes it in decimal; NULL reads as an empty text.
// The index must lie within the row, which RecordOf checks once for the whole row.
std::string TextAt(const std::vector<Value>& row, std::size_t i) {
  if (const auto* text = std::get_if<std::string>(&row[i])) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&row[i])) return std::to_string(*number);
  return {};
}
std::optional<std::int64_t> NumberAt(const std::vector<Value>& row, std::size_t i) {
  return NumberOf(row[i]);
}

}  // namespace

// Takes a number either as such or as text, since RecordsOfTextRows delivers its cells as text.
// The text must be a number to its last character: "12" gives 12, while "12a", an empty text and a
// value beyond 64 bits give nothing.
std::optional<std::int64_t> NumberOf(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr || text->empty()) return std::nullopt;
  std::int64_t number = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

// Puts a backslash before the characters LIKE treats specially: "50%_a" becomes "50\%\_a". This
// works only with the ESCAPE clause that SelectSql adds after the condition.
std::string LikeLiteral(std::string_view text) {
  std::string pattern;
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The order must be that of kColumns, because InsertSql and UpdateSql number their placeholders by
// position. A value out of place would be stored under another column's name. The id is not among
// them.
std::vector<Value> RowOf(const RunRecord& r) {
  return {Text(r.status),
          Text(r.started),
          TextOrNull(r.ended),
          Maybe(r.durationMs),
          Text(r.station),
          Text(r.host),
          r.pid,
          Text(r.toolVersion),
          Text(r.programCaption),
          Text(r.programVersion),
          TextOrNull(r.programDate),
          Text(r.imageSha256),
          Text(r.port),
          Text(r.adapter),
          std::int64_t{r.hardwareKind},
          Text(r.loaderVersion),
          Text(r.deviceBefore),
          Text(r.deviceAfter),
          std::int64_t{r.checkOnly ? 1 : 0},
          Maybe(r.exitCode),
          Text(r.stage),
          Text(r.reason),
          std::int64_t{r.retries},
          Maybe(r.recordsSent),
          Maybe(r.recordsResent),
          Maybe(r.bytesDamaged),
          Text(r.adapterMaker),
          Text(r.adapterProduct),
          Text(r.adapterSerial),
          Maybe(r.repliesDamaged),
          Maybe(r.resyncs),
          Text(r.programKey),
          Text(r.programTrust),
          std::int64_t{r.olderProgram ? 1 : 0}};
}

std::optional<RunRecord> RecordOf(const std::vector<Value>& row) {
  // One more than the columns, for the id that SelectSql puts first. The check also keeps the
  // indexing below within the row.
  if (row.size() != kRecordColumns + 1) return std::nullopt;
  RunRecord r;
  // Advances by one per field, so the reading order is RowOf's order after the id. A field added
  // in one place needs its counterpart at the same position in the other.
  std::size_t i = 0;
  r.id = NumberAt(row, i++).value_or(0);
  r.status = TextAt(row, i++);
  r.started = TextAt(row, i++);
  r.ended = TextAt(row, i++);
  // Optional numbers stay empty when the cell is NULL or unreadable, so "not measured" remains
  // distinct from 0. Required numbers fall back to 0 instead.
  r.durationMs = NumberAt(row, i++);
  r.station = TextAt(row, i++);
  r.host = TextAt(row, i++);
  r.pid = NumberAt(row, i++).value_or(0);
  r.toolVersion = TextAt(row, i++);
  r.programCaption = TextAt(row, i++);
  r.programVersion = TextAt(row, i++);
  r.programDate = TextAt(row, i++);
  r.imageSha256 = TextAt(row, i++);
  r.port = TextAt(row, i++);
  r.adapter = TextAt(row, i++);
  r.hardwareKind = static_cast<int>(NumberAt(row, i++).value_or(0));
  r.loaderVersion = TextAt(row, i++);
  r.deviceBefore = TextAt(row, i++);
  r.deviceAfter = TextAt(row, i++);
  r.checkOnly = NumberAt(row, i++).value_or(0) != 0;
  if (const auto code = NumberAt(row, i++)) r.exitCode = static_cast<int>(*code);
  r.stage = TextAt(row, i++);
  r.reason = TextAt(row, i++);
  r.retries = static_cast<int>(NumberAt(row, i++).value_or(0));
  r.recordsSent = NumberAt(row, i++);
  r.recordsResent = NumberAt(row, i++);
  r.bytesDamaged = NumberAt(row, i++);
  r.adapterMaker = TextAt(row, i++);
  r.adapterProduct = TextAt(row, i++);
  r.adapterSerial = TextAt(row, i++);
  r.repliesDamaged = NumberAt(row, i++);
  r.resyncs = NumberAt(row, i++);
  r.programKey = TextAt(row, i++);
  r.programTrust = TextAt(row, i++);
  r.olderProgram = NumberAt(row, i++).value_or(0) != 0;
  return r;
}

// Converts rows whose cells are all text or absent. A row of the wrong width is dropped and the
// others are kept, so the result can be shorter than the input.
std::vector<RunRecord> RecordsOfTextRows(const std::vector<TextRow>& rows) {
  std::vector<RunRecord> records;
  for (const TextRow& row : rows) {
    std::vector<Value> values;
    values.reserve(row.size());
    for (const auto& cell : row) values.push_back(cell ? Value(*cell) : Value(std::monostate{}));
    if (auto record = RecordOf(values)) records.push_back(std::move(*record));
  }
  return records;
}

// One entry per schema step, to be run in order: the later ones alter the table the first creates.
// The id's type is a parameter because databases declare it differently. Columns added later are
// nullable or have a default, so rows already in the table remain valid. pending_for and remote_id
// are not part of the values RowOf supplies.
std::vector<std::string> Migrations(std::string_view idType) {
  return {
      "CREATE TABLE runs (id " + std::string(idType) +
          ", status TEXT NOT NULL, started TEXT NOT NULL, ended TEXT, duration_ms BIGINT, "
          "station TEXT NOT NULL, host TEXT NOT NULL, pid BIGINT NOT NULL, tool_version TEXT, "
          "program_caption TEXT, program_version TEXT, program_date TEXT, image_sha256 TEXT, "
          "port TEXT, adapter TEXT, hardware_kind INTEGER, loader_version TEXT, "
          "device_before TEXT, device_after TEXT, check_only INTEGER NOT NULL DEFAULT 0, "
          "exit_code INTEGER, stage TEXT, reason TEXT, retries INTEGER NOT NULL DEFAULT 0, "
          "records_sent BIGINT, records_resent BIGINT, bytes_damaged BIGINT, "
          "pending_for TEXT, remote_id BIGINT);"
          "CREATE INDEX runs_started ON runs (started);"
          "CREATE INDEX runs_status ON runs (status, host, station);",
      // The adapter's descriptors on their own, and the rest of the link's counts.
      "ALTER TABLE runs ADD COLUMN adapter_maker TEXT;"
      "ALTER TABLE runs ADD COLUMN adapter_product TEXT;"
      "ALTER TABLE runs ADD COLUMN adapter_serial TEXT;"
      "ALTER TABLE runs ADD COLUMN replies_damaged BIGINT;"
      "ALTER TABLE runs ADD COLUMN resyncs BIGINT;",
      // The signature check of the program written, and older programs written over newer.
      "ALTER TABLE runs ADD COLUMN program_key TEXT;"
      "ALTER TABLE runs ADD COLUMN program_trust TEXT;"
      "ALTER TABLE runs ADD COLUMN older_program INTEGER NOT NULL DEFAULT 0;",
  };
}

// The placeholder function writes the database's own parameter mark for a number counted from 1.
// One that writes "$1" gives VALUES ($1, $2, ...), matching the values of RowOf in order.
std::string InsertSql(std::string (*placeholder)(int)) {
  std::string names;
  std::string values;
  for (std::size_t i = 0; i < kRecordColumns; ++i) {
    names += (i ? ", " : "") + std::string(kColumns[i]);
    values += (i ? ", " : "") + placeholder(static_cast<int>(i + 1));
  }
  return "INSERT INTO runs (" + names + ") VALUES (" + values + ")";
}

std::string UpdateSql(std::string (*placeholder)(int)) {
  std::string set;
  for (std::size_t i = 0; i < kRecordColumns; ++i)
    set +=
        (i ? ", " : "") + std::string(kColumns[i]) + " = " + placeholder(static_cast<int>(i + 1));
  // The id takes the number after the last column, so the caller binds the values of RowOf first
  // and the id last.
  return "UPDATE runs SET " + set +
         " WHERE id = " + placeholder(static_cast<int>(kRecordColumns + 1));
}

// Appends a value for each placeholder it writes, and numbers the placeholder by the size of
// `values`. The caller passes an empty vector and binds its contents in order. Filter texts travel
// as values and do not become part of the statement.
std::string SelectSql(const RecordFilter& filter, std::string (*placeholder)(int),
                      std::vector<Value>& values) {
  // The id and then kColumns is the layout RecordOf expects.
  std::string sql = "SELECT id";
  for (const auto column : kColumns) sql += ", " + std::string(column);
  sql += " FROM runs WHERE pending_for IS NULL";
  auto add = [&](std::string_view condition, Value value) {
    // The value goes in first, so the size already is its number: the first condition gets
    // placeholder 1.
    values.push_back(std::move(value));
    sql += " AND " + std::string(condition) + placeholder(static_cast<int>(values.size()));
  };
  // Times are compared as text. A bare day is smaller than any time on it, as "2026-12-16" is a
  // prefix of "2026-12-16T00:00:00.000Z", so the whole day is included.
  if (!filter.since.empty()) add("started >= ", filter.since);
  // "2026-12-16" ends after every time of that day.
  if (!filter.until.empty())
    add("started <= ", filter.until.size() == 10 ? filter.until + "T99" : filter.until);
  if (!filter.port.empty()) {
    // As the port argument names ports: a number is COMn, in any case; a path is found by its
    // end ("ttyUSB0", "dev/ttyUSB0"); anything else as given.
    const bool number = filter.port.find_first_not_of("0123456789") == std::string::npos;
    // Here '!' is the escape character, named in the ESCAPE clause below, so it has to be escaped
    // itself.
    std::string escaped;
    for (const char c : filter.port) {
      if (c == '%' || c == '_' || c == '!') escaped += '!';
      escaped += c;
    }
    values.emplace_back(filter.port);
    // The bracket holds the alternatives together: AND binds tighter than OR, so without it a port
    // match would bypass the other conditions.
    sql += " AND (port = " + placeholder(static_cast<int>(values.size()));
    // The slash makes the match begin at a path component: "ttyUSB0" finds /dev/ttyUSB0 but not
    // /dev/myttyUSB0.
    values.emplace_back("%/" + escaped);
    sql += " OR port LIKE " + placeholder(static_cast<int>(values.size())) + " ESCAPE '!'";
    if (number) {
      // Going through a number drops leading zeros, so "03" looks for COM3. At most nine digits
      // are read, which keeps stoll within its range.
      values.emplace_back("COM" + std::to_string(std::stoll(filter.port.substr(0, 9))));
      sql += " OR UPPER(port) = " + placeholder(static_cast<int>(values.size()));
    }
    sql += ")";
  }
  // The text given is looked for as it is: '%' and '_' in a caption are no wildcards.
  if (!filter.program.empty()) {
    add("program_caption LIKE ", "%" + LikeLiteral(filter.program) + "%");
    sql += " ESCAPE '\\'";
  }
  // A run without an exit code holds NULL, which equals no number, so this filter leaves it out.
  if (filter.result) add("exit_code = ", std::int64_t{*filter.result});
  // The id settles the order of runs that started at the same time.
  return sql + " ORDER BY started, id";
}

// A process number means something on its own host alone, hence the condition on the host. The
// caller binds the host first and the station second.
std::string RunningSql(std::string (*placeholder)(int)) {
  return "SELECT id, pid FROM runs WHERE status = 'running' AND host = " + placeholder(1) +
         " AND station = " + placeholder(2);
}

}  // namespace sql

// Groups the runs by day and program caption; the map's key order gives the result sorted by day,
// then by caption. Each run adds to its row's total and to at most one of updated, already current
// or failed. A run still marked as running counts in the total alone, so the total can exceed the
// sum of the others.
std::vector<SummaryRow> Summarize(const std::vector<RunRecord>& records) {
  std::map<std::pair<std::string, std::string>, SummaryRow> rows;
  std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>> times;
  for (const RunRecord& record : records) {
    // A check writes nothing: it is no update to count.
    if (record.checkOnly) continue;
    const std::string day = record.started.substr(0, 10);
    const auto key = std::make_pair(day, record.programCaption);
    SummaryRow& row = rows[key];
    row.day = day;
    row.program = record.programCaption;
    ++row.runs;
    // -1 stands for a missing exit code and matches neither code tested below.
    const int code = record.exitCode.value_or(-1);
    if (record.status == kEnded && code == 6) {
      ++row.updated;
    } else if (record.status == kEnded && code == 5) {
      ++row.alreadyCurrent;
    } else if (record.status != kRunning) {
      // An interrupted run is counted under that word whatever stage it had reached. An ended run
      // without a stage is listed by its code, such as "exit 3".
      std::string stage = record.status == kInterrupted ? std::string(kInterrupted) : record.stage;
      if (stage.empty()) stage = "exit " + std::to_string(code);
      ++row.failedByStage[stage];
    }
    if (record.status == kEnded && record.durationMs) times[key].push_back(*record.durationMs);
    // The test for more than zero avoids a division by zero. With 200 records sent and 5 sent
    // again the share is 2.5 percent.
    if (record.recordsSent && *record.recordsSent > 0 && record.recordsResent) {
      const double percent = 100.0 * static_cast<double>(*record.recordsResent) /
                             static_cast<double>(*record.recordsSent);
      // The first measured value makes the optional non-empty, even when it is 0. A row without
      // measurements stays empty and is printed as blank or null.
      row.worstResentPercent = std::max(row.worstResentPercent.value_or(0.0), percent);
    }
    if (record.bytesDamaged)
      row.worstBytesDamaged = std::max(row.worstBytesDamaged.value_or(0), *record.bytesDamaged);
  }
  std::vector<SummaryRow> result;
  for (auto& [key, row] : rows) {
    // times[key] creates an empty list when no ended run had a duration, and the median then stays
    // unset.
    auto& list = times[key];
    if (!list.empty()) {
      std::sort(list.begin(), list.end());
      // For 1000 and 2000 the middle is 1, low is list[0] and high is list[1], so the median is
      // 1000 + 1000 / 2 = 1500. With an odd count both are the same element and the distance is 0.
      const std::size_t middle = list.size() / 2;
      // Half the distance added to the lower one, the distance taken unsigned: durations read
      // from a file may be any 64-bit numbers, whose sum would overflow.
      const std::int64_t low = list[middle - (list.size() % 2 ? 0 : 1)];
      const std::int64_t high = list[middle];
      const std::uint64_t distance =
          static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
      row.medianMs = low + static_cast<std::int64_t>(distance / 2);
    }
    result.push_back(std::move(row));
  }
  return result;
}

namespace {

// A record's text fit for a terminal: what a file or database holds may be anything.
// Well-formed UTF-8 stays (names in any language); control characters (C0, DEL, C1) and bytes
// of no UTF-8 are shown as "\xNN".
std::string TerminalSafe(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    // Gives the number of bytes of the character at this place, or 0 when they are not well-formed
    // UTF-8.
    std::size_t length = Utf8SequenceAt(text, at, point);
    if (length != 0 && point >= 0x20 && (point < 0x7F || point >= 0xA0)) {
      shown.append(text.substr(at, length));
    } else {
      // A control's bytes, each escaped; of no UTF-8: the one byte.
      length = std::max<std::size_t>(length, 1);
      for (std::size_t i = at; i < at + length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        shown += "\\x";
        shown += device::HexDigit(byte >> 4);
        shown += device::HexDigit(byte);
      }
    }
    // The length has been raised to at least 1 for malformed bytes; otherwise the loop would stand
    // still on them.
    at += length;
  }
  return shown;
}

// Control characters are escaped first, so a line break inside a cell is already visible text and
// cannot split the row. A cell with a comma or a quote is then put in quotes with its own quotes
// doubled: a"b becomes "a""b".
std::string Csv(std::string_view cell) {
  std::string text = TerminalSafe(cell);
  // A spreadsheet takes a cell that starts so as a formula: an apostrophe keeps it text.
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
    text.insert(0, 1, '\'');
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// For the table and CSV, where a missing number is a blank cell; OrNull is its counterpart for
// JSON.
template <typename T>
std::string OrEmpty(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string();
}

template <typename T>
std::string OrNull(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("null");
}

// Columns in the order a person reads them; the table shows the first ones.
struct Column {
  std::string_view name;
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  std::string (*get)(const RunRecord&);
  // In JSON such a value is written without quotes, and as null when its text is empty.
  bool number = false;
};

// Serves all three formats: the name is both the heading and the JSON key. The table stops after
// kTableColumns entries, so inserting a column among the first ones pushes another out of the
// table unless that constant changes too.
const Column kListColumns[] = {
    {"id", [](const RunRecord& r) { return std::to_string(r.id); }, true},
    {"started", [](const RunRecord& r) { return r.started; }},
    {"seconds",
     [](const RunRecord& r) {
       // A duration of 12345 ms is shown as 12.3; without a duration the text is empty.
       if (!r.durationMs) return std::string();
       char text[32];
       std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*r.durationMs) / 1000.0);
       return std::string(text);
     },
     true},
    {"station", [](const RunRecord& r) { return r.station; }},
    {"port", [](const RunRecord& r) { return r.port; }},
    {"program", [](const RunRecord& r) { return r.programCaption; }},
    {"before", [](const RunRecord& r) { return r.deviceBefore; }},
    {"after", [](const RunRecord& r) { return r.deviceAfter; }},
    {"status", [](const RunRecord& r) { return r.status; }},
    {"exit", [](const RunRecord& r) { return OrEmpty(r.exitCode); }, true},
    {"stage", [](const RunRecord& r) { return r.stage; }},
    {"check", [](const RunRecord& r) { return std::string(r.checkOnly ? "yes" : ""); }},
    {"ended", [](const RunRecord& r) { return r.ended; }},
    {"host", [](const RunRecord& r) { return r.host; }},
    {"pid", [](const RunRecord& r) { return std::to_string(r.pid); }, true},
    {"tool_version", [](const RunRecord& r) { return r.toolVersion; }},
    {"program_version", [](const RunRecord& r) { return r.programVersion; }},
    {"program_date", [](const RunRecord& r) { return r.programDate; }},
    {"image_sha256", [](const RunRecord& r) { return r.imageSha256; }},
    {"adapter", [](const RunRecord& r) { return r.adapter; }},
    {"adapter_maker", [](const RunRecord& r) { return r.adapterMaker; }},
    {"adapter_product", [](const RunRecord& r) { return r.adapterProduct; }},
    {"adapter_serial", [](const RunRecord& r) { return r.adapterSerial; }},
    {"hardware_kind", [](const RunRecord& r) { return std::to_string(r.hardwareKind); }, true},
    {"loader_version", [](const RunRecord& r) { return r.loaderVersion; }},
    {"reason", [](const RunRecord& r) { return r.reason; }},
    {"retries", [](const RunRecord& r) { return std::to_string(r.retries); }, true},
    {"records_sent", [](const RunRecord& r) { return OrEmpty(r.recordsSent); }, true},
    {"records_resent", [](const RunRecord& r) { return OrEmpty(r.recordsResent); }, true},
    {"bytes_damaged", [](const RunRecord& r) { return OrEmpty(r.bytesDamaged); }, true},
    {"replies_damaged", [](const RunRecord& r) { return OrEmpty(r.repliesDamaged); }, true},
    {"resyncs", [](const RunRecord& r) { return OrEmpty(r.resyncs); }, true},
    {"program_key", [](const RunRecord& r) { return r.programKey; }},
    {"program_trust", [](const RunRecord& r) { return r.programTrust; }},
    {"older_program", [](const RunRecord& r) { return std::string(r.olderProgram ? "yes" : ""); }},
    {"kept_for", [](const RunRecord& r) { return r.keptFor; }},
};
// The table runs from "id" to "check", the twelfth entry above.
constexpr std::size_t kTableColumns = 12;

// Takes the rows by value because it rewrites the cells. They are escaped before the widths are
// measured, as an escape is longer than the byte it shows.
void PrintTable(std::ostream& out, std::vector<std::vector<std::string>> rows) {
  for (auto& row : rows)
    for (auto& cell : row) cell = TerminalSafe(cell);
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the list of widths grows to the longest.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's width plus a gap of two: "id" in a column of width 7 gets 7 blanks.
      // The last cell is not padded, so lines have no trailing blanks.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

}  // namespace

// JSON gives one object per line, with all columns. The table and CSV share one path, which
// differs in the number of columns and starts with a heading row, so they print the headings even
// when there are no records.
void PrintRecords(std::ostream& out, const std::vector<RunRecord>& records, RecordFormat format) {
  if (format == RecordFormat::Json) {
    for (const RunRecord& record : records) {
      std::string line = "{";
      for (const Column& column : kListColumns) {
        const std::string value = column.get(record);
        // The line already holds the opening brace, so a size above 1 means a member has been
        // written and a comma is due.
        line += (line.size() > 1 ? "," : "") + JsonString(column.name) + ":";
        if (column.number)
          line += value.empty() ? "null" : value;
        else if (column.name == "check")
          line += record.checkOnly ? "true" : "false";
        else if (column.name == "older_program")
          line += record.olderProgram ? "true" : "false";
        else
          line += JsonString(value);
      }
      out << line << "}\n";
    }
    return;
  }
  const bool csv = format == RecordFormat::Csv;
  const std::size_t count = csv ? std::size(kListColumns) : kTableColumns;
  std::vector<std::vector<std::string>> rows(1);
  for (std::size_t i = 0; i < count; ++i) rows[0].emplace_back(kListColumns[i].name);
  for (const RunRecord& record : records) {
    auto& row = rows.emplace_back();
    for (std::size_t i = 0; i < count; ++i) {
      row.push_back(kListColumns[i].get(record));
      // The table has no kept_for column: its status says where the run waits.
      if (!csv && kListColumns[i].name == "status" && !record.keptFor.empty())
        row.back() += ", kept for " + record.keptFor;
    }
  }
  // PrintTable escapes its cells itself; the CSV lines below leave that to Csv.
  if (!csv) return PrintTable(out, std::move(rows));
  for (const auto& row : rows) {
    std::string line;
    // The comma goes before each cell but the first, and each cell is quoted separately, so the
    // separators stay outside the quotes.
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + Csv(row[i]);
    out << line << "\r\n";
  }
}

// Prints the rows of Summarize in the order given. Missing measurements are blank in the table and
// CSV and null in JSON.
void PrintRecordSummary(std::ostream& out, const std::vector<SummaryRow>& rows,
                        RecordFormat format) {
  // Joins the failure counts into one cell, such as "write: 2; scan: 1". CSV uses a semicolon,
  // since a comma between stages would force the cell into quotes.
  auto failed = [](const SummaryRow& row, std::string_view separator) {
    std::string text;
    for (const auto& [stage, count] : row.failedByStage)
      text += (text.empty() ? "" : std::string(separator)) + stage + ": " + std::to_string(count);
    return text;
  };
  auto seconds = [](const std::optional<std::int64_t>& ms) {
    if (!ms) return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*ms) / 1000.0);
    return std::string(text);
  };
  auto percent = [](const std::optional<double>& value) {
    if (!value) return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return std::string(text);
  };
  if (format == RecordFormat::Json) {
    for (const SummaryRow& row : rows) {
      std::string stages;
      // The stages become an object of their own, with the stage as key and the count as number; a
      // row without failures gives {}.
      for (const auto& [stage, count] : row.failedByStage)
        stages += (stages.empty() ? "" : ",") + JsonString(stage) + ":" + std::to_string(count);
      out << "{\"day\":" << JsonString(row.day) << ",\"program\":" << JsonString(row.program)
          << ",\"runs\":" << row.runs << ",\"updated\":" << row.updated
          << ",\"already_current\":" << row.alreadyCurrent << ",\"failed_by_stage\":{" << stages
          << "},\"median_seconds\":" << (row.medianMs ? seconds(row.medianMs) : "null")
          << ",\"worst_resent_percent\":"
          << (row.worstResentPercent ? percent(row.worstResentPercent) : "null")
          << ",\"worst_bytes_damaged\":" << OrNull(row.worstBytesDamaged) << "}\n";
    }
    return;
  }
  // The headings are the first row, so PrintTable counts them in the column widths and the CSV
  // loop writes them like any other row.
  std::vector<std::vector<std::string>> table = {
      {"day", "program", "runs", "updated", "already_current", "median_seconds",
       "worst_resent_percent", "worst_bytes_damaged", "failed_by_stage"}};
  for (const SummaryRow& row : rows) {
    table.push_back({row.day, row.program, std::to_string(row.runs), std::to_string(row.updated),
                     std::to_string(row.alreadyCurrent), seconds(row.medianMs),
                     percent(row.worstResentPercent), OrEmpty(row.worstBytesDamaged),
                     failed(row, format == RecordFormat::Csv ? "; " : ", ")});
  }
  if (format == RecordFormat::Table) return PrintTable(out, std::move(table));
  for (const auto& row : table) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + Csv(row[i]);
    out << line << "\r\n";
  }
}

}  // namespace isp::app
