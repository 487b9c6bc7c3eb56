// Start-up figures of the desktop application against the fixture database with the reference
// data of Turkey:
//   - process start to a shown main window with both databases connected and the province list
//     filled (a child process of this executable runs the application's own start-up);
//   - filling the district list for the ALL PROVINCES entry.
// Prints medians; asserts nothing about time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/quarrix_scraper_pro.h"
#include "app/widgets/startup.h"
#include "app_test_support.h"

using qx::test::child;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

qx::OperatorProfile bench_profile() {
    return {"65a1b2c3d4e5f60718293a4b", "bench", "Bench Operator", "", "", ""};
}

// Runs in the child process: the application's start-up, reporting once the window is shown.
TEST(StartupChild, ShowMainWindow) {
    if (!std::getenv("QX_BENCH_CHILD")) GTEST_SKIP() << "runs as the benchmark's child process";
    qx::test::AppDirs dirs;
    qx::test::ScriptedBoxes boxes;
    qx::StartupOptions options;
    options.lock_path = dirs.work() / "quarrix_scraper_pro.lock";
    options.ask_profile = [](const qx::OperatorProfile&) { return std::optional(bench_profile()); };
    options.run_event_loop = false;
    options.on_shown = [&](qx::QuarrixScraperPro& window) {
        const bool exposed = QTest::qWaitForWindowExposed(&window);
        // The lists fill in just after the first show (the databases are read off the UI thread).
        qx::test::wait_for_lists(window);
        std::printf("SHOWN exposed=%d provinces=%d boxes=%zu\n", exposed ? 1 : 0, child<QComboBox>(window, "province_combo")->count(),
                    boxes->shown.size());
        std::fflush(stdout);
    };
    EXPECT_EQ(qx::run_quarrix(*qApp, options), 0);
}

// Starts this executable's child five times and prints the median time to a shown window.
void measure_start(const char* store) {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QX_BENCH_CHILD", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StartupChild.ShowMainWindow"});
        QByteArray out;
        double shown_ms = -1;
        while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
            const auto at = out.indexOf("SHOWN ");
            if (at >= 0 && out.indexOf('\n', at) > at) {
                shown_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                const QByteArray line = out.mid(at, out.indexOf('\n', at) - at);
                if (run == 0) std::printf("child: %s\n", line.constData());
                EXPECT_TRUE(line.contains("exposed=1")) << line.constData();
                EXPECT_TRUE(line.contains("provinces=82")) << line.constData();
                EXPECT_TRUE(line.contains("boxes=0")) << line.constData();
                break;
            }
            if (timer.elapsed() > 60000) break;
        }
        child.waitForFinished(30000);
        ASSERT_GE(shown_ms, 0) << out.constData() << child.readAllStandardError().constData();
        times.push_back(shown_ms);
    }
    std::printf("[BENCH] %s: process start to shown main window (connected, provinces filled): median %.0f ms, "
                "min %.0f ms, max %.0f ms over %zu starts (the first one makes the file on the embedded store)\n",
                store, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), times.size());
}

TEST(StartupBench, ProcessStartToShownWindow) {
    if (std::getenv("QX_BENCH_CHILD")) GTEST_SKIP();
    qx::test::use_reference_database();
    measure_start("FerretDB");
}

TEST(StartupBench, ProcessStartToShownWindowOnTheEmbeddedStore) {
    if (std::getenv("QX_BENCH_CHILD")) GTEST_SKIP();
    qx::test::AppDirs dirs;
    for (const char* key : {"MONGODB_URI", "MONGODB_HOST", "MONGODB_PORT", "MONGODB_USERNAME", "MONGODB_PASSWORD"}) {
        ::unsetenv(key);
    }
    ::setenv("QUARRIX_DB_PATH", (dirs.work() / "quarrix.db").c_str(), 1);
    measure_start("embedded");
}

TEST(StartupBench, FillAllProvinces) {
    if (std::getenv("QX_BENCH_CHILD")) GTEST_SKIP();
    // The application directory first: the seeding reads the reference data from it, and the
    // previous case's directory is gone.
    qx::test::AppDirs dirs;
    qx::test::use_reference_database();
    qx::test::ScriptedBoxes boxes;
    qx::QuarrixScraperPro window(bench_profile(), "bench");
    qx::test::wait_for_lists(window);
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        child<QComboBox>(window, "province_combo")->setCurrentIndex(0);
        QElapsedTimer timer;
        timer.start();
        window.on_province_changed(child<QComboBox>(window, "province_combo")->currentText());
        qx::test::wait_for_lists(window);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        EXPECT_EQ(child<QListWidget>(window, "district_listbox")->count(), 973);
        child<QComboBox>(window, "province_combo")->setCurrentIndex(1);
        window.on_province_changed(child<QComboBox>(window, "province_combo")->currentText());
        qx::test::wait_for_lists(window);
    }
    std::printf("[BENCH] ALL PROVINCES district list (%d rows): median %.0f ms, min %.0f ms, max %.0f ms\n",
                973, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
}

}  // namespace
