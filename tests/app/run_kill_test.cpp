// SIGKILL in the middle of a run: every listing whose "Saved!" line the window showed is in the
// database (the insert is acknowledged before the line is posted), and the driver guard ends
// ChromeDriver and the browser once their program is gone.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include "common/text.h"
#include "run/local_run_queue.h"
#include "store/task_manager.h"
#include "run_test_support.h"

namespace qx::test {
namespace {

TEST(RunKill, EverySavedLineIsStoredAndNoBrowserOutlivesTheProgram) {
    AppDirs dirs;
    use_reference_database();
    MapSite site;
    ASSERT_GT(site.start(), 0);
    CountingDriver driver;

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAPS_BASE_URL", QString::fromStdString(site.base_url()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QString::fromStdString(dirs.work().string()));
    child.start(QString::fromStdString((bin_dir() / "app_run_child").string()),
                {QString::fromStdString(driver.options().configured_driver), "1", "Kasap qxcount40"});
    ASSERT_TRUE(child.waitForStarted(10000));
    const pid_t pid = static_cast<pid_t>(child.processId());

    QStringList lines;
    QString pending;
    int saved = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (saved < 4 && std::chrono::steady_clock::now() < deadline && child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        pending += QString::fromUtf8(child.readAllStandardOutput());
        const int cut = static_cast<int>(pending.lastIndexOf('\n'));
        if (cut < 0) continue;
        for (const QString& line : pending.left(cut).split('\n')) {
            lines << line;
            if (line.endsWith(" - Saved!")) ++saved;
        }
        pending = pending.mid(cut + 1);
    }
    ASSERT_GE(saved, 4) << lines.join('\n').toStdString() << child.readAllStandardError().toStdString();

    const auto family = descendants(pid);
    ASSERT_FALSE(family.empty());
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    // The line after each "Saved!" line holds the stored phone.
    lines += QString::fromUtf8(child.readAllStandardOutput()).split('\n');

    std::set<std::string> logged;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].endsWith(" - Saved!")) continue;
        const QString tel = lines[i + 1].mid(lines[i + 1].indexOf("Tel: ") + 5).section(',', 0, 0);
        logged.insert(to_std(tel));
    }
    ASSERT_GE(logged.size(), 4u);
    std::set<std::string> stored;
    for (const auto& doc : stored_companies("65c3d4e5f60718293a4b5c6d")) stored.insert(doc["telefon"]);  // the child's operator
    for (const auto& phone : logged) EXPECT_TRUE(stored.count(phone)) << phone;

    // ChromeDriver, the browser and the guard: gone within a few seconds.
    std::vector<pid_t> left;
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
        left.clear();
        for (pid_t p : family) {
            if (process_alive(p)) left.push_back(p);
        }
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < gone_by);
    EXPECT_TRUE(left.empty()) << describe(left);
}


// Quitting by the window's close button at every phase of a run, in a process of its own: the
// program ends by itself with status 0 (no terminate, no crash while its window and statics go),
// and nothing it started outlives it.
// It once ended with "terminate called ... std::system_error": the window's end-of-run post and
// quitting's abort both reaped the worker thread.
TEST(RunKill, QuittingAtEveryPhaseOfARunEndsTheProgramCleanly) {
    AppDirs dirs;
    use_reference_database();
    MapSite site;
    ASSERT_GT(site.start(), 0);
    CountingDriver driver;
    for (const char* phase : {"starting", "list", "saving", "paused", "stopping"}) {
        SCOPED_TRACE(phase);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MAPS_BASE_URL", QString::fromStdString(site.base_url()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QString::fromStdString(dirs.work().string()));
        child.start(QString::fromStdString((bin_dir() / "app_run_child").string()),
                    {QString::fromStdString(driver.options().configured_driver), "1", "Kasap qxcount40", phase});
        ASSERT_TRUE(child.waitForStarted(10000));
        const pid_t pid = static_cast<pid_t>(child.processId());
        std::vector<pid_t> family;
        QString out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (child.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
            child.waitForReadyRead(50);
            out += QString::fromUtf8(child.readAllStandardOutput());
            if (!out.contains("[child] quitting")) {
                for (pid_t p : descendants(pid)) {
                    if (std::find(family.begin(), family.end(), p) == family.end()) family.push_back(p);
                }
            }
        }
        if (child.state() == QProcess::Running) ::kill(pid, SIGKILL);
        child.waitForFinished(10000);
        out += QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        const std::string log = out.right(3000).toStdString() + "\n--- stderr:\n" + err.right(3000).toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[child] quitting while %1").arg(phase))) << log;
        EXPECT_TRUE(out.contains("[child] event loop ended")) << log;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << log;
        EXPECT_EQ(child.exitCode(), 0) << log;
        EXPECT_FALSE(err.contains("terminate called")) << log;
        std::vector<pid_t> left;
        for (pid_t p : family) {
            if (process_alive(p)) left.push_back(p);
        }
        EXPECT_TRUE(left.empty()) << describe(left);
    }
}

// A logout, `systemctl stop` or a closed terminal ends the window as its close button does: the
// run stops, the checkpoint holds what was saved, the browsers end, the lock goes, and the process
// ends by itself with status 0.
TEST(RunKill, SigtermAndSighupEndTheWindowLikeClosingIt) {
    AppDirs dirs;
    use_reference_database();
    MapSite site;
    ASSERT_GT(site.start(), 0);
    CountingDriver driver;
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGHUP");
        std::filesystem::remove(dirs.work() / "tasklist.json");
        const auto lock = dirs.work() / "quarrix_scraper_pro.lock";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MAPS_BASE_URL", QString::fromStdString(site.base_url()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QX_TEST_LOCK", QString::fromStdString(lock.string()));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QString::fromStdString(dirs.work().string()));
        child.start(QString::fromStdString((bin_dir() / "app_run_child").string()),
                    {QString::fromStdString(driver.options().configured_driver), "1", "Kasap qxcount40"});
        ASSERT_TRUE(child.waitForStarted(10000));
        const pid_t pid = static_cast<pid_t>(child.processId());

        QString out;
        int saved = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (saved < 2 && std::chrono::steady_clock::now() < deadline && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            out += QString::fromUtf8(child.readAllStandardOutput());
            saved = static_cast<int>(out.count(" - Saved!"));
        }
        ASSERT_GE(saved, 2) << out.toStdString();
        ASSERT_TRUE(std::filesystem::exists(lock));
        const auto family = descendants(pid);
        ASSERT_FALSE(family.empty());

        ::kill(pid, signal_number);
        if (!child.waitForFinished(30000)) ::kill(pid, SIGKILL);
        child.waitForFinished(10000);
        out += QString::fromUtf8(child.readAllStandardOutput());
        const std::string log = out.right(3000).toStdString() + "\n--- stderr:\n" +
                                QString::fromUtf8(child.readAllStandardError()).right(3000).toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << log;
        EXPECT_EQ(child.exitCode(), 0) << log;
        EXPECT_TRUE(out.contains("received: closing")) << log;
        EXPECT_FALSE(std::filesystem::exists(lock));
        std::vector<pid_t> left;
        const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        do {
            left.clear();
            for (pid_t p : family) {
                if (process_alive(p)) left.push_back(p);
            }
            if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (!left.empty() && std::chrono::steady_clock::now() < gone_by);
        EXPECT_TRUE(left.empty()) << describe(left);

        // The checkpoint counts every listing the window said it saved, and offers the rest.
        TaskManager tasks(dirs.work() / "tasklist.json");
        const auto interrupted = find_interrupted_run(tasks);
        ASSERT_TRUE(interrupted.has_value()) << log;
        EXPECT_GE(interrupted->totals.total_saved_to_db, static_cast<std::int64_t>(out.count(" - Saved!"))) << log;
    }
}

}  // namespace
}  // namespace qx::test
