#pragma once
// Stored documents as one XLSX sheet through the program's XLSX writer (common/xlsx_writer.h): one
// row per document, one column per chosen field. Text stays text (phone numbers keep their leading
// zeros), numbers stay numbers, dates become spreadsheet date-time cells or, for columns that ask
// for it, "%Y-%m-%d %H:%M:%S" text.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/background_task.h"
#include "common/xlsx_writer.h"
#include "history/history_document.h"

namespace qx {

struct XlsxColumn {
    FieldKey key;
    std::string header;
    // Dates as "%Y-%m-%d %H:%M:%S" text; any value that is not a date gives an empty cell.
    bool date_as_text = false;
    // A listing fact: a list (hours, social links) as its entries joined, as the table shows it.
    bool fact = false;
};

// Whole or not at all, as write_xlsx. `progress` as write_xlsx's.
Status write_xlsx_table(const std::string& path, const std::vector<XlsxColumn>& columns,
                        const std::vector<const HistoryDocument*>& documents, const XlsxProgress& progress = {});

// A sheet ready to be written: its columns and its own copy of the documents, so a worker can
// write it while the window's lists change.
struct XlsxTable {
    std::vector<XlsxColumn> columns;
    std::vector<HistoryDocument> documents;
};

enum class XlsxWriteOutcome { Written, Cancelled, Failed };

// Writes `table` to `path` on `task`'s worker, reporting rows written of total; a stop of the task
// ends the writing and leaves `path` as before. `done` comes on the task's thread. False, and
// nothing started, while the task is busy.
bool write_xlsx_table_in_background(BackgroundTask& task, std::string path, std::shared_ptr<const XlsxTable> table,
                                    std::function<void(XlsxWriteOutcome, const std::string& error)> done);

}  // namespace qx
