/*
 * Reads back the harvest's output files without using the code that wrote them. read_csv parses
 * the whole file byte by byte, read_xlsx pulls the workbook, shared strings and first worksheet
 * out of the zip through the unzip command and rebuilds a dense grid of cell text, and file_names
 * lists a directory in sorted order. Both readers clear `error` first, fill it on the first
 * problem and return what they had gathered by then. read_xlsx reads the shared strings before the
 * sheet because cells of type "s" index into them.
 */
#include "output_readers.h"

#include <QProcess>
#include <QXmlStreamReader>
#include <algorithm>
#include <fstream>
#include <map>

namespace qx::test {

Rows read_csv(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Rows rows;
    // Returns only the completed records, so a record or field cut short by the error is dropped.
    auto fail = [&](const std::string& why, std::size_t at) {
        if (error) *error = why + " at byte " + std::to_string(at);
        return rows;
    };
    if (error) error->clear();
    // rfind at position 0 is a prefix test; the three-byte mark is why parsing starts at byte 3. A
    // file that holds only the mark yields no rows and no error.
    if (text.rfind("\xEF\xBB\xBF", 0) != 0) return fail("no byte-order mark", 0);
    std::size_t i = 3;
    std::vector<std::string> row;
    std::string field;
    while (i < text.size()) {
        // A field counts as quoted only when the quote is its first byte; a quote anywhere later
        // in the field is rejected below.
        if (text[i] == '"') {
            // A quoted field: up to the closing quote; "" is one quote.
            ++i;
            for (;;) {
                if (i >= text.size()) return fail("unterminated quoted field", i);
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') return fail("quote inside an unquoted field", i);
                field += text[i++];
            }
        }
        // Each field must be followed by a comma or CRLF. For example, "a,\r\n" gives the row
        // {"a", ""}, while "a" at the end of the file with no CRLF is an error.
        if (i >= text.size()) return fail("last record without CRLF", i);
        if (text[i] == ',') {
            row.push_back(std::move(field));
            field.clear();
            ++i;
        } else if (text.compare(i, 2, "\r\n") == 0) {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            i += 2;
        } else {
            return fail("bare CR or LF outside quotes", i);
        }
    }
    return rows;
}

namespace {

// `unzip -p` writes the member to standard output. A missing member or a run longer than 30
// seconds gives false and a message with unzip's error text.
bool unzip_member(const std::filesystem::path& path, const std::string& member, QByteArray& out, std::string* error) {
    QProcess unzip;
    unzip.start("unzip", {"-p", QString::fromStdString(path.string()), QString::fromStdString(member)});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0) {
        if (error) *error = "unzip -p " + member + " failed: " + unzip.readAllStandardError().toStdString();
        return false;
    }
    out = unzip.readAllStandardOutput();
    return true;
}

// Turns the leading capital letters of a cell reference into a zero-based column. For "AB12": A=1,
// then 1*26+2=28, then 28-1=27. A reference with no letters gives -1.
int column_of(const QString& reference) {
    int column = 0;
    for (const QChar c : reference) {
        if (c < 'A' || c > 'Z') break;
        column = column * 26 + (c.unicode() - 'A' + 1);
    }
    return column - 1;
}

}  // namespace

XlsxContent read_xlsx(const std::filesystem::path& path, std::string* error) {
    XlsxContent content;
    if (error) error->clear();

    QByteArray workbook;
    if (!unzip_member(path, "xl/workbook.xml", workbook, error)) return content;
    for (QXmlStreamReader xml(workbook); !xml.atEnd();) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet"))
            content.sheet_names.push_back(xml.attributes().value("name").toString().toStdString());
    }

    // Shared strings exist only when the writer used them (not in constant-memory mode).
    std::vector<std::string> shared;
    QByteArray strings;
    std::string ignored;
    // The error goes to a throwaway string, so a workbook without shared strings is not a failure.
    if (unzip_member(path, "xl/sharedStrings.xml", strings, &ignored)) {
        QXmlStreamReader xml(strings);
        std::string current;
        bool in_item = false;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si")) {
                in_item = true;
                current.clear();
            } else if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("t") && in_item) {
                // Appends every text run inside one item, so rich-text strings come back whole.
                current += xml.readElementText().toStdString();
            } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("si")) {
                shared.push_back(current);
                in_item = false;
            }
        }
        if (xml.hasError() && error) *error = "sharedStrings.xml: " + xml.errorString().toStdString();
    }

    QByteArray sheet;
    if (!unzip_member(path, "xl/worksheets/sheet1.xml", sheet, error)) return content;
    std::map<int, std::map<int, std::string>> cells;
    QXmlStreamReader xml(sheet);
    int row = -1, column = -1;
    std::string type;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("row")) {
            row = xml.attributes().value("r").toInt() - 1;
        } else if (xml.name() == QLatin1String("c")) {
            column = column_of(xml.attributes().value("r").toString());
            type = xml.attributes().value("t").toString().toStdString();
            content.cell_types.insert(type);
            // Creates an empty entry, so a cell that has no value still widens the grid.
            cells[row][column];
        } else if (xml.name() == QLatin1String("v")) {
            const std::string value = xml.readElementText().toStdString();
            if (type == "s") {
                const std::size_t index = std::stoul(value);
                // An index past the table yields marker text in the cell instead of an error.
                cells[row][column] = index < shared.size() ? shared[index] : "<bad shared index>";
            } else {
                cells[row][column] = value;
            }
        } else if (xml.name() == QLatin1String("t") && type == "inlineStr") {
            cells[row][column] += xml.readElementText().toStdString();
        }
    }
    if (xml.hasError() && error) *error = "sheet1.xml: " + xml.errorString().toStdString();

    // Width comes from the highest column in any row, height from the highest row index, and gaps
    // are empty strings. For example, cells at (0,0) and (2,3) give 3 rows of 4.
    int width = 0;
    for (const auto& [r, columns] : cells) {
        if (!columns.empty()) width = std::max(width, columns.rbegin()->first + 1);
    }
    const int height = cells.empty() ? 0 : cells.rbegin()->first + 1;
    content.rows.assign(height, std::vector<std::string>(width));
    for (const auto& [r, columns] : cells) {
        for (const auto& [c, value] : columns) content.rows[r][c] = value;
    }
    return content;
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so sorting keeps comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qx::test
