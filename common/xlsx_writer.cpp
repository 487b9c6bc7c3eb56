/*
 * Writes a one-sheet workbook with libxlsxwriter in constant-memory mode. write_xlsx checks the
 * size, then write_workbook writes the bold header at row 0 and lets the caller's fill write data
 * row r at sheet row r + 1 through an XlsxRowWriter sharing one State. The finished file is
 * renamed over the target. State keeps only the first write error, so later cells still run but
 * the earliest failure is reported.
 */
#include "common/xlsx_writer.h"

#include <xlsxwriter.h>

#include <filesystem>

#include <QUuid>

namespace qx {

static_assert(LXW_VERSION_ID >= 100, "libxlsxwriter 1.0 or newer is needed");

namespace {

// A spreadsheet cell holds at most 32,767 characters, counted in UTF-16 units.
constexpr std::size_t max_cell_units = 32767;
// Progress is told this often: often enough for a progress bar, rarely enough to cost nothing.
constexpr std::size_t progress_every = 500;

// Byte length is compared first because every UTF-16 unit needs at least one UTF-8 byte. Longer
// text is walked by lead byte, a four-byte sequence costing two units (a surrogate pair) and
// others one. Example: 32,766 ASCII characters followed by a four-byte character reach 32,768
// units, so the cut falls before that character.
std::string_view fit_cell(std::string_view text) {
    if (text.size() <= max_cell_units) return text;
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;
        // A sequence running past the end of the text also stops the walk, so an incomplete last
        // sequence is left out.
        if (units + cost > max_cell_units || i + length > text.size()) break;
        units += cost;
        i += length;
    }
    return text.substr(0, i);
}

}  // namespace

struct XlsxRowWriter::State {
    lxw_worksheet* sheet = nullptr;
    lxw_format* date_format = nullptr;
    lxw_row_t row = 0;
    lxw_error first_error = LXW_NO_ERROR;
    std::string buffer;  // the writer takes NUL-terminated text

    void note(lxw_error result) {
        if (result != LXW_NO_ERROR && first_error == LXW_NO_ERROR) first_error = result;
    }
    void put_text(std::size_t column, std::string_view text, lxw_format* format) {
        if (text.empty()) return;
        buffer.assign(fit_cell(text));
        note(worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), buffer.c_str(), format));
    }
};

void XlsxRowWriter::text(std::size_t column, std::string_view value) { state_.put_text(column, value, nullptr); }

void XlsxRowWriter::number(std::size_t column, double value) {
    state_.note(worksheet_write_number(state_.sheet, state_.row, static_cast<lxw_col_t>(column), value, nullptr));
}

void XlsxRowWriter::date(std::size_t column, double serial) {
    state_.note(
        worksheet_write_number(state_.sheet, state_.row, static_cast<lxw_col_t>(column), serial, state_.date_format));
}

void XlsxRowWriter::boolean(std::size_t column, bool value) {
    state_.note(worksheet_write_boolean(state_.sheet, state_.row, static_cast<lxw_col_t>(column), value, nullptr));
}

// Milliseconds over a day's 86,400,000 plus the serial of the epoch: 0 gives 25569.0 and
// 43,200,000 gives 25569.5.
double spreadsheet_serial(std::int64_t ms) { return static_cast<double>(ms) / 86400000.0 + 25569.0; }

Status check_xlsx_table(std::size_t columns, std::size_t rows) {
    // One row is added for the header, which takes sheet row 0.
    if (rows + 1 > LXW_ROW_MAX) return fail("Too many rows for one worksheet: " + std::to_string(rows));
    if (columns > LXW_COL_MAX) return fail("Too many columns for one worksheet: " + std::to_string(columns));
    return {};
}

namespace {

Status write_workbook(const std::string& path, const std::string& shown_path, const std::vector<std::string>& headers,
                      std::size_t rows, const XlsxFillRow& fill, const XlsxProgress& progress) {
    lxw_workbook_options options{};
    // In constant-memory mode a row is flushed once a later row is started, which is why rows are
    // written strictly in order.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = nullptr;
    options.use_zip64 = LXW_FALSE;
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    if (!workbook) return fail("Could not create the workbook: " + shown_path);
    XlsxRowWriter::State state;
    state.sheet = workbook_add_worksheet(workbook, nullptr);  // the default name, "Sheet1"
    if (!state.sheet) {
        workbook_close(workbook);
        return fail("Could not add a worksheet");
    }
    lxw_format* header_format = workbook_add_format(workbook);
    format_set_bold(header_format);
    state.date_format = workbook_add_format(workbook);
    format_set_num_format(state.date_format, "yyyy-mm-dd hh:mm:ss");

    for (std::size_t c = 0; c < headers.size(); ++c) state.put_text(c, headers[c], header_format);
    XlsxRowWriter cells(state);
    bool cancelled = false;
    // The loop also stops at the first failed cell write, so fill is not called for the remaining
    // rows.
    for (std::size_t r = 0; r < rows && !cancelled && state.first_error == LXW_NO_ERROR; ++r) {
        state.row = static_cast<lxw_row_t>(r + 1);
        fill(r, cells);
        // Progress comes after rows 500, 1000 and so on, plus the final call below; for 1,000 rows
        // the report (1000, 1000) is therefore made twice.
        if (progress && (r + 1) % progress_every == 0) cancelled = !progress(r + 1, rows);
    }
    if (!cancelled && progress) cancelled = !progress(rows, rows);
    // The close runs even on cancel or error so the workbook is freed; the checks after it report,
    // in order, a cancel, then a cell error, then a close error.
    const lxw_error closed = workbook_close(workbook);  // frees the workbook in every case
    if (cancelled) return fail("Cancelled");
    if (state.first_error != LXW_NO_ERROR) return fail(lxw_strerror(state.first_error));
    if (closed != LXW_NO_ERROR) return fail(std::string(lxw_strerror(closed)) + ": " + shown_path);
    return {};
}

}  // namespace

Status write_xlsx(const std::string& path, const std::vector<std::string>& headers, std::size_t rows,
                  const XlsxFillRow& fill, const XlsxProgress& progress) {
    if (auto fits = check_xlsx_table(headers.size(), rows); !fits) return fits;
    // The writer takes a path, not a stream: a fresh name beside the target, renamed over it once whole.
    const std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    // Example: report.xlsx becomes report.xlsx.<uuid>.tmp in the same directory, so the final step
    // is a rename within that directory.
    temporary += "." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".tmp";
    std::error_code ec;
    if (auto written = write_workbook(temporary.string(), path, headers, rows, fill, progress); !written) {
        // Errors from removing the temporary file are ignored; the write's own failure is what is
        // returned.
        std::filesystem::remove(temporary, ec);
        return written;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return fail("Could not write " + path + ": " + ec.message());
    }
    return {};
}

}  // namespace qx
