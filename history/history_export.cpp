#include "history/history_export.h"

#include <QFileInfo>

#include <unordered_set>

#include "store/record_fields.h"

namespace qx {

std::string history_export_header(const std::string& field) {
    const RecordField* known = find_record_field(field);
    return known ? std::string(known->history_header) : field;
}

std::vector<XlsxColumn> history_export_columns(const std::vector<const HistoryDocument*>& documents) {
    const FieldKey id = field_key("_id");
    const FieldKey created = field_key("created_at");
    const FieldKey updated = field_key("updated_at");
    std::vector<XlsxColumn> columns;
    std::unordered_set<FieldKey> seen;
    for (const HistoryDocument* document : documents) {
        for (const HistoryDocument::Field& field : document->fields()) {
            if (field.key == id || !seen.insert(field.key).second) continue;
            columns.push_back({field.key, history_export_header(field_name(field.key)),
                               field.key == created || field.key == updated});
        }
    }
    return columns;
}

QString history_export_file_name(const QString& export_type, const QDateTime& now) {
    return QStringLiteral("quarrix_history_%1_%2.xlsx").arg(export_type, now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString with_default_extension(const QString& path, const QString& extension) {
    return QFileInfo(path).suffix().isEmpty() ? path + extension : path;
}

std::optional<HistoryExportTable> build_history_export_table(const std::vector<const HistoryDocument*>& documents,
                                                             std::string* error) {
    std::vector<XlsxColumn> columns = history_export_columns(documents);
    if (!check_xlsx_table(columns.size(), documents.size(), error)) return std::nullopt;
    HistoryExportTable table{std::move(columns), {}};
    table.documents.reserve(documents.size());
    for (const HistoryDocument* document : documents) table.documents.push_back(*document);
    return table;
}

bool write_history_export(const std::string& path, const std::vector<const HistoryDocument*>& documents,
                          std::string* error) {
    const std::vector<XlsxColumn> columns = history_export_columns(documents);
    return write_xlsx_table(path, columns, documents, error);
}

}  // namespace qx
