// A PostgreSQL server's answer of arbitrary shape and text, read back as --records reads it:
// rows of cells (a line a row, a tab between cells, "\N" a null), turned into records by the
// reader the server's store uses, then listed in each format and summed up. Whatever a server
// (or something that speaks for one) answers, the process must not end.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"
#include "app/records_sql.h"

namespace {

std::vector<isp::app::sql::TextRow> RowsOf(std::string_view bytes) {
  std::vector<isp::app::sql::TextRow> rows(1);
  std::string cell;
  const auto endCell = [&] {
    rows.back().push_back(cell == "\\N" ? std::nullopt : std::optional<std::string>(cell));
    cell.clear();
  };
  for (const char c : bytes) {
    if (c == '\t') {
      endCell();
    } else if (c == '\n') {
      endCell();
      rows.emplace_back();
    } else {
      cell += c;
    }
  }
  endCell();
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace isp::app;
  const auto rows = RowsOf({reinterpret_cast<const char*>(data), size});
  // The single numbers a store asks for (the schema's version, a running run's pid).
  for (const auto& row : rows)
    for (const auto& cell : row)
      if (cell) static_cast<void>(sql::NumberOf(*cell));
  const auto records = sql::RecordsOfTextRows(rows);
  std::ostringstream out;
  for (const auto format : {RecordFormat::Table, RecordFormat::Csv, RecordFormat::Json}) {
    PrintRecords(out, records, format);
    PrintRecordSummary(out, Summarize(records), format);
  }
  return 0;
}
