#pragma once
// The main window's "EXPORT TO EXCEL": every record the operator has stored in `companies` (any run,
// any installation) to one XLSX sheet. Known fields first under Turkish headers ("İl", "İlçe",
// "Firma Ünvanı", ...), in a fixed order and only when some record has them; then every other field
// in the order first met, under its own name. Dates become spreadsheet date-time cells, text stays
// text (phone numbers keep their leading zeros). No widgets here: the window hands in its boxes,
// its save dialog and its log through RecordExportHooks.
//
// The read and the writing run on a worker (RecordExport::task()); the save dialog, the log lines
// and the boxes come on the thread that owns the RecordExport (the UI thread). The main window:
//
//   auto* job = new RecordExport(mongodb_manager, user_data.id, hooks, this);
//   show_task_progress(this, job->task(), ...);
//   connect(job, &RecordExport::finished, job, &QObject::deleteLater);
//   job->start();
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "common/background_task.h"
#include "history/history_document.h"
#include "history/history_export.h"
#include "history/xlsx_table.h"
#include "common/log_level.h"

namespace qx {

class Store;

struct RecordExportHooks {
    // Activity log line.
    std::function<void(const QString& message, LogLevel level)> log;
    std::function<void(const QString& title, const QString& text)> information;
    std::function<void(const QString& title, const QString& text)> warning;
    std::function<void(const QString& title, const QString& text)> error;
    // The save dialog: proposed file name and Qt file filter (RECORD_EXPORT_FILTER); the chosen
    // path or nothing when cancelled. A path without a suffix gets ".xlsx".
    std::function<std::optional<QString>(const QString& default_name, const QString& filter)> save_file_name;
};

// "Excel files (*.xlsx);;All files (*.*)"
extern const QString RECORD_EXPORT_FILTER;

// One export: connect when needed and read (worker), warn on no data, ask for the path (owner's
// thread), write (worker), report. Every failure ends in a log line and a box; stopping it (the
// progress dialog's Cancel) logs "Export cancelled by user". Destroying it stops and waits for the
// worker; the store is shared, so a window that goes first leaves the worker a live store.
class RecordExport : public QObject {
    Q_OBJECT
public:
    RecordExport(std::shared_ptr<Store> store, std::string user_id, RecordExportHooks hooks, QObject* parent = nullptr);
    ~RecordExport() override;

    // `now` names the proposed file. False, and nothing started, while this export is running.
    bool start(const QDateTime& now = QDateTime::currentDateTime());
    bool running() const { return running_; }
    // The worker: its progress (rows written of total; total 0 while reading) and its stop.
    BackgroundTask& task() { return task_; }

signals:
    // The export has ended, whatever way; its last box has been shown.
    void finished();

private:
    struct Shared;
    void read_done();
    void write_done(XlsxWriteOutcome outcome, const QString& path, qsizetype count, const std::string& error);
    void fail(const QString& error);
    void end();

    std::shared_ptr<Store> store_;
    std::string user_id_;
    RecordExportHooks hooks_;
    QDateTime now_;
    std::shared_ptr<Shared> shared_;
    bool running_ = false;
    BackgroundTask task_;  // last: destroyed first, so the worker has ended before the rest goes
};

// "quarrix_export_{%Y%m%d_%H%M%S}.xlsx"
QString record_export_file_name(const QDateTime& now);
// The columns of the export for these records, in order, with their headers.
std::vector<XlsxColumn> record_export_columns(const std::vector<const HistoryDocument*>& records);
Status write_record_export(const std::string& path, const std::vector<const HistoryDocument*>& records);

}  // namespace qx
