/*
 * Exports the operator's stored records to one spreadsheet in two background steps with the
 * owner's thread in between. start() runs a worker that reads the records, builds the columns and
 * an XlsxTable, and checks the table's size; it leaves the outcome in a Shared block that only the
 * worker writes until the task ends. read_done() then runs on the owner's thread: it reports a
 * stop, a failed connection, a read error or an empty result, asks for a path through the hooks
 * and hands the table to a background writer. write_done() reports the write. Every path ends in
 * end(), which drops the records, clears running_ and emits finished().
 */
#include "app/record_export.h"

#include <exception>
#include <unordered_set>
#include <utility>

#include "common/console.h"
#include "history/history_store.h"
#include "store/record_fields.h"
#include "store/store.h"

namespace qx {

namespace {

// Calls a hook only when it is set, so any entry left empty in RecordExportHooks is simply
// skipped.
template <class Hook, class A, class B>
void call(const Hook& hook, const A& a, const B& b) {
    if (hook) hook(a, b);
}

}  // namespace

const QString RECORD_EXPORT_FILTER = QStringLiteral("Excel files (*.xlsx);;All files (*.*)");

QString record_export_file_name(const QDateTime& now) {
    return QStringLiteral("quarrix_export_%1.xlsx").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

// Builds known columns first, in RECORD_FIELDS order and only when some record has the field. Then
// every remaining key comes in first-seen order under its own name. A field whose
// record_export_header is empty is never put in `known`, so it lands in the second pass. Example:
// records with keys _id, x and a known field A give A's header, then x.
std::vector<XlsxColumn> record_export_columns(const std::vector<const HistoryDocument*>& records) {
    const std::vector<FieldKey> in_order = fields_in_first_seen_order(records);
    const std::unordered_set<FieldKey> present(in_order.begin(), in_order.end());
    std::vector<XlsxColumn> columns;
    std::unordered_set<FieldKey> known;
    for (const RecordField& field : RECORD_FIELDS) {
        if (field.record_export_header.empty()) continue;  // listed under its own name, in order met
        const FieldKey key = field_key(field.key);
        known.insert(key);
        if (present.count(key)) columns.push_back({key, std::string(field.record_export_header), false});
    }
    // `_id` never becomes a column, even though every record carries it.
    const FieldKey id = field_key("_id");
    for (FieldKey key : in_order) {
        if (key != id && !known.count(key)) columns.push_back({key, field_name(key), false});
    }
    return columns;
}

Status write_record_export(const std::string& path, const std::vector<const HistoryDocument*>& records) {
    return write_xlsx_table(path, record_export_columns(records), records);
}

// What the read hands back to the owner's thread; the task's end orders the two sides.
struct RecordExport::Shared {
    bool connected = false;
    bool read = false;
    std::string error;
    std::shared_ptr<XlsxTable> table;
};

RecordExport::RecordExport(std::shared_ptr<Store> store, std::string user_id, RecordExportHooks hooks, QObject* parent)
    : QObject(parent), store_(std::move(store)), user_id_(std::move(user_id)), hooks_(std::move(hooks)) {}

RecordExport::~RecordExport() = default;

// A fresh Shared is made for each export. The worker lambda holds its own shared_ptr copies of it
// and of the store, so the worker still has both if this object resets them.
bool RecordExport::start(const QDateTime& now) {
    if (running_) return false;
    running_ = true;
    now_ = now;
    shared_ = std::make_shared<Shared>();
    task_.run(
        [shared = shared_, store = store_, user_id = user_id_](TaskControl& control) {
            try {
                // The read sets `connected` through the pointer and watches the task's stop flag.
                // When the read fails, `connected` tells read_done whether to show the connection
                // box or the error text.
                auto records = read_operator_records(*store, user_id, &shared->connected, &control.stop_flag());
                if (!records) {
                    shared->error = records.error();
                    return;
                }
                std::vector<const HistoryDocument*> rows;
                rows.reserve(records->size());
                for (const HistoryDocument& record : *records) rows.push_back(&record);
                // A braced initializer is evaluated left to right, so the columns are built from
                // `rows` before the records are moved into the table.
                shared->table = std::make_shared<XlsxTable>(XlsxTable{record_export_columns(rows), *std::move(records)});
                // The error text is copied even when the check passes; read_done looks at it only
                // when `read` is false.
                const auto fits = check_xlsx_table(shared->table->columns.size(), rows.size());
                shared->read = fits.ok();
                shared->error = fits.error();
            } catch (const std::exception& e) {
                // An exception counts as connected, so read_done reports its text through fail()
                // rather than as a connection failure.
                shared->connected = true;
                shared->read = false;
                shared->error = e.what();
            }
        },
        [this] { read_done(); });
    return true;
}

// Runs on the owner's thread after the read task ends. The stop check comes first, so a cancelled
// read is never reported as an error.
void RecordExport::read_done() {
    if (task_.stop_requested()) {
        call(hooks_.log, QStringLiteral("Export cancelled by user"), LogLevel::Warning);
        return end();
    }
    if (!shared_->connected) {
        call(hooks_.error, QStringLiteral("Error"), QStringLiteral("Could not connect to database"));
        return end();
    }
    if (!shared_->read) return fail(QString::fromStdString(shared_->error));
    // The count is taken here because the table is moved to the writer below, and write_done's
    // messages still need it.
    const qsizetype count = qsizetype(shared_->table->documents.size());
    if (count == 0) {
        call(hooks_.warning, QStringLiteral("Warning"), QStringLiteral("No data to export"));
        call(hooks_.log, QStringLiteral("No data to export"), LogLevel::Warning);
        return end();
    }
    call(hooks_.log, QStringLiteral("Exporting %1 companies to Excel...").arg(count), LogLevel::Info);
    std::optional<QString> chosen;
    // Without a save_file_name hook nothing is chosen, and the export ends as if the user had
    // cancelled.
    if (hooks_.save_file_name) chosen = hooks_.save_file_name(record_export_file_name(now_), RECORD_EXPORT_FILTER);
    if (!chosen || chosen->isEmpty()) {
        call(hooks_.log, QStringLiteral("Export cancelled by user"), LogLevel::Warning);
        return end();
    }
    const QString path = with_default_extension(*chosen);
    // The worker takes the table: the records are freed there, not on this thread.
    write_xlsx_table_in_background(task_, path.toStdString(), std::move(shared_->table),
                                   [this, path, count](XlsxWriteOutcome outcome, const std::string& error) {
                                       write_done(outcome, path, count, error);
                                   });
}

// Failed returns through fail(), which calls end() itself; the other outcomes fall through to the
// single end() below.
void RecordExport::write_done(XlsxWriteOutcome outcome, const QString& path, qsizetype count, const std::string& error) {
    switch (outcome) {
    case XlsxWriteOutcome::Written:
        call(hooks_.log, QStringLiteral("Export successful: %1").arg(path), LogLevel::Success);
        call(hooks_.log, QStringLiteral("Total records exported: %1").arg(count), LogLevel::Success);
        call(hooks_.information, QStringLiteral("Success"),
             QStringLiteral("Exported %1 records to:\n%2").arg(count).arg(path));
        break;
    case XlsxWriteOutcome::Cancelled:
        call(hooks_.log, QStringLiteral("Export cancelled by user"), LogLevel::Warning);
        break;
    case XlsxWriteOutcome::Failed:
        return fail(QString::fromStdString(error));
    }
    end();
}

void RecordExport::fail(const QString& error) {
    call(hooks_.log, QStringLiteral("Export error: %1").arg(error), LogLevel::Error);
    call(hooks_.error, QStringLiteral("Error"), QStringLiteral("Export failed:\n%1").arg(error));
    console_line("[ERROR] Record export failed: " + error.toStdString());
    end();
}

// finished() is emitted last, after running_ is cleared, so a connected slot (deleteLater or a new
// start) finds the export idle.
void RecordExport::end() {
    shared_.reset();  // the records go now, not with the next export
    running_ = false;
    emit finished();
}

}  // namespace qx
