// The main window's "EXPORT TO EXCEL" against the real FerretDB fixture: only the operator's
// records, the log lines and boxes in order, the save dialog's proposal, the file read back.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/record_export.h"
#include "history_db.h"
#include "record_export_run.h"
#include "xlsx_reader.h"

namespace qx {
namespace {

using test::HistoryDatabase;
using test::read_xlsx;
using test::XlsxCell;

// Everything the export did, in order: "log LEVEL: text", "box TITLE: text", "dialog: name | filter".
struct Recorder {
    // The tests compare this whole vector, so both the order and the exact wording of every hook
    // call matter.
    std::vector<std::string> events;
    // Left empty, the dialog answers as if cancelled, and the export stops with "Export cancelled
    // by user".
    std::optional<QString> path;  // the dialog's answer

    // Every hook captures this, so the Recorder must outlive the export run it is handed to.
    RecordExportHooks hooks() {
        RecordExportHooks h;
        h.log = [this](const QString& m, LogLevel level) { add("log " + QString(level_name(level)) + ": " + m); };
        h.information = [this](const QString& t, const QString& x) { add("information " + t + ": " + x); };
        h.warning = [this](const QString& t, const QString& x) { add("warning " + t + ": " + x); };
        h.error = [this](const QString& t, const QString& x) { add("error " + t + ": " + x); };
        // Records the proposed file name and filter before answering, so the test can check what
        // the dialog was offered.
        h.save_file_name = [this](const QString& name, const QString& filter) {
            add("dialog: " + name + " | " + filter);
            return path;
        };
        return h;
    }
    void add(const QString& text) { events.push_back(text.toStdString()); }
};

// The proposed file name comes from this moment: 2024-01-31 14:25:01 becomes
// quarrix_export_20240131_142501.xlsx.
const QDateTime click_time(QDate(2024, 1, 31), QTime(14, 25, 1));

// Only another user's records exist. The warning box comes before its log line, and no dialog is
// opened.
TEST(RecordExport, NoRecordsWarnsWithoutADialog) {
    HistoryDatabase db;
    db.insert_numbered("someone-else", 1, 2);
    Recorder r;
    // ASSERT_TRUE only checks that the export ended within the timeout, not that it succeeded.
    ASSERT_TRUE(test::run_record_export(db.manager(), "u1", r.hooks(), click_time));
    EXPECT_EQ(r.events, (std::vector<std::string>{"warning Warning: No data to export", "log WARNING: No data to export"}));
}

TEST(RecordExport, CancellingWritesNothingAfterTheExportingLine) {
    HistoryDatabase db;
    db.insert_numbered("u1", 1, 3);
    Recorder r;
    ASSERT_TRUE(test::run_record_export(db.manager(), "u1", r.hooks(), click_time));
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "log INFO: Exporting 3 companies to Excel...",
                            "dialog: quarrix_export_20240131_142501.xlsx | Excel files (*.xlsx);;All files (*.*)",
                            "log WARNING: Export cancelled by user"}));
}

TEST(RecordExport, WritesOnlyTheOperatorsRecordsWithTurkishHeadersAndDateCells) {
    HistoryDatabase db;
    db.insert_numbered("u1", 1, 3);
    db.insert_numbered("u2", 10, 4, "Other");
    test::TempDir dir;
    const auto path = dir / "export.xlsx";
    // A file already stands at the chosen path; reading a valid workbook back shows it was
    // replaced.
    test::write_file(path, "an older file of that name");
    Recorder r;
    r.path = QString::fromStdString(path.string());
    ASSERT_TRUE(test::run_record_export(db.manager(), "u1", r.hooks(), click_time));
    const std::string shown = path.string();
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "log INFO: Exporting 3 companies to Excel...",
                            "dialog: quarrix_export_20240131_142501.xlsx | Excel files (*.xlsx);;All files (*.*)",
                            "log SUCCESS: Export successful: " + shown, "log SUCCESS: Total records exported: 3",
                            "information Success: Exported 3 records to:\n" + shown}));

    const auto sheet = read_xlsx(path);
    EXPECT_EQ(sheet.name, "Sheet1");
    // A header row plus u1's three records; none of u2's rows may appear.
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.row_texts(0),
              (std::vector<std::string>{"İl", "İlçe", "Firma Ünvanı", "Faaliyet Alanı", "Telefon", "Telefon 2",
                                        "Web Sitesi", "E-posta", "Adres", "Puan", "Yorum Sayısı", "Google Maps URL",
                                        "Kayıt Tarihi", "Güncelleme Tarihi", "user_id", "terminal_id"}));
    std::set<std::string> names;
    // The row order of the records is not assumed. Names are collected into a set, and the row
    // holding Firma 1 is searched for below.
    for (std::size_t row = 1; row < sheet.rows.size(); ++row) {
        names.insert(sheet.cell(row, 2).text);
        EXPECT_EQ(sheet.cell(row, 14).text, "u1");
        EXPECT_EQ(sheet.cell(row, 4).type, XlsxCell::Type::Text);
        // The phone column is stored as text, so a leading zero survives instead of being dropped
        // by number conversion.
        EXPECT_EQ(sheet.cell(row, 4).text.substr(0, 4), "0312");  // leading zero kept
        EXPECT_TRUE(sheet.cell(row, 12).is_date()) << sheet.cell(row, 12).format;
        EXPECT_TRUE(sheet.cell(row, 13).is_date());
    }
    EXPECT_EQ(names, (std::set<std::string>{"Firma 1", "Firma 2", "Firma 3"}));
    // Picks row 1 or 2 if either holds Firma 1, and otherwise falls back to row 3.
    const int row_of_first = sheet.cell(1, 2).text == "Firma 1" ? 1 : sheet.cell(2, 2).text == "Firma 1" ? 2 : 3;
    // The tolerance of 1e-6 days is about 0.09 seconds.
    EXPECT_NEAR(sheet.cell(row_of_first, 12).number(), test::serial_of(2024, 5, 1, 12, 1, 0), 1e-6);
    // Column 5 is Telefon 2. An empty text is written as a cell without a value.
    EXPECT_EQ(sheet.cell(row_of_first, 5).type, XlsxCell::Type::Empty);  // telefon_2 holds the empty text
}

// The folder does not exist, so the write fails after the dialog. Only the prefixes are checked,
// because the message text comes from the failing write.
TEST(RecordExport, WriteFailureLogsAndShowsTheError) {
    HistoryDatabase db;
    db.insert_numbered("u1", 1, 1);
    Recorder r;
    r.path = QStringLiteral("/nonexistent-folder/sub/export.xlsx");
    ASSERT_TRUE(test::run_record_export(db.manager(), "u1", r.hooks(), click_time));
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(r.events[2].rfind("log ERROR: Export error: ", 0), 0u) << r.events[2];
    EXPECT_EQ(r.events[3].rfind("error Error: Export failed:\n", 0), 0u) << r.events[3];
}

// A free port has no server behind it, and the 300 ms selection timeout keeps the failure quick.
// Only the error box is expected: no log line and no dialog.
TEST(RecordExport, ConnectionFailureShowsTheErrorBox) {
    HistoryDatabase db;
    auto settings = test::history_settings(db.server(), db.name());
    settings.port = std::to_string(test::free_port());
    settings.server_selection_timeout = std::chrono::milliseconds(300);
    MongoDBManager down(settings);
    Recorder r;
    // Anything printed to stdout during the failed connection is captured and discarded.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::run_record_export(down, "u1", r.hooks(), click_time));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.events, (std::vector<std::string>{"error Error: Could not connect to database"}));
}

}  // namespace
}  // namespace qx
