#pragma once
// Stored documents as one XLSX sheet through the program's XLSX writer (common/xlsx_writer.h): one
// row per document, one column per chosen field. Text stays text (phone numbers keep their leading
// zeros), numbers stay numbers, dates become spreadsheet date-time cells or, for columns that ask
// for it, "%Y-%m-%d %H:%M:%S" text.
#include <string>
#include <vector>

#include "common/xlsx_writer.h"
#include "history/history_document.h"

namespace qx {

struct XlsxColumn {
    FieldKey key;
    std::string header;
    // Dates as "%Y-%m-%d %H:%M:%S" text; any value that is not a date gives an empty cell.
    bool date_as_text = false;
};

// Whole or not at all, as write_xlsx. `progress` as write_xlsx's.
bool write_xlsx_table(const std::string& path, const std::vector<XlsxColumn>& columns,
                      const std::vector<const HistoryDocument*>& documents, std::string* error = nullptr,
                      const XlsxProgress& progress = {});

}  // namespace qx
