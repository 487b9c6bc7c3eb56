#pragma once
// quarrix-run as a child process, for the tests of unattended runs.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/operator_profile.h"
#include "run_test_support.h"

namespace qx::test {

using json = nlohmann::ordered_json;

// quarrix-run in a working directory of its own, against the test's map site and the fixture
// database, or the embedded store in `embedded_db` when one is given.
class RunProgram {
public:
    explicit RunProgram(std::filesystem::path embedded_db = {}) : db(std::move(embedded_db)) {
        if (db.empty()) use_reference_database();
        else use_embedded_store(db);
        EXPECT_GT(site.start(), 0);
        EXPECT_TRUE(save_operator_profile(dirs.work() / "operator_profile.json", profile));
        // No website fetches: the listings' websites are made-up domains.
        write_file(dirs.work() / "user_settings.json", R"({"data_collection": {"collect_emails": false}})");
    }

    // Starts the program; `stop_when` sees each output line and answers true when to stop it.
    void start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MAPS_BASE_URL", QString::fromStdString(site.base_url()));
        env.insert("CHROMEDRIVER_PATH", QString::fromStdString(driver.options().configured_driver));
        if (!db.empty()) env.insert("QUARRIX_DB_PATH", QString::fromStdString(db.string()));
        for (const auto& [name, value] : extra_env) env.insert(name, value);
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QString::fromStdString(dirs.work().string()));
        const QStringList all = QStringList{QString::fromStdString((bin_dir() / "quarrix-run").string())} + args +
                                QStringList{"--headless"} + (test_waits ? QStringList{"--test-waits"} : QStringList{}) +
                                // One browser unless the test asks for more (the settings' default sizes them).
                                (args.contains("--browsers") ? QStringList{} : QStringList{"--browsers", "1"}) +
                                (notify ? QStringList{} : QStringList{"--no-notify"});
        if (launcher.isEmpty()) process->start(all.first(), all.mid(1));
        else process->start(launcher.first(), launcher.mid(1) + all);
        ASSERT_TRUE(process->waitForStarted(10000));
        lines.clear();
        pending.clear();
    }
    // Reads output until `done` holds for the lines so far (true) or the program ends (false).
    bool read_until(const std::function<bool()>& done, int seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            if (process->state() != QProcess::Running && !process->bytesAvailable()) return done();
            process->waitForReadyRead(50);
            pending += QString::fromUtf8(process->readAllStandardOutput());
            const int cut = static_cast<int>(pending.lastIndexOf('\n'));
            if (cut < 0) continue;
            for (const QString& line : pending.left(cut).split('\n')) lines << line.mid(line.indexOf("] ") + 2);
            pending = pending.mid(cut + 1);
        }
        return done();
    }
    int finish(int seconds = 180) {
        read_until([] { return false; }, seconds);
        process->waitForFinished(10000);
        lines += QString::fromUtf8(process->readAllStandardOutput()).split('\n');
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
    int count(const QString& text) const { return static_cast<int>(lines.count(text)); }
    json checkpoint() const { return json::parse(read_file(dirs.work() / "tasklist.json")); }
    std::string log() const { return to_std(lines.join('\n')) + to_std(QString::fromUtf8(process->readAllStandardError())); }

    std::filesystem::path db;
    bool notify = false;  // WhatsApp messages (off unless a test sets up a gateway)
    bool test_waits = true;  // the tests' short fixed waits; false: the product's, with its speed modes
    QStringList launcher;  // a program that starts quarrix-run, with its arguments (e.g. setpriv)
    std::map<QString, QString> extra_env;
    AppDirs dirs;
    MapSite site;
    CountingDriver driver;
    OperatorProfile profile{"65d4e5f60718293a4b5c6d7e", "night", "Night Runner", "+905329998877", "", ""};
    std::unique_ptr<QProcess> process;
    QStringList lines;
    QString pending;
};


}  // namespace qx::test
