#pragma once
// The console harvest's files: all records in one Excel workbook or one CSV file.
//
// Both writers put the twelve columns in the order of OUTPUT_COLUMNS (not the record's own order),
// then a thirteenth that says where the e-mail came from (found on the site or made up, empty
// without an address), then the listing's facts (coordinates, ids, hours, status, social links;
// empty where unknown), under their Turkish headers, one row per record, every value as text. A file is written under a
// temporary name beside its target and renamed at the end, so a failed write never leaves a
// half-written file or destroys an older file of the same name.
#include <array>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/business_record.h"
#include "store/record_fields.h"

namespace qx {

struct OutputColumn {
    std::string_view key;     // record key
    std::string_view header;  // header text of the file
};

namespace detail {
constexpr std::array<OutputColumn, 20> harvest_file_columns() {
    std::array<OutputColumn, 20> columns{};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i] = {HARVEST_FILE_ORDER[i], find_record_field(HARVEST_FILE_ORDER[i])->harvest_file_header};
    }
    return columns;
}
}  // namespace detail

inline constexpr std::array<OutputColumn, 20> OUTPUT_COLUMNS = detail::harvest_file_columns();

// The values of one record in column order.
std::array<std::string, 20> output_row(const BusinessRecord& record);

// "google_maps_veriler_YYYYMMDD_HHMMSS" + extension (".xlsx", ".csv") for the local time `now`; a
// bare name, so the file lands in the working directory.
std::string default_output_filename(const std::string& extension, std::time_t now = std::time(nullptr));

// One CSV field, quoted as RFC 4180 asks: in double quotes (inner quotes doubled) when it holds a
// comma, a double quote, CR or LF; as it is otherwise. A field a spreadsheet would take for a
// formula (starting with "=", "@", a tab or CR, or with "+" or "-" unless it is all phone-number
// characters) gets a leading apostrophe first.
std::string csv_field(const std::string& value);

// Write `results` to `filename` (empty: the default name) and report it on `out` as
// "\n[OK] {count} kayıt '{filename}' dosyasına kaydedildi". Without records they write no file,
// report "[UYARI] Kaydedilecek veri bulunamadı!" and return an empty name; otherwise they return
// the name written. A failure to write throws std::runtime_error.
//
// Excel: one worksheet "Sheet1", header row then the records, every cell a text cell.
std::string save_to_excel(const std::vector<BusinessRecord>& results, const std::string& filename = {},
                          std::ostream& out = std::cout);
// CSV: UTF-8 beginning with a byte-order mark, comma-separated, CRLF line ends, header row first.
std::string save_to_csv(const std::vector<BusinessRecord>& results, const std::string& filename = {},
                        std::ostream& out = std::cout);

}  // namespace qx
