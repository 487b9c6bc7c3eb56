#pragma once
// The one XLSX writer of the program: a workbook with one sheet under the writer's default name,
// "Sheet1", a bold header row, then the rows that the caller fills cell by cell. Rows are streamed
// in order (constant-memory mode), so a workbook of any size costs little memory. Whole or not at
// all: the workbook is written under a fresh name beside the target and renamed over it at the end.
//
//   write_xlsx(path, {"Name", "Phone"}, records.size(),
//              [&](std::size_t r, XlsxRowWriter& row) { row.text(0, records[r].name); ... });
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qx {

// Writes the cells of the current row. Failures are kept and reported by write_xlsx.
class XlsxRowWriter {
public:
    // A text cell; the empty text leaves the cell empty. A text longer than a cell holds (32,767
    // characters) is cut at a character boundary rather than refused.
    void text(std::size_t column, std::string_view value);
    void number(std::size_t column, double value);
    // A date-time cell ("yyyy-mm-dd hh:mm:ss") of a spreadsheet serial day number.
    void date(std::size_t column, double serial);
    void boolean(std::size_t column, bool value);

    struct State;
    explicit XlsxRowWriter(State& state) : state_(state) {}

private:
    State& state_;
};

using XlsxFillRow = std::function<void(std::size_t row, XlsxRowWriter& cells)>;
// Rows written so far and in all; called now and then and once at the end. Answering false stops
// the writing: nothing is written then and write_xlsx fails with the error "Cancelled".
using XlsxProgress = std::function<bool(std::size_t written, std::size_t total)>;

// Fails when a sheet cannot hold that many columns or rows (header row included).
Status check_xlsx_table(std::size_t columns, std::size_t rows);

// Writes the header row and `rows` rows, filling row r (from 0) with `fill`. Fails when the file
// cannot be written; `path` is then as before.
Status write_xlsx(const std::string& path, const std::vector<std::string>& headers, std::size_t rows,
                  const XlsxFillRow& fill, const XlsxProgress& progress = {});

// Spreadsheet serial date of a clock reading in ms since the epoch (days since 1899-12-30).
double spreadsheet_serial(std::int64_t ms);
// The first reading that a serial date shows right: 1900-03-01, after the spreadsheet's
// 1900 leap-year bug.
inline constexpr std::int64_t FIRST_PLAIN_SERIAL_MS = -2203891200000LL;

}  // namespace qx
