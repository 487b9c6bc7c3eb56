#pragma once
// Writes documents as one XLSX sheet ("Sheet1"): a header row, then one row per document, one column
// per chosen field. Text stays text (phone numbers keep their leading zeros), numbers stay numbers,
// dates become spreadsheet date-time cells or, for columns that ask for it, "%Y-%m-%d %H:%M:%S" text.
// Rows are streamed in order (constant-memory mode), so a workbook of any size costs little memory.
#include <string>
#include <vector>

#include "history/history_document.h"

namespace qx {

struct XlsxColumn {
    FieldKey key;
    std::string header;
    // Dates as "%Y-%m-%d %H:%M:%S" text; any value that is not a date gives an empty cell.
    bool date_as_text = false;
};

// False with `error` set when a sheet cannot hold that many columns or rows.
bool check_xlsx_table(std::size_t columns, std::size_t rows, std::string* error = nullptr);

// Whole or not at all: the workbook is written under a temporary name beside `path` and renamed
// over it. Answers false with `error` set when the file cannot be written; `path` is then as before.
bool write_xlsx_table(const std::string& path, const std::vector<XlsxColumn>& columns,
                      const std::vector<const HistoryDocument*>& documents, std::string* error = nullptr);

// Spreadsheet serial date of a stored clock reading (days since 1899-12-30).
double spreadsheet_serial(std::int64_t ms);

}  // namespace qx
