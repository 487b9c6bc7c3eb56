/*
 * Reads an .xlsx workbook back by piping its XML parts out of the zip archive through the external
 * unzip command and parsing each with QXmlStreamReader. read_xlsx makes four passes in a fixed
 * order: shared strings, the style-to-number-format table, the first sheet's name, then the cells
 * of sheet1.xml, which are placed into a grid by their references. Each cell keeps its raw text, a
 * type taken from its t attribute, and its style's format code, which is_date inspects. serial_of
 * builds the expected spreadsheet serial numbers that tests compare against number().
 */
#include "xlsx_reader.h"

#include <QProcess>
#include <QXmlStreamReader>

#include <cmath>
#include <stdexcept>

namespace qx::test {

namespace {

// unzip -p writes the member to stdout. A nonzero exit means the member or archive is unreadable:
// required parts throw, optional ones return an empty array, which the XML reader ends on at once.
// Not finishing within 60 s throws.
QByteArray unzip_member(const std::filesystem::path& path, const QString& member, bool required) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), QString::fromStdString(path.string()), member});
    if (!unzip.waitForFinished(60000)) throw std::runtime_error("unzip did not finish");
    if (unzip.exitCode() != 0) {
        if (required) throw std::runtime_error("cannot read " + member.toStdString() + " from " + path.string());
        return {};
    }
    return unzip.readAllStandardOutput();
}

// "AB12" -> column 27 (0-based), row 11 (0-based).
void parse_reference(const QString& ref, std::size_t& row, std::size_t& column) {
    // Letters count in base 26 with no zero digit: "AB12" gives A=1, then 1*26+2=28, so column 27;
    // "12" gives row 11.
    std::size_t col = 0;
    int i = 0;
    while (i < ref.size() && ref[i].isLetter()) {
        col = col * 26 + static_cast<std::size_t>(ref[i].toUpper().unicode() - 'A' + 1);
        ++i;
    }
    column = col - 1;
    row = static_cast<std::size_t>(ref.mid(i).toLongLong()) - 1;
}

// Text of an <si> or <is> element: every <t> inside (rich text runs included).
QString read_text_item(QXmlStreamReader& xml, const QString& end) {
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        // readElementText consumes through </t>, so every run's text is concatenated. The loop
        // stops at the caller's closing tag name.
        if (xml.isStartElement() && xml.name() == QLatin1String("t")) text += xml.readElementText();
        if (xml.isEndElement() && xml.name() == end) break;
    }
    return text;
}

// Only ids 0, 14 and 22 are named. The two date ids carry tokens is_date recognizes, and any other
// id gets a placeholder containing none of them.
std::string builtin_format(int id) {
    switch (id) {
    case 0: return "General";
    case 14: return "m/d/yyyy";
    case 22: return "m/d/yyyy h:mm";
    default: return "builtin:" + std::to_string(id);
    }
}

}  // namespace

// Only Number cells qualify. Any token in the format code marks a date: "yyyy-mm-dd" matches "yy",
// while "General" matches nothing.
bool XlsxCell::is_date() const {
    if (type != Type::Number) return false;
    for (const char* token : {"yy", "dd", "hh", "mm", "m/d"}) {
        if (format.find(token) != std::string::npos) return true;
    }
    return false;
}

// std::stod throws on empty or non-numeric text, such as an Empty cell.
double XlsxCell::number() const { return std::stod(text); }

const XlsxCell& XlsxSheet::cell(std::size_t row, std::size_t column) const {
    // Positions outside the grid read as a default-constructed cell instead of throwing.
    static const XlsxCell empty;
    if (row >= rows.size() || column >= rows[row].size()) return empty;
    return rows[row][column];
}

std::vector<std::string> XlsxSheet::row_texts(std::size_t row) const {
    std::vector<std::string> out;
    if (row >= rows.size()) return out;
    for (const XlsxCell& c : rows[row]) out.push_back(c.text);
    return out;
}

// Looks the header up in row 0. Returns -1 when the sheet is empty or no header matches.
int XlsxSheet::column_of(const std::string& header) const {
    if (rows.empty()) return -1;
    for (std::size_t c = 0; c < rows[0].size(); ++c) {
        if (rows[0][c].text == header) return static_cast<int>(c);
    }
    return -1;
}

XlsxSheet read_xlsx(const std::filesystem::path& path) {
    XlsxSheet sheet;

    // Shared strings (absent in constant-memory files).
    std::vector<QString> shared;
    {
        QXmlStreamReader xml(unzip_member(path, QStringLiteral("xl/sharedStrings.xml"), false));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("si")) shared.push_back(read_text_item(xml, "si"));
        }
    }
    // Number formats of the cell styles.
    std::vector<std::string> style_formats;
    {
        std::map<int, std::string> custom;
        // Custom numFmt entries must already be collected when cellXfs is reached in this single
        // pass. The flag ignores xf elements elsewhere, so a cell's s attribute indexes
        // style_formats directly.
        QXmlStreamReader xml(unzip_member(path, QStringLiteral("xl/styles.xml"), true));
        bool in_cell_xfs = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("numFmt")) {
                custom[xml.attributes().value("numFmtId").toInt()] =
                    xml.attributes().value("formatCode").toString().toStdString();
            }
            if (xml.isStartElement() && xml.name() == QLatin1String("cellXfs")) in_cell_xfs = true;
            if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) in_cell_xfs = false;
            if (in_cell_xfs && xml.isStartElement() && xml.name() == QLatin1String("xf")) {
                const int id = xml.attributes().value("numFmtId").toInt();
                style_formats.push_back(custom.count(id) ? custom[id] : builtin_format(id));
            }
        }
    }
    // The first sheet's name.
    {
        // Only the first sheet element is read; the cells below always come from sheet1.xml.
        QXmlStreamReader xml(unzip_member(path, QStringLiteral("xl/workbook.xml"), true));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("sheet")) {
                sheet.name = xml.attributes().value("name").toString().toStdString();
                break;
            }
        }
    }
    // Cells.
    QXmlStreamReader xml(unzip_member(path, QStringLiteral("xl/worksheets/sheet1.xml"), true));
    while (!xml.atEnd()) {
        xml.readNext();
        // Rows and cells are placed by their r reference, not by counting elements.
        if (!xml.isStartElement() || xml.name() != QLatin1String("c")) continue;
        std::size_t row = 0, column = 0;
        parse_reference(xml.attributes().value("r").toString(), row, column);
        const QString type = xml.attributes().value("t").toString();
        // A cell without an s attribute uses style 0.
        const int style = xml.attributes().hasAttribute("s") ? xml.attributes().value("s").toInt() : 0;
        XlsxCell cell;
        cell.format = style < static_cast<int>(style_formats.size()) ? style_formats[style] : "General";
        QString value;
        bool has_value = false;
        // This inner loop consumes through </c>, so the outer loop never sees the v or is
        // children.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("v")) {
                value = xml.readElementText();
                has_value = true;
            } else if (xml.isStartElement() && xml.name() == QLatin1String("is")) {
                value = read_text_item(xml, "is");
                has_value = true;
            } else if (xml.isEndElement() && xml.name() == QLatin1String("c")) {
                break;
            }
        }
        // A cell with neither v nor is, such as a styled blank, becomes Empty.
        if (!has_value) {
            cell.type = XlsxCell::Type::Empty;
        } else if (type == QLatin1String("s")) {
            cell.type = XlsxCell::Type::Text;
            // The value is an index into the shared strings; at() throws if it is out of range.
            cell.text = shared.at(static_cast<std::size_t>(value.toLongLong())).toStdString();
        } else if (type == QLatin1String("inlineStr") || type == QLatin1String("str")) {
            cell.type = XlsxCell::Type::Text;
            cell.text = value.toStdString();
        } else if (type == QLatin1String("b")) {
            cell.type = XlsxCell::Type::Boolean;
            cell.text = value.toStdString();
        } else {
            // No t attribute, or any unlisted one, is treated as a number.
            cell.type = XlsxCell::Type::Number;
            cell.text = value.toStdString();
        }
        // The grid grows only as far as cells appear, so rows can differ in length and gaps stay
        // default cells.
        if (sheet.rows.size() <= row) sheet.rows.resize(row + 1);
        if (sheet.rows[row].size() <= column) sheet.rows[row].resize(column + 1);
        sheet.rows[row][column] = cell;
    }
    return sheet;
}

// Counts days since 1970-01-01 with the civil-from-days arithmetic, then adds 25569, the
// 1900-system serial of that date. Example: 1970-01-01 12:00:00 gives 0 + 25569 + 0.5 = 25569.5.
double serial_of(int year, int month, int day, int hour, int minute, int second) {
    // days_from_civil
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = era * 146097 + static_cast<long>(doe) - 719468;
    return static_cast<double>(days) + 25569.0 + (hour * 3600 + minute * 60 + second) / 86400.0;
}

}  // namespace qx::test
