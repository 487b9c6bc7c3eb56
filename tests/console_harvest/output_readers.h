#pragma once
// Independent readers for the files of the console harvest, so tests compare what a spreadsheet
// program would see with what was harvested.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace qx::test {

using Rows = std::vector<std::vector<std::string>>;

// A strict RFC 4180 reader: the file must begin with the UTF-8 byte-order mark and every record
// must end with CRLF. Sets `error` (and returns what it read so far) on anything else.
Rows read_csv(const std::filesystem::path& path, std::string* error);

struct XlsxContent {
    std::vector<std::string> sheet_names;  // from xl/workbook.xml, in order
    Rows rows;                             // first sheet, every row padded to its widest row
    std::set<std::string> cell_types;      // the t= attributes met ("" for a cell without one)
};

// Reads the first worksheet through `unzip -p`; handles shared strings and inline strings.
XlsxContent read_xlsx(const std::filesystem::path& path, std::string* error);

// Names of the files in `dir` (not recursive), sorted.
std::vector<std::string> file_names(const std::filesystem::path& dir);

}  // namespace qx::test
