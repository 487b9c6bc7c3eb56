/*
 * Writes stored documents as one XLSX sheet. write_xlsx_table turns the chosen columns into
 * headers, then fills each row cell by cell from the document's field under each column's key.
 * write_xlsx_table_in_background does the same on a BackgroundTask worker, reading a table it
 * holds by shared pointer. The worker's result goes into a shared Status, which the finishing
 * callback reads to tell written, cancelled and failed apart.
 */
#include "history/xlsx_table.h"

#include <cmath>
#include <exception>

#include "store/listing_facts.h"

namespace qx {

namespace {

// Puts one value into its cell according to its kind; null and NaN leave the cell empty.
void write_value(XlsxRowWriter& row, std::size_t column, const HistoryValue& value) {
    switch (value.kind) {
    case ValueKind::Text:
    case ValueKind::ObjectId:
    case ValueKind::Other:
        row.text(column, value.text);
        break;
    case ValueKind::Date:
        if (value.number >= FIRST_PLAIN_SERIAL_MS) {
            row.date(column, spreadsheet_serial(value.number));
        } else {  // before 1900-03-01 no spreadsheet date is right: keep the reading as text
            row.text(column, format_stored_date(value.number));
        }
        break;
    case ValueKind::Int:
        row.number(column, static_cast<double>(value.number));
        break;
    case ValueKind::Double:
        if (std::isnan(value.real)) break;
        // Infinities have no number cell, so they become the text inf or -inf, by sign.
        if (std::isinf(value.real)) {
            row.text(column, value.real > 0 ? "inf" : "-inf");
        } else {
            row.number(column, value.real);
        }
        break;
    case ValueKind::Bool:
        // Any nonzero stored number reads as true.
        row.boolean(column, value.number != 0);
        break;
    case ValueKind::Null:
        break;
    }
}

}  // namespace

Status write_xlsx_table(const std::string& path, const std::vector<XlsxColumn>& columns,
                        const std::vector<const HistoryDocument*>& documents, const XlsxProgress& progress) {
    std::vector<std::string> headers;
    headers.reserve(columns.size());
    for (const XlsxColumn& column : columns) headers.push_back(column.header);
    // Called by write_xlsx with row index r. A field the document lacks leaves its cell empty.
    const auto fill = [&](std::size_t r, XlsxRowWriter& row) {
        const HistoryDocument& document = *documents[r];
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const HistoryValue* value = document.find(columns[c].key);
            if (!value) continue;
            // A fact column whose value is of kind Other holds JSON text. It is parsed without
            // throwing and written as fact_text renders it for the field's name; text that does
            // not parse is written unchanged.
            if (columns[c].fact && value->kind == ValueKind::Other) {
                const auto parsed = nlohmann::ordered_json::parse(value->text, nullptr, false);
                row.text(c, parsed.is_discarded() ? value->text : fact_text(field_name(columns[c].key), parsed));
            } else if (!columns[c].date_as_text) {
                write_value(row, c, *value);
            } else if (value->kind == ValueKind::Date) {
                row.text(c, format_stored_date(value->number));
            }
        }
    };
    return write_xlsx(path, headers, documents.size(), fill, progress);
}

bool write_xlsx_table_in_background(BackgroundTask& task, std::string path, std::shared_ptr<const XlsxTable> table,
                                    std::function<void(XlsxWriteOutcome, const std::string& error)> done) {
    // Starts as a failure, so the finishing callback reports Written only when the worker actually
    // stored a successful status.
    auto written = std::make_shared<Status>(fail("not written"));
    return task.run(
        [written, path = std::move(path), table = std::move(table)](TaskControl& control) {
            std::vector<const HistoryDocument*> rows;
            rows.reserve(table->documents.size());
            // Pointers into the table's own copies, which the captured shared_ptr keeps alive for
            // the whole write.
            for (const HistoryDocument& document : table->documents) rows.push_back(&document);
            try {
                *written = write_xlsx_table(path, table->columns, rows, [&control](std::size_t done, std::size_t total) {
                    control.report(qint64(done), qint64(total));
                    return !control.stopped();
                });
            } catch (const std::exception& e) {  // out of memory, mostly
                *written = fail(e.what());
            }
        },
        [&task, written, done = std::move(done)] {
            // A failed write after a stop request counts as Cancelled rather than Failed. The
            // error text is passed on in every case.
            const XlsxWriteOutcome outcome = written->ok()           ? XlsxWriteOutcome::Written
                                             : task.stop_requested() ? XlsxWriteOutcome::Cancelled
                                                                     : XlsxWriteOutcome::Failed;
            done(outcome, written->error());
        });
}

}  // namespace qx
