#pragma once
// The main window's "EXPORT TO EXCEL": every record the operator has stored in `companies` (any run,
// any installation) to one XLSX sheet. Known fields first under Turkish headers ("İl", "İlçe",
// "Firma Ünvanı", ...), in a fixed order and only when some record has them; then every other field
// in the order first met, under its own name. Dates become spreadsheet date-time cells, text stays
// text (phone numbers keep their leading zeros). No widgets here: the window hands in its boxes,
// its save dialog and its log through RecordExportHooks.
//
// The main window's handler (UI thread):
//
//   void QuarrixScraperPro::export_to_excel() {
//       RecordExportHooks hooks;
//       hooks.log = [this](const QString& m, const QString& level) { log(m, level); };
//       hooks.information = [this](const QString& t, const QString& x) { dialogs().information(this, t, x); };
//       hooks.warning = [this](const QString& t, const QString& x) { dialogs().warning(this, t, x); };
//       hooks.error = [this](const QString& t, const QString& x) { dialogs().error(this, t, x); };
//       hooks.save_file_name = [this](const QString& name, const QString& filter) {
//           return dialogs().get_save_file_name(this, QStringLiteral("Save As"), name, filter);
//       };
//       export_records_to_excel(*mongodb_manager, user_data.id, hooks);
//   }
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "history/history_document.h"
#include "history/history_export.h"
#include "history/xlsx_table.h"

namespace qx {

class Store;

struct RecordExportHooks {
    // Activity log line; level "INFO", "SUCCESS", "WARNING" or "ERROR".
    std::function<void(const QString& message, const QString& level)> log;
    std::function<void(const QString& title, const QString& text)> information;
    std::function<void(const QString& title, const QString& text)> warning;
    std::function<void(const QString& title, const QString& text)> error;
    // The save dialog: proposed file name and Qt file filter (RECORD_EXPORT_FILTER); the chosen
    // path or nothing when cancelled. A path without a suffix gets ".xlsx".
    std::function<std::optional<QString>(const QString& default_name, const QString& filter)> save_file_name;
};

// "Excel files (*.xlsx);;All files (*.*)"
extern const QString RECORD_EXPORT_FILTER;

// Runs the whole export: connect when needed, read, warn on no data, ask for the path, write,
// report. Never throws; every failure ends in a log line and a box.
void export_records_to_excel(Store& manager, const std::string& user_id, const RecordExportHooks& hooks,
                             const QDateTime& now = QDateTime::currentDateTime());

// "quarrix_export_{%Y%m%d_%H%M%S}.xlsx"
QString record_export_file_name(const QDateTime& now);
// The columns of the export for these records, in order, with their headers.
std::vector<XlsxColumn> record_export_columns(const std::vector<const HistoryDocument*>& records);
bool write_record_export(const std::string& path, const std::vector<const HistoryDocument*>& records,
                         std::string* error = nullptr);

}  // namespace qx
