/*
 * Sets up what each main-window test runs in and reads back the log area. AppDirs builds a
 * temporary root with work/ and app/, links the build's data into app/, makes it the application
 * directory and enters work/. use_reference_database seeds the shared reference database under a
 * file lock. log_lines walks the log document block by block, and log_messages strips each line's
 * stamp.
 */
#include "app_test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include "app/widgets/quarrix_scraper_pro.h"
#include "common/app_dir.h"

namespace qx::test {

// root_dir_ is declared before root_, so it is built first and root_ can take its path.
AppDirs::AppDirs(bool languages_copy) : root_(root_dir_.path()) {
    namespace fs = std::filesystem;
    fs::create_directories(work());
    fs::create_directories(app());
    const fs::path bin = bin_dir();
    for (const auto& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        // Only these entries are linked into app/; everything else in bin/ stays out.
        const bool data = name == "images" || name == "data" || name.rfind("sectors_", 0) == 0 ||
                          name == "map_contract.json" || name == "contract_key.pem";
        if (data) fs::create_symlink(entry.path(), app() / name);
    }
    // A real copy lets a test edit the translations without touching the build's own files.
    if (languages_copy) {
        fs::copy(bin / "languages", app() / "languages", fs::copy_options::recursive);
    } else {
        fs::create_symlink(bin / "languages", app() / "languages");
    }
    ::setenv("QX_APP_DIR", app().c_str(), 1);
    qx::set_application_directory(app());
    in_work_.emplace(work());
    // The background update check's line would land in the log at a random point; the tests of
    // the update door switch it back on.
    QuarrixScraperPro::update_check_on_start = false;
}

AppDirs::~AppDirs() = default;

void use_reference_database() {
    use_test_database();
    ::setenv("MONGODB_REGIONA_DB", "qx_app_reference", 1);
    ::setenv("MONGODB_QUARRIX_DB", unique_name("qx_app").c_str(), 1);
    // One seeding for every test of the run; the others wait for it and then find it done.
    const std::string lock_path = (std::filesystem::path(QX_TEST_DB_ENV_FILE).parent_path() / "app_reference.lock").string();
    // The exclusive flock makes parallel test processes take turns, so only one seeding runs at a
    // time and the later ones find it done.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << lock_path;
    ::flock(fd, LOCK_EX);
    QProcess seed;
    seed.setProcessChannelMode(QProcess::MergedChannels);
    seed.start(QString::fromStdString((bin_dir() / "quarrix-admin").string()), {"seed-reference"});
    // Waits at most 120 s; the merged output is kept for the failure message.
    const bool finished = seed.waitForFinished(120000);
    const QString output = QString::fromUtf8(seed.readAll());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // The lock is released before this check, because a failing ASSERT returns from the function
    // at once.
    ASSERT_TRUE(finished && seed.exitStatus() == QProcess::NormalExit && seed.exitCode() == 0)
        << output.toStdString();
}

ScriptedBoxes::ScriptedBoxes() : boxes(std::make_shared<ScriptedDialogs>()) { set_dialogs(boxes); }
ScriptedBoxes::~ScriptedBoxes() { set_dialogs(nullptr); }

void wait_for_lists(const QuarrixScraperPro& window) {
    QElapsedTimer timer;
    timer.start();
    // Each pass waits up to 10 ms for events, for at most 30 s in all.
    while (window.loading_lists() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    EXPECT_FALSE(window.loading_lists()) << "the window's lists were still loading after 30 s";
    // One more pass delivers what was posted as loading finished.
    QCoreApplication::processEvents();
}

std::vector<LogLine> log_lines(const QPlainTextEdit* area) {
    std::vector<LogLine> lines;
    const QTextDocument* doc = area->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        LogLine line;
        line.text = block.text();
        if (line.text.isEmpty() && !block.next().isValid()) break;  // the empty block after the last break
        // Only the first fragment counts; the colour stays invalid when that fragment sets no
        // foreground.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.hasProperty(QTextFormat::ForegroundBrush)) line.color = format.foreground().color();
            line.bold = format.fontWeight() >= QFont::Bold;
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

QStringList log_messages(const QPlainTextEdit* area) {
    QStringList out;
    for (const auto& line : log_lines(area)) {
        QString text = line.text;
        // "[HH:MM:SS] " is 11 characters, with ']' at index 9, so "[12:34:56] x" becomes "x"; a
        // line without the prefix is kept whole.
        if (text.size() >= 11 && text.startsWith('[') && text.at(9) == ']') text = text.mid(11);
        out << text;
    }
    return out;
}

}  // namespace qx::test
