#include "history/xlsx_table.h"

#include <xlsxwriter.h>

#include <cmath>
#include <filesystem>

#include <QUuid>

namespace qx {

namespace {

static_assert(LXW_VERSION_ID >= 100, "libxlsxwriter 1.0 or newer is needed");

// A spreadsheet cell holds at most 32,767 characters (UTF-16 units); a longer text is cut at a
// character boundary instead of being refused by the writer (which would leave the cell empty).
constexpr std::size_t max_cell_units = 32767;

std::string fit_cell(const std::string& text) {
    if (text.size() <= max_cell_units) return text;
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;
        if (units + cost > max_cell_units || i + length > text.size()) break;
        units += cost;
        i += length;
    }
    return text.substr(0, i);
}

// Excel's first valid serial day that is not distorted by its 1900 leap-year bug: 1900-03-01.
constexpr std::int64_t first_plain_serial_ms = -2203891200000LL;

bool write_workbook(const std::string& path, const std::vector<XlsxColumn>& columns,
                    const std::vector<const HistoryDocument*>& documents, std::string* error);

}  // namespace

double spreadsheet_serial(std::int64_t ms) {
    return static_cast<double>(ms) / 86400000.0 + 25569.0;
}

bool check_xlsx_table(std::size_t columns, std::size_t rows, std::string* error) {
    if (rows + 1 > LXW_ROW_MAX) {
        if (error) *error = "Too many rows for one worksheet: " + std::to_string(rows);
        return false;
    }
    if (columns > LXW_COL_MAX) {
        if (error) *error = "Too many columns for one worksheet: " + std::to_string(columns);
        return false;
    }
    return true;
}

bool write_xlsx_table(const std::string& path, const std::vector<XlsxColumn>& columns,
                      const std::vector<const HistoryDocument*>& documents, std::string* error) {
    if (!check_xlsx_table(columns.size(), documents.size(), error)) return false;
    // The writer takes a path, not a stream: a fresh name beside the target, renamed over it once whole.
    const std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    temporary += "." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".tmp";
    std::error_code ec;
    if (!write_workbook(temporary.string(), columns, documents, error)) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        if (error) *error = "Could not write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

namespace {

bool write_workbook(const std::string& path, const std::vector<XlsxColumn>& columns,
                    const std::vector<const HistoryDocument*>& documents, std::string* error) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = nullptr;
    options.use_zip64 = LXW_FALSE;
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    if (!workbook) {
        if (error) *error = "Could not create the workbook: " + path;
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);  // the default name, "Sheet1"
    lxw_format* header_format = workbook_add_format(workbook);
    format_set_bold(header_format);
    lxw_format* date_format = workbook_add_format(workbook);
    format_set_num_format(date_format, "yyyy-mm-dd hh:mm:ss");

    lxw_error first_error = LXW_NO_ERROR;
    const auto note = [&](lxw_error result) {
        if (result != LXW_NO_ERROR && first_error == LXW_NO_ERROR) first_error = result;
    };
    if (!sheet) {
        workbook_close(workbook);
        if (error) *error = "Could not add a worksheet";
        return false;
    }

    for (std::size_t c = 0; c < columns.size(); ++c) {
        note(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), fit_cell(columns[c].header).c_str(),
                                    header_format));
    }
    std::string buffer;
    for (std::size_t r = 0; r < documents.size(); ++r) {
        const lxw_row_t row = static_cast<lxw_row_t>(r + 1);
        const HistoryDocument& document = *documents[r];
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const lxw_col_t col = static_cast<lxw_col_t>(c);
            const HistoryValue* value = document.find(columns[c].key);
            if (!value) continue;
            if (columns[c].date_as_text) {
                if (value->kind == ValueKind::Date) {
                    note(worksheet_write_string(sheet, row, col, format_stored_date(value->number).c_str(), nullptr));
                }
                continue;
            }
            switch (value->kind) {
            case ValueKind::Text:
            case ValueKind::ObjectId:
            case ValueKind::Other:
                if (value->text.empty()) break;
                if (value->text.size() > max_cell_units) {
                    buffer = fit_cell(value->text);
                    note(worksheet_write_string(sheet, row, col, buffer.c_str(), nullptr));
                } else {
                    note(worksheet_write_string(sheet, row, col, value->text.c_str(), nullptr));
                }
                break;
            case ValueKind::Date:
                if (value->number >= first_plain_serial_ms) {
                    note(worksheet_write_number(sheet, row, col, spreadsheet_serial(value->number), date_format));
                } else {  // before 1900-03-01 no spreadsheet date is right: keep the reading as text
                    note(worksheet_write_string(sheet, row, col, format_stored_date(value->number).c_str(), nullptr));
                }
                break;
            case ValueKind::Int:
                note(worksheet_write_number(sheet, row, col, static_cast<double>(value->number), nullptr));
                break;
            case ValueKind::Double:
                if (std::isnan(value->real)) break;
                if (std::isinf(value->real)) {
                    note(worksheet_write_string(sheet, row, col, value->real > 0 ? "inf" : "-inf", nullptr));
                } else {
                    note(worksheet_write_number(sheet, row, col, value->real, nullptr));
                }
                break;
            case ValueKind::Bool:
                note(worksheet_write_boolean(sheet, row, col, value->number != 0, nullptr));
                break;
            case ValueKind::Null:
                break;
            }
        }
    }
    const lxw_error closed = workbook_close(workbook);
    if (first_error != LXW_NO_ERROR) {
        if (error) *error = lxw_strerror(first_error);
        return false;
    }
    if (closed != LXW_NO_ERROR) {
        if (error) *error = std::string(lxw_strerror(closed)) + ": " + path;
        return false;
    }
    return true;
}

}  // namespace

}  // namespace qx
