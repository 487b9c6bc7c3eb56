// The two exports from the windows, on the embedded store: a run's records read back from both
// files; the event loop keeps turning while 20,000 records are read and written on the worker;
// quitting while the worker writes ends it and leaves no stray file.
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "app/record_export.h"
#include "app/widgets/quarrix_scraper_pro.h"
#include "app_test_support.h"
#include "embedded_fill.h"
#include "history/widgets/data_history_viewer.h"
#include "config/secure_config.h"
#include "support/ui_heartbeat.h"
#include "xlsx_reader.h"

namespace qx::test {
namespace {

// The profile the window is opened with; its id is what every exported row must carry in the
// user_id column (and the User ID column of the history export), and kTerminal is what the
// terminal_id column must carry.
const OperatorProfile kOperator{"65a1b2c3d4e5f60718293a4b", "exporter", "Export Operator", "+905320000000", "", ""};
const std::string kTerminal = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// Polls done() while turning the Qt event loop for up to 20 ms per pass, so signals queued by the
// export worker and the scripted boxes are delivered between checks. Past the timeout it asks
// done() one last time, so a condition met during the final pass still counts as success. The
// default of 60000 ms is raised to 180000 ms for the large export.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class Exports : public ::testing::Test {
protected:
    // Clears every database variable and the encrypted configuration, so the window opens on the
    // embedded quarrix.db in the working folder; the ASSERT at the end of SetUp stops the test if
    // another backend was chosen.
    void SetUp() override {
        for (const char* key : {"MONGODB_URI", "MONGODB_HOST", "MONGODB_PORT", "MONGODB_USERNAME", "MONGODB_PASSWORD",
                                "QUARRIX_DB_PATH"}) {
            ::unsetenv(key);
        }
        SecureConfig::set_encrypted_data(std::nullopt);
        // Set before the window is built on the next line, so that window starts without an update
        // check.
        QuarrixScraperPro::update_check_on_start = false;
        window = std::make_unique<QuarrixScraperPro>(kOperator, kTerminal);
        // Waits for the province and district lists, so each test starts on a window that has
        // finished loading.
        qx::test::wait_for_lists(*window);
        ASSERT_STREQ(window->mongodb_manager->backend(), "embedded");
    }

    // `count` stored records of the operator, put straight into the store's file.
    void store_records(int count) {
        std::vector<BsonDoc> documents;
        for (int i = 0; i < count; ++i) {
            documents.push_back(stored_bson(i, kOperator.id, "Firma " + std::to_string(i), "0312" + std::to_string(5000000 + i)));
        }
        insert_embedded_companies((dirs.work() / "quarrix.db").string(), documents);
    }

    // The job is looked up as a child of the window. Before the first click there is none,
    // findChild returns null, and the result is false; after the job ends, running() reports
    // false.
    bool exporting() const {
        auto* job = window->findChild<RecordExport*>();
        return job && job->running();
    }

    AppDirs dirs;
    ScriptedBoxes boxes;
    std::unique_ptr<QuarrixScraperPro> window;
};

TEST_F(Exports, ARunsRecordsAppearInBothExportsReadBackFromTheFiles) {
    struct Saved {
        std::string isim, telefon, ilce;
    };
    // The last phone keeps its leading zeros, which only works if the cell is written as text; the
    // Text type check below covers it.
    const std::vector<Saved> saved = {{"Kapı Ltd", "02165550011", "Kadıköy"},
                                      {"Çınar Büfe", "05321112233", "Üsküdar"},
                                      {"Ören Fırın", "00905550001122", "Beşiktaş"}};
    for (const Saved& s : saved) {
        BusinessRecord record;
        record.il = "İstanbul";
        record.ilce = s.ilce;
        record.isim = s.isim;
        record.telefon = s.telefon;
        window->save_business_to_db(record);  // the run's save callback
    }
    // All three saves must be counted before exporting, otherwise the row counts below would not
    // be comparable.
    ASSERT_EQ(window->run().state().total_saved_to_db, 3);

    const auto records_path = dirs.work() / "records.xlsx";
    // The scripted file dialog returns this path; the Information box shown when the export ends
    // is the signal to read the file.
    boxes->answer_path(QString::fromStdString(records_path.string()));
    qx::test::child<QPushButton>(*window, "export_button")->click();
    ASSERT_TRUE(wait_until([&] { return boxes->count(DialogKind::Information) == 1; }));
    const XlsxSheet records = read_xlsx(records_path);
    // Four rows: the header plus the three saved records.
    ASSERT_EQ(records.rows.size(), 4u);
    EXPECT_EQ(records.row_texts(0),
              (std::vector<std::string>{"İl", "İlçe", "Firma Ünvanı", "Faaliyet Alanı", "Telefon", "Telefon 2",
                                        "Web Sitesi", "E-posta", "Adres", "Puan", "Yorum Sayısı", "Google Maps URL",
                                        "Kayıt Tarihi", "Güncelleme Tarihi", "user_id", "terminal_id"}));
    // Rows are compared as a set of (name, phone, district), so the export's row order is not part
    // of the check. By the header above, column 2 is Firma Ünvanı, column 4 is Telefon, column 1
    // is İlçe, 12 is Kayıt Tarihi, 14 is user_id and 15 is terminal_id.
    std::set<std::vector<std::string>> rows;
    for (std::size_t r = 1; r < records.rows.size(); ++r) {
        rows.insert({records.cell(r, 2).text, records.cell(r, 4).text, records.cell(r, 1).text});
        EXPECT_EQ(records.cell(r, 4).type, XlsxCell::Type::Text);
        EXPECT_TRUE(records.cell(r, 12).is_date());
        EXPECT_EQ(records.cell(r, 14).text, kOperator.id);
        EXPECT_EQ(records.cell(r, 15).text, kTerminal);
    }
    std::set<std::vector<std::string>> expected;
    for (const Saved& s : saved) expected.insert({s.isim, s.telefon, s.ilce});
    EXPECT_EQ(rows, expected);

    qx::test::child<QPushButton>(*window, "history_button")->click();
    // qobject_cast yields null if the history window is missing or of another type; the ASSERT
    // that follows stops the test in that case.
    auto* history = qobject_cast<DataHistoryViewer*>(window->data_history_window.data());
    ASSERT_NE(history, nullptr);
    // The history model fills in asynchronously, so the test waits until its filtered view holds
    // exactly the three records before exporting.
    ASSERT_TRUE(wait_until([&] { return history->model().filtered_data().size() == 3; }));
    const auto history_path = dirs.work() / "history.xlsx";
    boxes->answer_path(QString::fromStdString(history_path.string()));
    history->export_filtered_button->click();
    // A second Information box marks the end of the history export; the first one came from the
    // records export.
    ASSERT_TRUE(wait_until([&] { return boxes->count(DialogKind::Information) == 2; }));
    const XlsxSheet sheet = read_xlsx(history_path);
    ASSERT_EQ(sheet.rows.size(), 4u);
    // The history sheet is searched by header name, because its columns are not laid out like the
    // records export. A negative column_of result means the header is absent.
    const int name = sheet.column_of("Company Name"), phone = sheet.column_of("Phone"), district = sheet.column_of("District");
    ASSERT_GE(name, 0);
    std::set<std::vector<std::string>> history_rows;
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
        history_rows.insert({sheet.cell(r, name).text, sheet.cell(r, phone).text, sheet.cell(r, district).text});
        EXPECT_EQ(sheet.cell(r, sheet.column_of("User ID")).text, kOperator.id);
    }
    EXPECT_EQ(history_rows, expected);
}

// The read and the writing run on the worker: the click comes back at once, the event loop keeps
// turning (a heartbeat every 10 ms keeps beating) and the window answers posted work meanwhile.
TEST_F(Exports, TheWindowKeepsAnsweringWhileTwentyThousandRecordsAreExported) {
    constexpr int count = 20000;
    store_records(count);
    const auto path = dirs.work() / "big.xlsx";
    boxes->answer_path(QString::fromStdString(path.string()));

    // The heartbeat ticks every 10 ms and takes exporting() as its condition; at least 5 counted
    // beats are required further down.
    UiHeartbeat heartbeat(10, [&] { return exporting(); });
    qx::test::child<QPushButton>(*window, "export_button")->click();
    // Checked right after click() returns: had the click run the whole export on the UI thread,
    // the job would already have stopped.
    ASSERT_TRUE(exporting()) << "the click waited for the export";
    bool answered_while_exporting = false;
    // A zero-delay timer posts work to the window; it only runs inside wait_until, and it records
    // whether the export was still going when the window answered it.
    QTimer::singleShot(0, window.get(), [&] { answered_while_exporting = exporting(); });
    ASSERT_TRUE(wait_until([&] { return boxes->count(DialogKind::Information) == 1; }, 180000));
    EXPECT_TRUE(answered_while_exporting);
    EXPECT_GE(heartbeat.counted_beats(), 5) << "the event loop stood still during the export";
    std::printf("[INFO] %d heartbeats during the export; longest UI-thread stall %lld ms\n", heartbeat.counted_beats(),
                static_cast<long long>(heartbeat.worst_lateness_ms()));
    EXPECT_EQ(boxes->shown.back().text,
              QStringLiteral("Exported %1 records to:\n%2").arg(count).arg(QString::fromStdString(path.string())));
    // 20001 rows: the header plus every stored record.
    EXPECT_EQ(read_xlsx(path).rows.size(), static_cast<std::size_t>(count + 1));
}

// Quitting while the worker writes: the window goes at once, its export is stopped and joined,
// and no half-written or temporary file is left (or, had it just finished, the file is whole).
TEST_F(Exports, QuittingWhileTheWorkerWritesStopsAndJoinsIt) {
    constexpr int count = 20000;
    store_records(count);
    const auto path = dirs.work() / "left.xlsx";
    boxes->answer_path(QString::fromStdString(path.string()));
    qx::test::child<QPushButton>(*window, "export_button")->click();
    // The second SaveFile-kind box is awaited before quitting; the existing comment treats it as
    // the point at which writing has begun.
    ASSERT_TRUE(wait_until([&] { return boxes->count(DialogKind::SaveFile) == 1; }));  // the writing has begun
    // Scripts Yes for the quit confirmation that on_closing asks next.
    boxes->answer(true);  // "Do you want to quit?"
    ASSERT_TRUE(window->on_closing());
    // Destroying the window here, while the export may still be running, is what must stop and
    // join the worker before the checks below.
    window.reset();

    // No file with a .tmp extension may remain anywhere in the working folder.
    for (const auto& entry : std::filesystem::directory_iterator(dirs.work())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    // The target may not exist if the export was stopped; if it does exist, it must hold all 20001
    // rows.
    if (std::filesystem::exists(path)) {
        EXPECT_EQ(read_xlsx(path).rows.size(), static_cast<std::size_t>(count + 1));
    }
    // Delivers any events still queued after the window is gone.
    QCoreApplication::processEvents();  // whatever the worker posted goes nowhere
}

}  // namespace
}  // namespace qx::test
