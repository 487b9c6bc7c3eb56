/*
 * Builds the history export's columns and sheet from HistoryDocuments and names its file. Columns
 * come from fields_in_first_seen_order with `_id` dropped, headers come from the record-field
 * table when the name is known, and created_at and updated_at are flagged.
 * build_history_export_table checks the sheet size before copying any document; the background
 * variant does the same on a task's worker from copies made first, and write_history_export passes
 * the columns and documents to write_xlsx_table.
 */
#include "history/history_export.h"

#include <QFileInfo>

#include <exception>

#include "store/listing_facts.h"
#include "store/record_fields.h"

namespace qx {

std::string history_export_header(const std::string& field) {
    const RecordField* known = find_record_field(field);
    return known ? std::string(known->history_header) : field;
}

std::vector<FieldKey> fields_in_first_seen_order(const std::vector<const HistoryDocument*>& documents) {
    // Keys are small dense numbers: a flag per key beats a hash set over 100,000 documents.
    std::vector<bool> seen;
    std::vector<FieldKey> order;
    for (const HistoryDocument* document : documents) {
        for (const HistoryDocument::Field& field : document->fields()) {
            // The flags grow to key + 1 on demand, which stays small because keys are handed out
            // densely from 0.
            if (field.key >= seen.size()) seen.resize(field.key + 1);
            if (seen[field.key]) continue;
            seen[field.key] = true;
            order.push_back(field.key);
        }
    }
    return order;
}

std::vector<XlsxColumn> history_export_columns(const std::vector<const HistoryDocument*>& documents) {
    const FieldKey id = field_key("_id");
    const FieldKey created = field_key("created_at");
    const FieldKey updated = field_key("updated_at");
    std::vector<XlsxColumn> columns;
    for (const FieldKey key : fields_in_first_seen_order(documents)) {
        if (key == id) continue;
        // The third member is true only for created_at and updated_at; the fourth is is_fact_key
        // of the field's name.
        columns.push_back({key, history_export_header(field_name(key)), key == created || key == updated,
                           is_fact_key(field_name(key))});
    }
    return columns;
}

QString history_export_file_name(const QString& export_type, const QDateTime& now) {
    // For example, export_type "selected" gives quarrix_history_selected_ followed by the time as
    // yyyyMMdd_HHmmss and ".xlsx".
    return QStringLiteral("quarrix_history_%1_%2.xlsx").arg(export_type, now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString with_default_extension(const QString& path, const QString& extension) {
    // Only a missing suffix appends: "report" becomes "report.xlsx", while "report.csv" stays as
    // given.
    return QFileInfo(path).suffix().isEmpty() ? path + extension : path;
}

Result<HistoryExportTable> build_history_export_table(const std::vector<const HistoryDocument*>& documents) {
    std::vector<XlsxColumn> columns = history_export_columns(documents);
    // The size is checked before copying, so a sheet that does not fit fails without the cost of
    // the copies.
    if (auto fits = check_xlsx_table(columns.size(), documents.size()); !fits) return fail(fits.error());
    HistoryExportTable table{std::move(columns), {}};
    table.documents.reserve(documents.size());
    for (const HistoryDocument* document : documents) table.documents.push_back(*document);
    return table;
}

bool build_history_export_table_in_background(
    BackgroundTask& task, const std::vector<const HistoryDocument*>& documents,
    std::function<void(std::shared_ptr<const HistoryExportTable> table, const std::string& error)> done) {
    // While busy, nothing is copied and no task is started.
    if (task.busy()) return false;
    struct Shared {
        std::vector<HistoryDocument> documents;
        std::shared_ptr<const HistoryExportTable> table;
        std::string error;
    };
    auto shared = std::make_shared<Shared>();
    shared->documents.reserve(documents.size());
    // The copies are made on the caller's thread, so the worker never touches the caller's
    // documents; each copy shares its fields until one side changes them.
    for (const HistoryDocument* document : documents) shared->documents.push_back(*document);
    return task.run(
        [shared](TaskControl&) {
            try {
                std::vector<const HistoryDocument*> rows;
                rows.reserve(shared->documents.size());
                // These pointers stay valid because shared->documents is not resized while the
                // worker runs.
                for (const HistoryDocument& document : shared->documents) rows.push_back(&document);
                if (auto table = build_history_export_table(rows)) {
                    shared->table = std::make_shared<const HistoryExportTable>(*std::move(table));
                } else {
                    shared->error = table.error();
                }
            } catch (const std::exception& e) {  // out of memory, mostly
                shared->error = e.what();
            }
            // Dropping the copies here releases their share of the fields on the worker instead of
            // in `done`.
            shared->documents = {};  // freed here, not on the owner's thread
        },
        [shared, done = std::move(done)] { done(std::move(shared->table), shared->error); });
}

Status write_history_export(const std::string& path, const std::vector<const HistoryDocument*>& documents) {
    return write_xlsx_table(path, history_export_columns(documents), documents);
}

}  // namespace qx
