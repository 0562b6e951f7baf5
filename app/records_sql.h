// What the SQLite and PostgreSQL stores share: the schema, its migrations, and a record as a
// row of values in the column order of the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/records.h"

namespace isp::app::sql {

using Value = std::variant<std::monostate, std::int64_t, std::string>;

// The columns of `runs` after id, in the order of RowOf (the local file adds pending_for and
// remote_id of its own).
// clang-format off
inline constexpr std::string_view kColumns[] = {
    "status",          "started",         "ended",           "duration_ms",     "station",
    "host",            "pid",             "tool_version",    "program_caption", "program_version",
    "program_date",    "image_sha256",    "port",            "adapter",         "hardware_kind",
    "loader_version",  "device_before",   "device_after",    "check_only",      "exit_code",
    "stage",           "reason",          "retries",         "records_sent",    "records_resent",
    "bytes_damaged",   "adapter_maker",   "adapter_product", "adapter_serial",  "replies_damaged",
    "resyncs",         "program_key",     "program_trust",   "older_program"};
// clang-format on
inline constexpr std::size_t kRecordColumns = std::size(kColumns);

std::vector<Value> RowOf(const RunRecord& record);
// `row` holds id and then the columns above; nullopt when it holds another number of values
// (a store that answers with a row of another shape). A value of the wrong type reads as
// absent: a record is read back, never trusted.
std::optional<RunRecord> RecordOf(const std::vector<Value>& row);
// A server's answer as text, as PostgreSQL gives it: rows of cells, a null cell as nullopt.
using TextRow = std::vector<std::optional<std::string>>;
// The records of such an answer, each row read by RecordOf (numbers are texts there; a row of
// another shape is left out).
std::vector<RunRecord> RecordsOfTextRows(const std::vector<TextRow>& rows);
// The value as a whole number: an integer, or a text that is one and nothing else.
std::optional<std::int64_t> NumberOf(const Value& value);
// `text` as a LIKE pattern that matches itself alone ('\\' escapes; the query says ESCAPE).
std::string LikeLiteral(std::string_view text);

// The numbered migrations; migration n brings the schema to version n. `idType` is the
// backend's auto-numbered key ("INTEGER PRIMARY KEY AUTOINCREMENT", "BIGSERIAL PRIMARY KEY").
std::vector<std::string> Migrations(std::string_view idType);

// "INSERT INTO runs (columns) VALUES (placeholders)" with `placeholder(n)` for value n (1-based).
std::string InsertSql(std::string (*placeholder)(int));
// "UPDATE runs SET column = placeholder, ... WHERE id = placeholder(kRecordColumns + 1)".
std::string UpdateSql(std::string (*placeholder)(int));
// "SELECT id, columns FROM runs WHERE ... ORDER BY started, id" and its values.
std::string SelectSql(const RecordFilter& filter, std::string (*placeholder)(int),
                      std::vector<Value>& values);
// Records of `station` on `host` still "running": id and pid.
std::string RunningSql(std::string (*placeholder)(int));

}  // namespace isp::app::sql
