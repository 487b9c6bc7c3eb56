// The golden run: one quarrix-run over the offline map site on the embedded store. Its log lines
// and its stored documents, with ids, times and ports masked, must match the recorded ones in
// tests/data/golden_run/. A change to the run's structure must not change what a run does.
//
// Recording anew (only when a change of behaviour is intended): QX_GOLDEN_RECORD=1 ctest -R golden
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/operator_profile.h"
#include "run_test_support.h"
#include "store/store.h"

namespace qx::test {
namespace {

using json = nlohmann::ordered_json;

const std::filesystem::path kGoldenDir = std::filesystem::path(QX_SOURCE_DIR) / "tests/data/golden_run";

// Times, ids, ports and the installation id become fixed marks.
QString masked(QString text, const std::string& base_url, const std::string& terminal) {
    text.replace(QString::fromStdString(base_url), "<MAP>");
    if (!terminal.empty()) text.replace(QString::fromStdString(terminal), "<TERMINAL>");
    static const QRegularExpression object_id("\\b[0-9a-f]{24}\\b");
    static const QRegularExpression clock("\\b\\d{2}:\\d{2}:\\d{2}\\b");
    text.replace(object_id, "<ID>");
    text.replace(clock, "<TIME>");
    return text;
}

json masked_document(json doc) {
    for (const char* key : {"_id", "id", "created_at", "updated_at"}) {
        if (doc.contains(key)) doc[key] = "<MASKED>";
    }
    return doc;
}

std::string text_of(const QStringList& lines) { return lines.join('\n').toStdString() + "\n"; }

void compare_or_record(const std::string& name, const std::string& actual) {
    const auto path = kGoldenDir / name;
    if (qEnvironmentVariableIsSet("QX_GOLDEN_RECORD")) {
        std::filesystem::create_directories(kGoldenDir);
        write_file(path, actual);
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: record it with QX_GOLDEN_RECORD=1";
    EXPECT_EQ(read_file(path), actual) << "the run differs from " << path;
}

TEST(GoldenRun, ARunOnTheMapSiteLogsAndStoresWhatTheRecordedRunDid) {
    AppDirs dirs;
    MapSite site;
    ASSERT_GT(site.start(), 0);
    CountingDriver driver;
    const auto db = dirs.work() / "golden.db";
    use_embedded_store(db);
    const OperatorProfile profile{"65d4e5f60718293a4b5c6d7e", "golden", "Golden Runner", "+905329998877", "", ""};
    ASSERT_TRUE(save_operator_profile(dirs.work() / "operator_profile.json", profile));
    write_file(dirs.work() / "user_settings.json", R"({"data_collection": {"collect_emails": false}})");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAPS_BASE_URL", QString::fromStdString(site.base_url()));
    env.insert("CHROMEDRIVER_PATH", QString::fromStdString(driver.options().configured_driver));
    env.insert("QUARRIX_DB_PATH", QString::fromStdString(db.string()));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(QString::fromStdString(dirs.work().string()));
    // Three districts: a restart after the second; a listing without a phone and repeated cards.
    run.start(QString::fromStdString((bin_dir() / "quarrix-run").string()),
              {"--province", "Testili", "--districts", "Alpha,Beta,Gamma", "--sectors",
               "Kafe qxcount3 qxnophone,Berber qxcount4 qxrepeat", "--headless", "--test-waits", "--no-notify",
               "--browsers", "1"});
    ASSERT_TRUE(run.waitForFinished(240000));
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    const std::string out = run.readAllStandardOutput().toStdString();
    ASSERT_EQ(run.exitCode(), 0) << out << run.readAllStandardError().toStdString();

    std::string terminal = read_file(dirs.work() / "terminal_id.txt");
    terminal = terminal.substr(0, terminal.find_last_not_of("\n") + 1);
    QStringList lines;
    for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
        lines << masked(line, site.base_url(), terminal);
    }
    compare_or_record("log.txt", text_of(lines));

    QStringList documents;
    for (const json& doc : stored_companies(profile.id)) documents << QString::fromStdString(masked_document(doc).dump());
    documents.sort();
    compare_or_record("documents.jsonl",
                      masked(documents.join('\n'), site.base_url(), terminal).toStdString() + "\n");
}

}  // namespace
}  // namespace qx::test
