// History benchmark against the FerretDB fixture: 100,000 stored documents of one operator.
// Prints the time from opening the window until the first batch shows, one filter keystroke,
// one sort, the process's memory, and both exports of all 100,000 documents.
// Run: ctest --test-dir <build> -L bench -R bench_history -V
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <time.h>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "app/record_export.h"
#include "common/widgets/dialogs.h"
#include "history/history_export.h"
#include "history/history_store.h"
#include "history/widgets/data_history_viewer.h"
#include "embedded_fill.h"
#include "history_db.h"
#include "i18n/language_manager.h"
#include "record_export_run.h"
#include "store/embedded/embedded_store.h"
#include "support/ui_heartbeat.h"
#include "xlsx_reader.h"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process, in ms.
double own_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// CPU time of the FerretDB fixture server, in ms (0 when its pid file cannot be read).
double server_cpu_ms() {
    std::ifstream pid_file(std::filesystem::path(QX_TEST_DB_ENV_FILE).parent_path() / "ferretdb.pid");
    std::string pid;
    if (!(pid_file >> pid)) return 0;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Wall time with the CPU time behind it: the machine may be shared, so the CPU figures tell what
// the step costs on an idle machine.
struct Span {
    Clock::time_point wall = Clock::now();
    double own = own_cpu_ms();
    double server = server_cpu_ms();
    void report(const char* what, double goal) const {
        const double wall_ms = ms_since(wall), own_ms = own_cpu_ms() - own, server_ms = server_cpu_ms() - server;
        std::printf("[BENCH] %-46s wall %8.1f ms | CPU: this process %8.1f ms, database server %8.1f ms   (goal < %.0f ms)\n",
                    what, wall_ms, own_ms, server_ms, goal);
        std::fflush(stdout);
    }
};

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// VmRSS and VmHWM (peak) of this process in MB.
std::pair<double, double> memory_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024.0;
    }
    return {rss, peak};
}

void print(const char* what, double value, const char* unit, double goal) {
    std::printf("[BENCH] %-46s %9.1f %s   (goal < %.0f %s)\n", what, value, unit, goal, unit);
    std::fflush(stdout);
}

const char* words[] = {"Ankara", "Büfe", "Kebap", "Lokanta", "Çiçek", "Pastane", "Market", "İnşaat", "Oto",
                       "Kuaför", "Eczane", "Fırın", "Kafe", "Ötüken", "Şirin", "Usta"};

constexpr int total = 100000;

std::string bench_name(int i) { return std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i); }
std::string bench_phone(int i) { return "05" + std::to_string(300000000 + i); }

// Opening, filtering, sorting and exporting the history of "bench-user" (100,000 documents).
void run_history_bench(Store& store) {
    const auto before = memory_mb();
    std::printf("[BENCH] memory before opening: %.1f MB (peak %.1f MB)\n", before.first, before.second);

    get_language_manager().load_translations("en");

    std::printf("[BENCH] machine load average (1 min): %.1f on %ld cores\n", load_average(), sysconf(_SC_NPROCESSORS_ONLN));

    // The same read alone, for the breakdown.
    {
        const Span span;
        HistoryStore history(store);
        testing::internal::CaptureStdout();
        const auto loaded = history.load("bench-user");
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(loaded.documents.size(), static_cast<std::size_t>(total));
        span.report("  reading and ordering the documents alone", 2000);
    }

    DataHistoryViewer* viewer = nullptr;
    {
        // The event loop's heartbeat: its longest gap is the longest the window stood still.
        QElapsedTimer beat;
        beat.start();
        qint64 last = 0, worst = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            worst = std::max(worst, beat.elapsed() - last);
            last = beat.elapsed();
        });
        heartbeat.start(10);
        const Span span;
        testing::internal::CaptureStdout();
        viewer = new DataHistoryViewer(nullptr, std::shared_ptr<Store>(std::shared_ptr<Store>{}, &store), "bench-user",
                                       "t", ColorRecord{});
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
        const qint64 showing = worst;
        worst = 0;
        while (viewer->model().rowCount() < 100) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        viewer->tree->viewport()->repaint();
        const std::string lines = testing::internal::GetCapturedStdout();
        span.report("open: window until the first batch shows", 300);
        const Span all;
        while (viewer->busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        all.report("  then until every document has arrived", 2000);
        heartbeat.stop();
        print("longest UI-thread stall: building and showing", double(showing), "ms", 100);
        print("longest UI-thread stall: while the documents arrive", double(worst), "ms", 100);
    }
    // One keystroke in the search entry (the filter pass and the first batch).
    for (const char key : std::string("kebap")) {
        const Span span;
        QTest::keyClick(viewer->search_entry, key);
        viewer->tree->viewport()->repaint();
        span.report((std::string("filter keystroke '") + key + "'").c_str(), 50);
    }
    std::printf("[BENCH]   'kebap' keeps %zu documents\n", viewer->model().filtered_data().size());
    viewer->clear_all_filters();

    // One heading click over all 100,000 filtered documents.
    QHeaderView* header = viewer->tree->horizontalHeader();
    const auto click = [&](int section, const char* what) {
        const Span span;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
        viewer->tree->viewport()->repaint();
        span.report(what, 300);
    };
    click(HistoryTableModel::Name, "sort by name (100,000 rows)");
    click(HistoryTableModel::CreatedAt, "sort by date");
    click(HistoryTableModel::Name, "sort by name, second click (descending)");
    for (const char key : std::string("ke")) {
        const Span span;
        QTest::keyClick(viewer->search_entry, key);
        viewer->tree->viewport()->repaint();
        span.report((std::string("filter keystroke '") + key + "' with the sort in force").c_str(), 50);
    }
    viewer->clear_all_filters();

    const auto after = memory_mb();
    print("process memory with the window open (RSS)", after.first, "MB", 400);
    std::printf("[BENCH]   peak so far %.1f MB\n", after.second);

    // Export Filtered: all 100,000 documents, through the window's button: the table is built and
    // the file written on the worker while the event loop keeps turning.
    test::TempDir dir;
    const auto history_path = dir / "history.xlsx";
    {
        auto boxes = std::make_shared<ScriptedDialogs>();
        set_dialogs(boxes);
        boxes->answer_path(QString::fromStdString(history_path.string()));
        const Span span;
        const test::UiHeartbeat heartbeat;
        viewer->export_filtered_button->click();
        QEventLoop loop;  // waits without spinning: the worker needs the CPU
        QTimer poll;
        poll.callOnTimeout([&] {
            if (boxes->message_boxes() > 0) loop.quit();
        });
        poll.start(20);
        loop.exec();
        span.report("history export of 100,000 documents to XLSX", 3000);
        print("history export: longest UI-thread stall", static_cast<double>(heartbeat.worst_lateness_ms()), "ms", 100);
        ASSERT_EQ(boxes->count(DialogKind::Information), 1u) << boxes->shown.back().text.toStdString();
        set_dialogs(nullptr);
    }

    // The main window's export: the writing alone, then the whole handler with its read.
    {
        const Span span;
        const auto written = write_record_export((dir / "records-write.xlsx").string(), viewer->model().filtered_documents());
        ASSERT_TRUE(written) << written.error();
        span.report("record export, writing alone (date cells)", 3000);
    }
    // The main window's export: read without _id, then write with date cells.
    const auto record_path = dir / "records.xlsx";
    RecordExportHooks hooks;
    hooks.save_file_name = [&](const QString&, const QString&) { return QString::fromStdString(record_path.string()); };
    {
        const Span span;
        const test::UiHeartbeat heartbeat;
        ASSERT_TRUE(test::run_record_export(store, "bench-user", hooks));
        span.report("record export, reading included", 3000);
        print("record export: longest UI-thread stall", static_cast<double>(heartbeat.worst_lateness_ms()), "ms", 100);
    }
    const auto end = memory_mb();
    std::printf("[BENCH] memory at the end: %.1f MB, peak %.1f MB; files %.1f MB and %.1f MB\n", end.first, end.second,
                std::filesystem::file_size(history_path) / 1048576.0, std::filesystem::file_size(record_path) / 1048576.0);

    const auto sheet = test::read_xlsx(history_path);
    EXPECT_EQ(sheet.rows.size(), static_cast<std::size_t>(total + 1));
    delete viewer;
}

TEST(BenchHistory, HundredThousandDocuments) {
    test::HistoryDatabase db;
    auto start = Clock::now();
    std::vector<test::BsonDoc> batch;
    for (int i = 0; i < total; ++i) {
        batch.push_back(test::stored_bson(i, "bench-user", bench_name(i), bench_phone(i), false));
        if (batch.size() == 5000) {
            db.insert("companies", batch);
            batch.clear();
        }
    }
    db.insert_numbered("other-user", 0, 1000, "Other");
    std::printf("[BENCH] FerretDB: stored %d documents in %.1f s\n", total, ms_since(start) / 1000.0);
    run_history_bench(db.manager());
}

// The same on the embedded store: the documents go into its file in one transaction, as the store
// keeps them (whole BSON with the indexed key columns).
TEST(BenchHistory, HundredThousandDocumentsEmbedded) {
    test::TempDir dir;
    const std::string path = (dir / "quarrix.db").string();
    EmbeddedStore store(EmbeddedSettings{path, {}});
    ASSERT_TRUE(store.connect_quarrix());
    auto start = Clock::now();
    std::vector<test::BsonDoc> documents;
    for (int i = 0; i < total + 1000; ++i) {
        const bool ours = i < total;
        documents.push_back(test::stored_bson(i, ours ? "bench-user" : "other-user",
                                              ours ? bench_name(i) : "Other " + std::to_string(i), bench_phone(i), true));
    }
    test::insert_embedded_companies(path, documents);
    std::printf("[BENCH] embedded: stored %d documents in %.1f s\n", total, ms_since(start) / 1000.0);
    run_history_bench(store);
}

}  // namespace
}  // namespace qx
