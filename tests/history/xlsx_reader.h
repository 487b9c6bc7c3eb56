#pragma once
// Reads back what the exports wrote: the first worksheet of an XLSX file, through `unzip -p` and
// Qt's XML reader. Handles both string layouts (inline strings and sharedStrings.xml).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::test {

struct XlsxCell {
    enum class Type { Text, Number, Boolean, Empty };
    Type type = Type::Empty;
    std::string text;     // Text: the string; Number: the stored number as written; Boolean: "0"/"1"
    std::string format;   // the cell's number format code ("General", "yyyy-mm-dd hh:mm:ss", ...)
    bool is_date() const;  // a number shown with a date format
    double number() const;
};

struct XlsxSheet {
    std::string name;                          // the first sheet's name
    std::vector<std::vector<XlsxCell>> rows;   // row by row, gaps filled with empty cells

    const XlsxCell& cell(std::size_t row, std::size_t column) const;
    std::vector<std::string> row_texts(std::size_t row) const;
    // Column index of a header in row 0; -1 when absent.
    int column_of(const std::string& header) const;
};

// Throws std::runtime_error when the file cannot be read.
XlsxSheet read_xlsx(const std::filesystem::path& path);

// Spreadsheet serial day number for a date and time.
double serial_of(int year, int month, int day, int hour, int minute, int second);

}  // namespace qx::test
