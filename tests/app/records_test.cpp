#include "app/records.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/records_sql.h"
#include "app/records_sqlite.h"
#include "app/sha256.h"

namespace isp::app {
namespace {

namespace fs = std::filesystem;

std::string Hex(std::string_view text) {
  return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The known answers of the standard, including the two-block padding and a long message.
TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // 55, 56 and 64 bytes: the length field just fits, just does not, and a full block.
  EXPECT_EQ(Hex(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(Hex(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  EXPECT_EQ(Hex(std::string(64, 'a')),
            "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(RecordAddress, PasswordsAreRedacted) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://line:s3cret@db.local/records", "postgresql://line:***@db.local/records"},
      {"postgres://line@db.local/records", "postgres://line@db.local/records"},
      {"postgresql://db.local/records?password=s3cret&sslmode=require",
       "postgresql://db.local/records?password=***&sslmode=require"},
      {"postgresql://a:p@ss@host:5432/x", "postgresql://a:***@host:5432/x"},
      {"postgresql:///records?host=/tmp/x", "postgresql:///records?host=/tmp/x"},
      // The parameter's name as libpq reads it, percent-decoded; a value that merely holds
      // the word is none.
      {"postgresql://h/r?pass%77ord=s3cret", "postgresql://h/r?pass%77ord=***"},
      {"postgresql://h/r?%70%61%73%73%77%6F%72%64=s3cret&x=1",
       "postgresql://h/r?%70%61%73%73%77%6F%72%64=***&x=1"},
      {"postgresql://h/r?application_name=password=x",
       "postgresql://h/r?application_name=password=x"},
      {"postgresql://u:a@h/r?password=b&password=c",
       "postgresql://u:***@h/r?password=***&password=***"},
      {"host=h password = 's3 \\'cret' user=u", "host=h password = *** user=u"},
      {"host=h password=s3cret", "host=h password=***"},
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(RedactAddress(address), shown) << address;
}

TEST(RecordTarget, OptionAndEnvironment) {
  auto env = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> const char* {
      const auto at = values.find(name);
      return at == values.end() ? nullptr : at->second.c_str();
    };
  };
  EXPECT_EQ(DefaultRecordFile(env({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})),
            "/d/isp/records.sqlite");
  // A relative XDG_DATA_HOME is to be ignored.
  EXPECT_EQ(DefaultRecordFile(env({{"XDG_DATA_HOME", "d"}, {"HOME", "/h"}})),
            "/h/.local/share/isp/records.sqlite");
  EXPECT_EQ(DefaultRecordFile(env({})), "");
  const auto none = env({});
  EXPECT_EQ(ChooseRecordTarget(std::string("none"), none).kind, RecordTarget::Kind::None);
  EXPECT_EQ(ChooseRecordTarget(std::string("postgres://h/d"), none).kind,
            RecordTarget::Kind::Postgres);
  EXPECT_EQ(ChooseRecordTarget(std::string("postgresql://h/d"), none).kind,
            RecordTarget::Kind::Postgres);
  const auto file = ChooseRecordTarget(std::string("x.sqlite"), none);
  EXPECT_EQ(file.kind, RecordTarget::Kind::File);
  EXPECT_EQ(file.where, "x.sqlite");
}

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/isp-records.XXXXXX";
    folder_ = mkdtemp(name);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(std::string_view name = "records.sqlite") const {
    return (folder_ / "sub" / name).string();
  }
  RecordWarn Collect() {
    return [this](std::string_view text) { warnings_.emplace_back(text); };
  }

  fs::path folder_;
  std::vector<std::string> warnings_;
};

RunRecord Sample(std::string port, int code, std::string started = "2026-12-16T08:00:00.000Z") {
  RunRecord record;
  record.started = std::move(started);
  record.station = "line-1";
  record.host = HostName();
  record.pid = ProcessId();
  record.toolVersion = "0.1.0";
  record.programCaption = "Panel v1.05";
  record.programVersion = "1.05";
  record.port = std::move(port);
  record.exitCode = code;
  return record;
}

// A new file gets its folder, its schema and WAL; a record is "running" at once and complete
// after Finish, every field read back as written.
TEST_F(RecordFile, BeginThenFinishRoundTrips) {
  auto store = OpenSqliteStore(Path(), "line-1", Collect());
  ASSERT_NE(store, nullptr);
  RunRecord record = Sample("/dev/ttyUSB0", 0);
  record.exitCode.reset();
  const auto id = store->Begin(record);
  ASSERT_TRUE(id);
  auto rows = store->Query({});
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ(rows->at(0).status, "running");
  EXPECT_FALSE(rows->at(0).exitCode);

  record.status = "ended";
  record.ended = "2026-12-16T08:00:41.500Z";
  record.durationMs = 41500;
  record.exitCode = 6;
  record.stage = "Verify";
  record.adapter = "driver ftdi_sio, FTDI FT232R (serial A1)";
  record.imageSha256 = std::string(64, 'a');
  record.deviceBefore = "1.04";
  record.deviceAfter = "1.05";
  record.checkOnly = true;
  record.retries = 2;
  record.recordsSent = 200;
  record.recordsResent = 3;
  record.repliesDamaged = 2;
  record.resyncs = 1;
  record.adapterMaker = "FTDI";
  record.adapterProduct = "FT232R USB UART";
  record.adapterSerial = "A1";
  ASSERT_TRUE(store->Finish(*id, record));
  rows = store->Query({});
  ASSERT_TRUE(rows && rows->size() == 1);
  const RunRecord& back = rows->at(0);
  EXPECT_EQ(back.id, *id);
  EXPECT_EQ(back.status, "ended");
  EXPECT_EQ(back.durationMs, 41500);
  EXPECT_EQ(back.exitCode, 6);
  EXPECT_EQ(back.adapter, record.adapter);
  EXPECT_EQ(back.deviceAfter, "1.05");
  EXPECT_TRUE(back.checkOnly);
  EXPECT_EQ(back.retries, 2);
  EXPECT_EQ(back.recordsResent, 3);
  EXPECT_FALSE(back.bytesDamaged);
  EXPECT_EQ(back.repliesDamaged, 2);
  EXPECT_EQ(back.resyncs, 1);
  EXPECT_EQ(back.adapterMaker, "FTDI");
  EXPECT_EQ(back.adapterProduct, "FT232R USB UART");
  EXPECT_EQ(back.adapterSerial, "A1");
  EXPECT_TRUE(warnings_.empty());
  // The folder made for the record and the file are the user's alone; a folder that was
  // there keeps its own permissions.
  auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(folder_ / "sub"), fs::perms::owner_all);
  EXPECT_EQ(mode(Path()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(Path() + "-wal"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_NE(OpenSqliteStore((folder_ / "again.sqlite").string(), "line-1", Collect()), nullptr);
  EXPECT_EQ(mode(folder_), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  // Opening again applies no migration twice.
  store.reset();
  EXPECT_NE(OpenSqliteStore(Path(), "line-1", Collect()), nullptr);
  EXPECT_TRUE(warnings_.empty());
}

// A file of the first schema, with a record in it, is brought to the current one when opened:
// the old record reads back with the new columns empty, and new records fill them.
TEST_F(RecordFile, FirstSchemaFileMigrates) {
  fs::create_directories(folder_ / "sub");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  const std::string first =
      "CREATE TABLE schema_version (version INTEGER NOT NULL);"
      "INSERT INTO schema_version VALUES (1);" +
      sql::Migrations("INTEGER PRIMARY KEY AUTOINCREMENT").at(0) +
      "INSERT INTO runs (status, started, station, host, pid, port, adapter, exit_code) VALUES "
      "('ended', '2026-12-01T10:00:00.000Z', 'old', 'h', 1, 'COM3', 'USB 0403:6001', 6);";
  ASSERT_EQ(sqlite3_exec(db, first.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  auto store = OpenSqliteStore(Path(), "line-1", Collect());
  ASSERT_NE(store, nullptr);
  RunRecord record = Sample("/dev/ttyUSB1", 6);
  record.adapterSerial = "B2";
  ASSERT_TRUE(store->Begin(record));
  const auto rows = store->Query({});
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_EQ(rows->at(0).adapter, "USB 0403:6001");
  EXPECT_EQ(rows->at(0).adapterSerial, "");
  EXPECT_FALSE(rows->at(0).resyncs);
  EXPECT_EQ(rows->at(1).adapterSerial, "B2");
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

// 16 ports of a station, each with its own connection, write at the same moment.
TEST_F(RecordFile, SixteenWritersAtOnce) {
  ASSERT_NE(OpenSqliteStore(Path(), "line-1", Collect()), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> written = 0;
  for (int port = 0; port < 16; ++port) {
    threads.emplace_back([&, port] {
      auto store = OpenSqliteStore(Path(), "line-1", [](std::string_view) {});
      if (!store) return;
      RunRecord record = Sample("/dev/ttyUSB" + std::to_string(port), 6);
      const auto id = store->Begin(record);
      record.status = "ended";
      if (id && store->Finish(*id, record)) ++written;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(written, 16);
  const auto rows = OpenSqliteStore(Path(), "line-1", Collect())->Query({});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 16u);
  for (const auto& row : *rows) EXPECT_EQ(row.status, "ended") << row.port;
}

// A "running" record whose process is gone is interrupted at the next open of the same
// station and host; a live process's record and another station's stay as they are.
TEST_F(RecordFile, RunningOfAGoneProcessIsInterrupted) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  {
    auto store = OpenSqliteStore(Path(), "line-1", Collect());
    ASSERT_NE(store, nullptr);
    RunRecord gone = Sample("gone", 0);
    gone.pid = child;
    store->Begin(gone);
    store->Begin(Sample("alive", 0));
    RunRecord other = Sample("other", 0);
    other.pid = child;
    other.station = "line-2";
    store->Begin(other);
  }
  const auto rows = OpenSqliteStore(Path(), "line-1", Collect())->Query({});
  ASSERT_TRUE(rows && rows->size() == 3);
  EXPECT_EQ(rows->at(0).status, "interrupted");
  EXPECT_EQ(rows->at(1).status, "running");
  EXPECT_EQ(rows->at(2).status, "running");
}

// A file that is no record, or a place where none can be made: a warning that names the
// file and what to do, and no store.
TEST_F(RecordFile, UnusableFileWarns) {
  fs::create_directories(Path("").substr(0, Path("").size() - 1));
  std::ofstream(Path("junk.sqlite")) << std::string(4096, 'x');
  EXPECT_EQ(OpenSqliteStore(Path("junk.sqlite"), "s", Collect()), nullptr);
  std::ofstream(Path("plain")) << "a file";
  EXPECT_EQ(OpenSqliteStore(Path("plain") + "/records.sqlite", "s", Collect()), nullptr);
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_NE(warnings_[0].find("this update goes on without its record"), std::string::npos);
  // Opened for a listing, the same file speaks of no update.
  EXPECT_EQ(OpenSqliteStore(Path("junk.sqlite"), "s", Collect(), true), nullptr);
  ASSERT_EQ(warnings_.size(), 3u);
  EXPECT_EQ(warnings_[2].find("update"), std::string::npos) << warnings_[2];
  warnings_.pop_back();
  EXPECT_NE(warnings_[0].find("junk.sqlite"), std::string::npos) << warnings_[0];
  EXPECT_NE(warnings_[0].find("--record PATH"), std::string::npos) << warnings_[0];
  EXPECT_NE(warnings_[1].find("plain"), std::string::npos) << warnings_[1];
  if (geteuid() != 0) {
    auto store = OpenSqliteStore(Path("ro.sqlite"), "s", Collect());
    store.reset();
    fs::permissions(Path("ro.sqlite"), fs::perms::owner_read);
    fs::permissions(folder_ / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(OpenSqliteStore(Path("ro.sqlite"), "s", Collect()), nullptr);
    fs::permissions(folder_ / "sub", fs::perms::owner_all);
    EXPECT_EQ(warnings_.size(), 3u);
  }
}

// What a file holds is read back checked: a number column holding text, a text where the
// schema's version is kept, or code planted in the file (a trigger, a view) give a warning
// that names the file, or are read as empty, and never end the process.
TEST_F(RecordFile, HostileContentsWarnAndNeverAbort) {
  struct Case {
    std::string_view name;
    std::string_view plant;  // run on a valid file with one ended record
    bool opens;              // false: refused, with a warning naming the file
    std::string_view warned = {};
  };
  const Case cases[] = {
      {"version as text", "INSERT INTO schema_version VALUES ('x')", false, "schema version"},
      {"version as real", "UPDATE schema_version SET version = 2.5", false, "schema version"},
      {"pid as text", "UPDATE runs SET status = 'running', pid = '1x'", true},
      {"numbers as text", "UPDATE runs SET exit_code = 'six', duration_ms = x'00ff'", true},
      {"trigger",
       "CREATE TRIGGER t AFTER UPDATE ON runs BEGIN "
       "UPDATE runs SET status = 'ended', exit_code = 6, reason = 'completed'; END",
       false, "trigger"},
      {"view", "CREATE VIEW v AS SELECT * FROM runs", false, "view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".sqlite");
    {
      auto store = OpenSqliteStore(path, "line-1", Collect());
      ASSERT_NE(store, nullptr);
      store->Begin(Sample("COM3", 2));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, std::string(c.plant).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    warnings_.clear();
    auto store = OpenSqliteStore(path, "line-1", Collect());
    EXPECT_EQ(store != nullptr, c.opens);
    if (!c.opens) {
      ASSERT_EQ(warnings_.size(), 1u);
      EXPECT_NE(warnings_[0].find(path), std::string::npos) << warnings_[0];
      EXPECT_NE(warnings_[0].find(c.warned), std::string::npos) << warnings_[0];
      EXPECT_NE(warnings_[0].find("--record PATH"), std::string::npos) << warnings_[0];
      continue;
    }
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
    const auto id = store->Begin(Sample("COM4", 6));
    ASSERT_TRUE(id);
    EXPECT_TRUE(store->Finish(*id, Sample("COM4", 6)));
    const auto rows = store->Query({});
    ASSERT_TRUE(rows && rows->size() == 2);
    // A pid that is no number says nothing of its process: the record is left as it is.
    if (c.name == "pid as text") {
      EXPECT_EQ(rows->at(0).status, "running");
    }
    if (c.name == "numbers as text") {
      EXPECT_FALSE(rows->at(0).exitCode);
      EXPECT_FALSE(rows->at(0).durationMs);
    }
  }
}

TEST_F(RecordFile, FiltersSelectRecords) {
  auto store = OpenSqliteStore(Path(), "s", Collect());
  ASSERT_NE(store, nullptr);
  store->Begin(Sample("A", 6, "2026-12-15T23:59:59.999Z"));
  store->Begin(Sample("B", 5, "2026-12-16T00:00:00.000Z"));
  RunRecord other = Sample("A", 3, "2026-12-16T23:59:59.999Z");
  other.programCaption = "Keypad v2.00";
  store->Begin(other);
  store->Begin(Sample("B", 6, "2026-12-17T00:00:00.000Z"));
  auto ports = [&](const RecordFilter& filter) {
    std::string text;
    const auto rows = store->Query(filter);
    if (rows)
      for (const auto& record : *rows) text += record.port;
    return text;
  };
  EXPECT_EQ(ports({}), "ABAB");
  EXPECT_EQ(ports({.since = "2026-12-16"}), "BAB");
  EXPECT_EQ(ports({.until = "2026-12-16"}), "ABA");
  EXPECT_EQ(ports({.since = "2026-12-16", .until = "2026-12-16"}), "BA");
  EXPECT_EQ(ports({.port = "B"}), "BB");
  EXPECT_EQ(ports({.program = "Keypad"}), "A");
  EXPECT_EQ(ports({.result = 6}), "AB");
  // '%', '_' and '\\' are looked for as they are, never as wildcards.
  RunRecord odd = Sample("C", 6, "2026-12-18T00:00:00.000Z");
  odd.programCaption = "Panel 100%_b\\x";
  store->Begin(odd);
  EXPECT_EQ(ports({.program = "%"}), "C");
  EXPECT_EQ(ports({.program = "_"}), "C");
  EXPECT_EQ(ports({.program = "v_"}), "");
  EXPECT_EQ(ports({.program = "l%v"}), "");
  EXPECT_EQ(ports({.program = "%_b\\x"}), "C");
  EXPECT_EQ(ports({.program = "\\"}), "C");
}

// Durations read from a file may be any 64-bit number: the median neither overflows nor
// turns negative.
TEST(RecordSummary, MedianOfHugeDurations) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::vector<std::int64_t>, std::int64_t> cases[] = {
      {{kMax, kMax - 1}, kMax - 1},
      {{kMax, kMax}, kMax},
      {{kMin, kMin}, kMin},
      {{kMin, kMax}, -1},  // -0.5, rounded down
      {{-4, -3}, -4},
      {{3, 4}, 3},
  };
  for (const auto& [durations, median] : cases) {
    std::vector<RunRecord> records;
    for (const auto ms : durations) {
      RunRecord& record = records.emplace_back();
      record.status = "ended";
      record.durationMs = ms;
    }
    EXPECT_EQ(Summarize(records).at(0).medianMs, median) << durations[0] << " " << durations[1];
  }
}

// --port finds a port as the port argument names it: COMn by its number, a path by its end.
TEST_F(RecordFile, APortIsFoundAsItIsGiven) {
  auto store = OpenSqliteStore(Path(), "s", Collect());
  ASSERT_NE(store, nullptr);
  for (const char* port : {"COM1", "COM11", "/dev/ttyUSB0", "/tmp/x/d11", "/tmp/x/dd11", "a_b"})
    store->Begin(Sample(port, 6));
  const std::pair<const char*, const char*> cases[] = {
      {"1", "COM1"},         {"11", "COM11"},
      {"COM11", "COM11"},    {"ttyUSB0", "/dev/ttyUSB0"},
      {"d11", "/tmp/x/d11"}, {"x/dd11", "/tmp/x/dd11"},
      {"a_b", "a_b"},        {"a%", ""},
      {"USB0", ""}};
  for (const auto& [given, found] : cases) {
    const auto rows = store->Query({.port = given});
    ASSERT_TRUE(rows);
    std::string ports;
    for (const auto& record : *rows) ports += record.port;
    EXPECT_EQ(ports, found) << given;
  }
}

// The local file lists the runs it keeps for a database too, saying which one they wait for;
// a failed read of a listing does not speak of an update.
TEST_F(RecordFile, KeptRunsAreListedWithTheDatabaseTheyWaitFor) {
  auto store = SqliteStore::Open(Path(), Collect());
  ASSERT_NE(store, nullptr);
  store->Begin(Sample("COM1", 6));
  store->Keep(Sample("COM2", 4), "postgresql://isp:***@db/line", 0);
  const auto rows = store->Query({});
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_EQ(rows->at(0).keptFor, "");
  EXPECT_EQ(rows->at(1).keptFor, "postgresql://isp:***@db/line");
  std::ostringstream table;
  PrintRecords(table, *rows, RecordFormat::Table);
  EXPECT_NE(table.str().find("running, kept for postgresql://isp:***@db/line"), std::string::npos)
      << table.str();
  std::ostringstream json;
  PrintRecords(json, *rows, RecordFormat::Json);
  EXPECT_NE(json.str().find(R"("kept_for":"postgresql://isp:***@db/line")"), std::string::npos);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE runs", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_FALSE(store->Query({}));
  ASSERT_FALSE(warnings_.empty());
  EXPECT_EQ(warnings_.back().find("update"), std::string::npos) << warnings_.back();
  EXPECT_NE(warnings_.back().find("--record PATH"), std::string::npos) << warnings_.back();
}

// Figures worked out by hand: Panel on the 16th has 3 updated (10, 20, 40 s: median 20 s),
// 1 current (30 s), a failure at Erase twice, one at Verify and one interrupted; the median
// counts every run that ended (10, 20, 30, 40, 50, 60, 70: 40 s). Worst line: 9 of 300.
// A check is no update and is not counted.
TEST(RecordSummary, SeededSetByHand) {
  std::vector<RunRecord> records;
  auto add = [&](std::string day, std::string program, int code, std::int64_t seconds,
                 std::string stage = {}, std::string status = "ended") {
    RunRecord record;
    record.started = day + "T10:00:00.000Z";
    record.programCaption = std::move(program);
    record.exitCode = code;
    record.durationMs = seconds * 1000;
    record.stage = std::move(stage);
    record.status = std::move(status);
    records.push_back(record);
    return &records.back();
  };
  add("2026-12-16", "Panel v1.05", 6, 10)->recordsSent = 100;
  records.back().recordsResent = 1;
  add("2026-12-16", "Panel v1.05", 6, 20)->recordsSent = 300;
  records.back().recordsResent = 9;
  records.back().bytesDamaged = 4;
  add("2026-12-16", "Panel v1.05", 6, 40);
  add("2026-12-16", "Panel v1.05", 5, 30);
  add("2026-12-16", "Panel v1.05", 3, 50, "Erase");
  add("2026-12-16", "Panel v1.05", 3, 60, "Erase");
  add("2026-12-16", "Panel v1.05", 4, 70, "Verify");
  add("2026-12-16", "Panel v1.05", 0, 0, "", "interrupted")->durationMs.reset();
  add("2026-12-16", "Panel v1.05", 0, 0, "", "running")->durationMs.reset();
  add("2026-12-17", "Panel v1.05", 6, 12);
  add("2026-12-17", "Panel v1.05", 6, 14);
  add("2026-12-16", "Keypad v2.00", 2, 1);
  add("2026-12-16", "Panel v1.05", 0, 5)->checkOnly = true;

  const auto rows = Summarize(records);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].program, "Keypad v2.00");
  EXPECT_EQ(rows[0].failedByStage, (std::map<std::string, int>{{"exit 2", 1}}));
  const SummaryRow& panel = rows[1];
  EXPECT_EQ(panel.day, "2026-12-16");
  EXPECT_EQ(panel.runs, 9);
  EXPECT_EQ(panel.updated, 3);
  EXPECT_EQ(panel.alreadyCurrent, 1);
  EXPECT_EQ(panel.failedByStage,
            (std::map<std::string, int>{{"Erase", 2}, {"Verify", 1}, {"interrupted", 1}}));
  EXPECT_EQ(panel.medianMs, 40000);
  EXPECT_DOUBLE_EQ(panel.worstResentPercent.value(), 3.0);
  EXPECT_EQ(panel.worstBytesDamaged, 4);
  EXPECT_EQ(rows[2].day, "2026-12-17");
  EXPECT_EQ(rows[2].medianMs, 13000);  // even count: the mean of the middle two
  EXPECT_FALSE(rows[2].worstResentPercent);

  std::ostringstream csv;
  PrintRecordSummary(csv, rows, RecordFormat::Csv);
  EXPECT_NE(csv.str().find("2026-12-16,Panel v1.05,9,3,1,40.0,3.0,4,Erase: 2; Verify: 1; "
                           "interrupted: 1\r\n"),
            std::string::npos)
      << csv.str();
  // The median has one name and one unit in both formats.
  EXPECT_NE(csv.str().find(",median_seconds,"), std::string::npos) << csv.str();
  std::ostringstream json;
  PrintRecordSummary(json, rows, RecordFormat::Json);
  EXPECT_NE(json.str().find(R"("median_seconds":40.0,)"), std::string::npos) << json.str();
}

// CSV quotes what needs it; JSON lines carry numbers as numbers and absent counts as null.
TEST(RecordPrint, CsvAndJson) {
  RunRecord record = Sample("COM3", 6);
  record.programCaption = "Panel, \"new\"";
  std::ostringstream csv;
  PrintRecords(csv, {record}, RecordFormat::Csv);
  EXPECT_NE(csv.str().find(",\"Panel, \"\"new\"\"\","), std::string::npos) << csv.str();
  std::ostringstream json;
  PrintRecords(json, {record}, RecordFormat::Json);
  EXPECT_NE(json.str().find(R"("exit":6)"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find(R"("records_sent":null)"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find(R"("adapter_serial":"")"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find(R"("program":"Panel, \"new\"")"), std::string::npos) << json.str();
}

// What a record holds reaches a terminal or a spreadsheet harmless: control characters as
// "\xNN" in the table and CSV, formulas kept as text in CSV, UTF-8 as it is everywhere.
TEST(RecordPrint, HostileTextIsShownHarmless) {
  RunRecord record = Sample("p\xC3\xB6rt", 6);
  record.station = "=HYPERLINK(\"http://x\")";
  record.programCaption = "@SUM(1)";
  record.deviceBefore = "+1";
  record.deviceAfter =
      "-1\xC2\x9B"
      "2J";
  record.loaderVersion =
      "\x1B"
      "c1";
  record.host = "h\xFF";
  std::ostringstream csv;
  PrintRecords(csv, {record}, RecordFormat::Csv);
  for (const std::string_view cell :
       {",\"'=HYPERLINK(\"\"http://x\"\")\",", ",'@SUM(1),", ",'+1,", ",'-1\\xC2\\x9B2J,",
        ",\\x1Bc1,", ",h\\xFF,", ",p\xC3\xB6rt,"})
    EXPECT_NE(csv.str().find(cell), std::string::npos) << cell << "\n" << csv.str();
  std::ostringstream table;
  PrintRecords(table, {record}, RecordFormat::Table);
  EXPECT_NE(table.str().find("p\xC3\xB6rt"), std::string::npos) << table.str();
  std::ostringstream json;
  PrintRecords(json, {record}, RecordFormat::Json);
  EXPECT_NE(json.str().find(R"("loader_version":"\u001Bc1")"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"port\":\"p\xC3\xB6rt\""), std::string::npos) << json.str();
  for (const auto& out : {csv.str(), table.str(), json.str()}) {
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace isp::app
