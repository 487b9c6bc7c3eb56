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

void call(const std::function<void(const QString&, const QString&)>& hook, const QString& a, const QString& b) {
    if (hook) hook(a, b);
}

}  // namespace

const QString RECORD_EXPORT_FILTER = QStringLiteral("Excel files (*.xlsx);;All files (*.*)");

QString record_export_file_name(const QDateTime& now) {
    return QStringLiteral("quarrix_export_%1.xlsx").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

std::vector<XlsxColumn> record_export_columns(const std::vector<const HistoryDocument*>& records) {
    std::unordered_set<FieldKey> present;
    std::vector<FieldKey> in_order;
    for (const HistoryDocument* record : records) {
        for (const HistoryDocument::Field& field : record->fields()) {
            if (present.insert(field.key).second) in_order.push_back(field.key);
        }
    }
    std::vector<XlsxColumn> columns;
    std::unordered_set<FieldKey> known;
    for (const RecordField& field : RECORD_FIELDS) {
        if (field.record_export_header.empty()) continue;  // listed under its own name, in order met
        const FieldKey key = field_key(field.key);
        known.insert(key);
        if (present.count(key)) columns.push_back({key, std::string(field.record_export_header), false});
    }
    const FieldKey id = field_key("_id");
    for (FieldKey key : in_order) {
        if (key != id && !known.count(key)) columns.push_back({key, field_name(key), false});
    }
    return columns;
}

bool write_record_export(const std::string& path, const std::vector<const HistoryDocument*>& records,
                         std::string* error) {
    return write_xlsx_table(path, record_export_columns(records), records, error);
}

void export_records_to_excel(Store& manager, const std::string& user_id, const RecordExportHooks& hooks,
                             const QDateTime& now) {
    const auto fail = [&](const QString& error) {
        call(hooks.log, QStringLiteral("Export error: %1").arg(error), QStringLiteral("ERROR"));
        call(hooks.error, QStringLiteral("Error"), QStringLiteral("Export failed:\n%1").arg(error));
        console_line("[ERROR] Record export failed: " + error.toStdString());
    };
    try {
        std::string error;
        bool connected = false;
        auto records = read_operator_records(manager, user_id, &error, &connected);
        if (!connected) {
            call(hooks.error, QStringLiteral("Error"), QStringLiteral("Could not connect to database"));
            return;
        }
        if (!records) {
            fail(QString::fromStdString(error));
            return;
        }
        if (records->empty()) {
            call(hooks.warning, QStringLiteral("Warning"), QStringLiteral("No data to export"));
            call(hooks.log, QStringLiteral("No data to export"), QStringLiteral("WARNING"));
            return;
        }
        const qsizetype count = qsizetype(records->size());
        call(hooks.log, QStringLiteral("Exporting %1 companies to Excel...").arg(count), QStringLiteral("INFO"));
        std::vector<const HistoryDocument*> rows;
        rows.reserve(records->size());
        for (const HistoryDocument& record : *records) rows.push_back(&record);

        std::optional<QString> chosen;
        if (hooks.save_file_name) chosen = hooks.save_file_name(record_export_file_name(now), RECORD_EXPORT_FILTER);
        if (!chosen || chosen->isEmpty()) {
            call(hooks.log, QStringLiteral("Export cancelled by user"), QStringLiteral("WARNING"));
            return;
        }
        const QString path = with_default_extension(*chosen);
        if (!write_record_export(path.toStdString(), rows, &error)) {
            fail(QString::fromStdString(error));
            return;
        }
        call(hooks.log, QStringLiteral("Export successful: %1").arg(path), QStringLiteral("SUCCESS"));
        call(hooks.log, QStringLiteral("Total records exported: %1").arg(count), QStringLiteral("SUCCESS"));
        call(hooks.information, QStringLiteral("Success"), QStringLiteral("Exported %1 records to:\n%2").arg(count).arg(path));
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

}  // namespace qx
