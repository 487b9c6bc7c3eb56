#pragma once
// The history window's export: the given documents (all filtered ones, or the selected ones) as
// one XLSX sheet. Columns follow the order in which field names first occur (the first document's
// fields in order, then fields that only later documents have), `_id` left out, headers renamed to
// English ("Company Name", "Phone", ...); the two date columns are written as date text.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "history/history_document.h"
#include "history/xlsx_table.h"

namespace qx {

// "Province" for `il`, ..., or the field name itself for fields without a header of their own.
std::string history_export_header(const std::string& field);
std::vector<XlsxColumn> history_export_columns(const std::vector<const HistoryDocument*>& documents);
// Every field key of the documents, in the order first met (document by document, field by field).
std::vector<FieldKey> fields_in_first_seen_order(const std::vector<const HistoryDocument*>& documents);

// "quarrix_history_{export_type}_{%Y%m%d_%H%M%S}.xlsx"; export_type is "all" or "selected".
QString history_export_file_name(const QString& export_type, const QDateTime& now = QDateTime::currentDateTime());

// `path`, with ".xlsx" appended when it has no suffix (the save dialog's default extension).
QString with_default_extension(const QString& path, const QString& extension = QStringLiteral(".xlsx"));

// The sheet of an export, built (and checked against a sheet's limits) before a file is chosen;
// it holds a copy of the documents, for the worker that writes it.
using HistoryExportTable = XlsxTable;
// Fails when the documents do not fit one sheet.
Result<HistoryExportTable> build_history_export_table(const std::vector<const HistoryDocument*>& documents);
// The same on `task`'s worker, from a copy of the documents made here (cheap: a copy shares its
// fields); `done` comes on the task's thread with the table, or with nothing and the error. False,
// and nothing started, while the task is busy.
bool build_history_export_table_in_background(
    BackgroundTask& task, const std::vector<const HistoryDocument*>& documents,
    std::function<void(std::shared_ptr<const HistoryExportTable> table, const std::string& error)> done);

Status write_history_export(const std::string& path, const std::vector<const HistoryDocument*>& documents);

}  // namespace qx
