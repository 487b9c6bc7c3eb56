// Both spreadsheet exports, written and read back from the file: headers, column order, text cells
// that keep leading zeros, a field only a later document has, dates as text or as date cells.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QThread>
#include <QTime>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/record_export.h"
#include "history/history_export.h"
#include "history_fixtures.h"
#include "support/test_env.h"
#include "xlsx_reader.h"

namespace qx {
namespace {

using test::read_xlsx;
using test::stored_document;
using test::XlsxCell;

// The pointers refer into docs and stay valid only while docs is neither resized nor destroyed.
std::vector<const HistoryDocument*> pointers(const std::vector<HistoryDocument>& docs) {
    std::vector<const HistoryDocument*> out;
    for (const auto& d : docs) out.push_back(&d);
    return out;
}

// The expected names show the given time written as yyyyMMdd_HHmmss with zero padding.
// with_default_extension adds ".xlsx" only when the path lacks it.
TEST(HistoryExport, FileNamesCarryTypeAndLocalTime) {
    const QDateTime at(QDate(2025, 3, 1), QTime(9, 7, 5));
    EXPECT_EQ(history_export_file_name("all", at), "quarrix_history_all_20250301_090705.xlsx");
    EXPECT_EQ(history_export_file_name("selected", at), "quarrix_history_selected_20250301_090705.xlsx");
    EXPECT_EQ(record_export_file_name(QDateTime(QDate(2024, 1, 31), QTime(14, 25, 1))),
              "quarrix_export_20240131_142501.xlsx");
    EXPECT_EQ(with_default_extension("/tmp/out"), "/tmp/out.xlsx");
    EXPECT_EQ(with_default_extension("/tmp/out.xlsx"), "/tmp/out.xlsx");
}

// Checks that the specified columns come first in a fixed order, that a field unknown to that list
// is appended in the order first seen, and that phones stay as text.
TEST(HistoryExport, WritesHeadersInFirstSeenOrderTextPhonesAndDateTexts) {
    test::TempDir dir;
    std::vector<HistoryDocument> docs;
    docs.push_back(stored_document(1, "u1", "Ankara Büfe", "05321234567"));
    docs.push_back(stored_document(2, "u1", "Çiçek Pastanesi", "00905551112233"));
    docs.push_back(stored_document(3, "u1", "Deniz Balık", "02324440000"));
    docs[2].set("ulke", HistoryValue::make_text("Türkiye"));  // only the third document has it
    docs[1].remove(field_key("telefon_2"));                    // a missing field: empty cell
    docs[1].set("updated_at", HistoryValue::make_text("not a date"));

    const auto path = dir / "history.xlsx";
    const auto written = write_history_export(path.string(), pointers(docs));
    ASSERT_TRUE(written) << written.error();
    const auto sheet = read_xlsx(path);
    EXPECT_EQ(sheet.name, "Sheet1");
    // One header row plus one row for each of the three documents.
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.row_texts(0),
              (std::vector<std::string>{"Province", "District", "Company Name", "Sector", "Phone", "Phone 2", "Website",
                                        "Email", "Address", "Rating", "Review Count", "Google Maps URL", "Created At",
                                        "Updated At", "User ID", "Terminal ID", "ulke"}));
    const int phone = sheet.column_of("Phone");
    // A Text cell rather than a Number cell is what keeps the leading zero of 05321234567 and the
    // double zero of 00905551112233.
    EXPECT_EQ(sheet.cell(1, phone).type, XlsxCell::Type::Text);
    EXPECT_EQ(sheet.cell(1, phone).text, "05321234567");
    EXPECT_EQ(sheet.cell(2, phone).text, "00905551112233");
    EXPECT_EQ(sheet.cell(1, sheet.column_of("Company Name")).text, "Ankara Büfe");
    // Rating is expected as text with a decimal comma, not as a number cell.
    EXPECT_EQ(sheet.cell(1, sheet.column_of("Rating")).text, "4,5");
    EXPECT_EQ(sheet.cell(1, sheet.column_of("Review Count")).type, XlsxCell::Type::Text);
    // Dates as text; a value there that is not a date gives an empty cell.
    const int created = sheet.column_of("Created At");
    EXPECT_EQ(sheet.cell(1, created).type, XlsxCell::Type::Text);
    // The expectations tie stored document i to 2024-05-01 12:0i:00, so document 1 gives 12:01:00
    // and document 3 gives 12:03:00.
    EXPECT_EQ(sheet.cell(1, created).text, "2024-05-01 12:01:00");
    EXPECT_EQ(sheet.cell(3, created).text, "2024-05-01 12:03:00");
    EXPECT_EQ(sheet.cell(2, sheet.column_of("Updated At")).type, XlsxCell::Type::Empty);
    EXPECT_EQ(sheet.cell(2, sheet.column_of("Phone 2")).type, XlsxCell::Type::Empty);
    const int ulke = sheet.column_of("ulke");
    EXPECT_EQ(sheet.cell(1, ulke).type, XlsxCell::Type::Empty);
    EXPECT_EQ(sheet.cell(3, ulke).text, "Türkiye");
    // column_of returns -1 for a missing header, which shows that _id is not exported.
    EXPECT_EQ(sheet.column_of("_id"), -1);
}

// Where the e-mail came from is a column of its own after the specified ones, whether or not the
// first document (stored before it was kept) has it; its fixed values are written as stored.
TEST(HistoryExport, TheEmailsOriginIsAColumnAfterTheSpecifiedOnes) {
    test::TempDir dir;
    std::vector<HistoryDocument> docs;
    docs.push_back(stored_document(1, "u1", "Eski Kayıt", "05321234567"));
    docs.push_back(stored_document(2, "u1", "Bulunan", "05321234568"));
    docs.push_back(stored_document(3, "u1", "Üretilen", "05321234569"));
    // Document 1 keeps no email_kaynagi, yet the column must still exist and its cell must be
    // empty.
    docs[1].set("email_kaynagi", HistoryValue::make_text("sitede_bulundu"));
    docs[2].set("email_kaynagi", HistoryValue::make_text("uretildi"));
    const auto path = dir / "origin.xlsx";
    const auto written = write_history_export(path.string(), pointers(docs));
    ASSERT_TRUE(written) << written.error();
    const auto sheet = read_xlsx(path);
    const auto headers = sheet.row_texts(0);
    ASSERT_FALSE(headers.empty());
    // Email Origin is last here and directly follows Terminal ID, although it first appears in the
    // second document.
    EXPECT_EQ(headers.back(), "Email Origin");
    EXPECT_EQ(headers[headers.size() - 2], "Terminal ID");
    const int origin = sheet.column_of("Email Origin");
    EXPECT_EQ(sheet.cell(1, origin).type, XlsxCell::Type::Empty);
    EXPECT_EQ(sheet.cell(2, origin).text, "sitede_bulundu");
    EXPECT_EQ(sheet.cell(3, origin).text, "uretildi");
}

// The listing's facts come after the e-mail's origin under English headers: coordinates as
// numbers, hours and social links as the joined text the table shows.
TEST(HistoryExport, TheListingsFactsAreColumnsWithListsAsJoinedText) {
    test::TempDir dir;
    std::vector<HistoryDocument> docs;
    docs.push_back(stored_document(1, "u1", "Eski Kayıt", "05321234567"));
    docs.push_back(stored_document(2, "u1", "Kafe", "05321234568"));
    docs[1].set("email_kaynagi", HistoryValue::make_text("sitede_bulundu"));
    // Coordinates are stored as doubles and are expected back as Number cells with the same value.
    docs[1].set("enlem", HistoryValue::make_double(41.0082376));
    docs[1].set("boylam", HistoryValue::make_double(28.9783589));
    docs[1].set("yer_kimligi", HistoryValue::make_text("0x14ca:0x2f0c"));
    docs[1].set("yer_kodu", HistoryValue::make_text("ChIJabc"));
    // make_other carries a JSON array as text. The export is expected to join Opening Hours items
    // with "; " and Social Media links with a single space.
    docs[1].set("calisma_saatleri", HistoryValue::make_other(R"(["Pazartesi: 09:00–18:00","Pazar: Kapalı"])"));
    docs[1].set("durum", HistoryValue::make_text("gecici_kapali"));
    docs[1].set("sosyal_medya", HistoryValue::make_other(R"(["https://instagram.com/kafe","https://x.com/kafe"])"));
    const auto path = dir / "facts.xlsx";
    const auto written = write_history_export(path.string(), pointers(docs));
    ASSERT_TRUE(written) << written.error();
    const auto sheet = read_xlsx(path);
    const auto headers = sheet.row_texts(0);
    ASSERT_GE(headers.size(), 8u);
    // Only the last eight headers are compared, in order, so the columns before them do not affect
    // this check.
    EXPECT_EQ(std::vector<std::string>(headers.end() - 8, headers.end()),
              (std::vector<std::string>{"Email Origin", "Latitude", "Longitude", "Feature ID", "Place ID", "Opening Hours",
                                        "Status", "Social Media"}));
    EXPECT_EQ(sheet.cell(2, sheet.column_of("Latitude")).type, XlsxCell::Type::Number);
    EXPECT_DOUBLE_EQ(sheet.cell(2, sheet.column_of("Latitude")).number(), 41.0082376);
    EXPECT_EQ(sheet.cell(2, sheet.column_of("Opening Hours")).text, "Pazartesi: 09:00–18:00; Pazar: Kapalı");
    EXPECT_EQ(sheet.cell(2, sheet.column_of("Social Media")).text, "https://instagram.com/kafe https://x.com/kafe");
    EXPECT_EQ(sheet.cell(2, sheet.column_of("Status")).text, "gecici_kapali");
    // Document 1 has none of the listing fields, which gives empty cells in its row.
    EXPECT_EQ(sheet.cell(1, sheet.column_of("Opening Hours")).type, XlsxCell::Type::Empty);
}

// A document without the stored-document shape: a string _id, a field shown as Company Name, and
// numbers, a bool, a null and an oversized string.
TEST(HistoryExport, KeepsOtherFieldNamesAndValueTypes) {
    test::TempDir dir;
    std::vector<HistoryDocument> docs;
    docs.push_back(test::from_extended_json(
        R"({"_id": "custom-id", "isim": "A", "sayi": 7, "oran": 2.5, "aktif": false, "bos": null,
            "notlar": ")" + std::string(40000, 'x') + R"("})"));
    const auto path = dir / "types.xlsx";
    ASSERT_TRUE(write_history_export(path.string(), pointers(docs)));
    const auto sheet = read_xlsx(path);
    // Specified columns appear only when a document has the field. Here only Company Name appears,
    // followed by the other fields in document order, and the string _id is not exported.
    EXPECT_EQ(sheet.row_texts(0), (std::vector<std::string>{"Company Name", "sayi", "oran", "aktif", "bos", "notlar"}));
    // Column indexes follow the header row: 1 is sayi, 2 is oran, 3 is aktif, 4 is bos and 5 is
    // notlar.
    EXPECT_EQ(sheet.cell(1, 1).type, XlsxCell::Type::Number);
    EXPECT_EQ(sheet.cell(1, 1).number(), 7);
    EXPECT_EQ(sheet.cell(1, 2).number(), 2.5);
    EXPECT_EQ(sheet.cell(1, 3).type, XlsxCell::Type::Boolean);
    // A null value becomes an empty cell.
    EXPECT_EQ(sheet.cell(1, 4).type, XlsxCell::Type::Empty);
    // Longer than a cell can hold: cut to the limit rather than lost.
    EXPECT_EQ(sheet.cell(1, 5).text.size(), 32767u);
}

// A path under a missing directory must come back as a failed result carrying a message.
TEST(HistoryExport, WriteFailureIsReported) {
    std::vector<HistoryDocument> docs;
    docs.push_back(stored_document(1, "u1", "A", "1"));
    const auto written = write_history_export("/nonexistent-dir/x/history.xlsx", pointers(docs));
    EXPECT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
}

// A write that fails part-way (here: the file size limit) leaves the chosen path as it was, and
// nothing beside it.
TEST(HistoryExport, FailedWriteLeavesThePreviousFileWhole) {
    test::TempDir dir;
    const auto path = dir / "history.xlsx";
    test::write_file(path, "previous");
    std::vector<HistoryDocument> docs;
    docs.push_back(stored_document(1, "u1", "A", "1"));

    // The current limit and SIGXFSZ handler are saved so both can be restored right after the
    // write, before any expectation can stop the test.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    rlimit small = saved;
    // RLIMIT_FSIZE applies to the whole process, so it is lowered only around this one write.
    small.rlim_cur = 2048;  // less than any workbook
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = write_history_export(path.string(), pointers(docs));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    // The old content is unchanged, and the directory holds exactly one entry, so no partial or
    // temporary file was left beside it.
    EXPECT_EQ(test::read_file(path), "previous");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// The writer tells rows written of the total as it goes; answering "stop" ends the writing, and
// the chosen path keeps what it held, with nothing left beside it.
TEST(BackgroundWrite, ProgressCountsRowsAndAStopLeavesThePreviousFile) {
    test::TempDir dir;
    std::vector<HistoryDocument> docs;
    // With 1,200 rows, progress is expected at 500 and 1,000 and once more at the end with 1,200.
    for (int i = 0; i < 1200; ++i) docs.push_back(stored_document(i, "u1", "Firma", "0312"));
    // The columns are computed once and passed to both writes below, so both tables have the same
    // layout.
    const auto columns = history_export_columns(pointers(docs));

    std::vector<std::pair<std::size_t, std::size_t>> seen;
    const auto path = dir / "counted.xlsx";
    ASSERT_TRUE(write_xlsx_table(path.string(), columns, pointers(docs), [&](std::size_t done, std::size_t total) {
        seen.emplace_back(done, total);
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{500, 1200}, {1000, 1200}, {1200, 1200}}));
    // 1,200 data rows plus the header row.
    EXPECT_EQ(read_xlsx(path).rows.size(), 1201u);

    const auto stopped = dir / "stopped.xlsx";
    test::write_file(stopped, "previous");
    const auto written = write_xlsx_table(stopped.string(), columns, pointers(docs),
                                          [](std::size_t, std::size_t) { return false; });
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error(), "Cancelled");
    EXPECT_EQ(test::read_file(stopped), "previous");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    // The two entries are counted.xlsx from the first write and stopped.xlsx with its old content,
    // with no temporary file left over.
    EXPECT_EQ(files, 2u);
}

// The worker's end comes back on the owner's thread; destroying the task while its work runs asks
// the work to stop and waits for it, and the `done` of a destroyed task never runs.
TEST(BackgroundWrite, TheTaskJoinsItsWorkAndItsEndComesBackOnTheOwnersThread) {
    test::TempDir dir;
    std::vector<HistoryDocument> docs;
    for (int i = 0; i < 20; ++i) docs.push_back(stored_document(i, "u1", "Firma " + std::to_string(i), "0312"));
    // The table is built before docs is cleared. The check on row 20 below passes only if the
    // table holds its own copies.
    auto table = build_history_export_table(pointers(docs));
    ASSERT_TRUE(table);
    docs.clear();  // the table holds its own copy

    BackgroundTask task;
    std::optional<XlsxWriteOutcome> outcome;
    Qt::HANDLE done_on = nullptr;
    const auto path = dir / "copy.xlsx";
    // Shared ownership of the const table lets the worker thread keep it alive regardless of this
    // scope's locals.
    ASSERT_TRUE(write_xlsx_table_in_background(task, path.string(), std::make_shared<const XlsxTable>(std::move(*table)),
                                               [&](XlsxWriteOutcome o, const std::string&) {
                                                   outcome = o;
                                                   done_on = QThread::currentThreadId();
                                               }));
    // Right after the write starts, the task reports that it is busy.
    EXPECT_TRUE(task.busy());
    EXPECT_FALSE(task.run([](TaskControl&) {}, [] {}));  // one work at a time
    QElapsedTimer clock;
    clock.start();
    while (!outcome && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(outcome, XlsxWriteOutcome::Written);
    // The same thread id as the test shows that done ran on the owner's thread, not on the worker.
    EXPECT_EQ(done_on, QThread::currentThreadId());
    // Row 20 is the last document (i = 19), and column 2 is Company Name, after Province and
    // District.
    EXPECT_EQ(read_xlsx(path).cell(20, 2).text, "Firma 19");

    std::atomic<bool> saw_stop{false};
    bool done_called = false;
    {
        // doomed is destroyed at the closing brace while its work still loops, so its destructor
        // must signal stop and then wait.
        BackgroundTask doomed;
        ASSERT_TRUE(doomed.run(
            [&](TaskControl& control) {
                while (!control.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow goodbye is still waited for
                saw_stop = true;
            },
            [&] { done_called = true; }));
    }
    // saw_stop is read right after the destructor returns, so true means the destructor waited
    // through the 50 ms sleep.
    EXPECT_TRUE(saw_stop);
    // Pumping events gives a queued done a chance to run, and it must not.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done_called);
}

// The record export is expected to put known fields first under Turkish headers, then other fields
// in first-seen order, with dates as real date cells.
TEST(RecordExport, KnownFieldsFirstUnderTurkishHeadersThenOthersAndDateCells) {
    test::TempDir dir;
    std::vector<HistoryDocument> docs;
    for (int i = 1; i <= 3; ++i) {
        HistoryDocument d = stored_document(i, "u1", "Firma " + std::to_string(i), "0312000000" + std::to_string(i));
        d.remove(field_key("_id"));         // the export reads without `_id`
        d.remove(field_key("telefon_2"));   // no record has it: no "Telefon 2" column
        docs.push_back(std::move(d));
    }
    // A record whose fields come in another order, with an extra field only it has.
    HistoryDocument odd = test::from_extended_json(
        R"({"kaynak": "import", "telefon": "05550000000", "il": "İzmir", "created_at": {"$date": "2024-01-31T14:25:01Z"}})");
    // The odd record is inserted second, so it is row 2 of the sheet and its extra field is first
    // seen there.
    docs.insert(docs.begin() + 1, std::move(odd));

    const auto path = dir / "records.xlsx";
    const auto written = write_record_export(path.string(), pointers(docs));
    ASSERT_TRUE(written) << written.error();
    const auto sheet = read_xlsx(path);
    EXPECT_EQ(sheet.name, "Sheet1");
    // Header row plus four records.
    ASSERT_EQ(sheet.rows.size(), 5u);
    EXPECT_EQ(sheet.row_texts(0),
              (std::vector<std::string>{"İl", "İlçe", "Firma Ünvanı", "Faaliyet Alanı", "Telefon", "Web Sitesi",
                                        "E-posta", "Adres", "Puan", "Yorum Sayısı", "Google Maps URL", "Kayıt Tarihi",
                                        "Güncelleme Tarihi", "user_id", "terminal_id", "kaynak"}));
    const int phone = sheet.column_of("Telefon");
    EXPECT_EQ(sheet.cell(1, phone).type, XlsxCell::Type::Text);
    EXPECT_EQ(sheet.cell(1, phone).text, "03120000001");
    EXPECT_EQ(sheet.cell(2, phone).text, "05550000000");
    const int created = sheet.column_of("Kayıt Tarihi");
    // Kayıt Tarihi must be a date-formatted number cell, and its format is printed if the check
    // fails.
    ASSERT_TRUE(sheet.cell(1, created).is_date()) << sheet.cell(1, created).format;
    // Compared as spreadsheet serial numbers within 1e-6 of a day, about 0.09 seconds.
    EXPECT_NEAR(sheet.cell(1, created).number(), test::serial_of(2024, 5, 1, 12, 1, 0), 1e-6);
    EXPECT_NEAR(sheet.cell(2, created).number(), test::serial_of(2024, 1, 31, 14, 25, 1), 1e-6);
    // The odd record has no district field, so its İlçe cell is empty.
    EXPECT_EQ(sheet.cell(2, sheet.column_of("İlçe")).type, XlsxCell::Type::Empty);
    EXPECT_EQ(sheet.cell(2, sheet.column_of("kaynak")).text, "import");
    // Records without kaynak get an empty cell in that column.
    EXPECT_EQ(sheet.cell(1, sheet.column_of("kaynak")).type, XlsxCell::Type::Empty);
}

}  // namespace
}  // namespace qx
