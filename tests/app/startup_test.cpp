// Start-up: a second copy against a running first copy of the real program, the first-start
// operator dialog, the installation identifier, and the profile dialog itself.
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <unistd.h>

#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/single_instance.h"
#include "app/widgets/operator_profile_dialog.h"
#include "app/widgets/quarrix_scraper_pro.h"
#include "app/widgets/startup.h"
#include "app_test_support.h"
#include "i18n/sectors.h"

using qx::test::child;

namespace {

using qx::test::read_file;

// The whole text run_quarrix must put in the error box when another live copy holds the lock; it
// is compared exactly, so any change to the program's wording fails the first test.
const QString kAlreadyRunning = "Quarrix is already running!\n\nOnly one instance can run at a time on the same system.";

// One complete profile serves as the first copy's saved profile and as the first-start dialog's
// answer; the full name goes through QStringLiteral so its non-ASCII letters reach std::string as
// UTF-8.
qx::OperatorProfile profile() {
    return {"65a1b2c3d4e5f60718293a4b", "ayse", QStringLiteral("Ayşe Yılmaz").toStdString(), "+905321112233", "", ""};
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override { qx::test::use_reference_database(); }
    // Clears the lock after every test so a lock taken by run_quarrix in one test is not found by
    // the next.
    void TearDown() override { qx::cleanup_lock_file(); }
    qx::test::AppDirs dirs;
    // Message boxes are recorded here instead of shown; tests read boxes->shown and clear it
    // between runs.
    qx::test::ScriptedBoxes boxes;
};

TEST_F(Startup, ASecondCopyShowsTheErrorBoxAndLeavesTheFirstCopysLockAlone) {
    // The first copy: the real program, with its temporary directory and working directory here.
    ASSERT_TRUE(qx::save_operator_profile(dirs.work() / "operator_profile.json", profile()));
    // Without a runtime folder the lock is the user's own name in the temporary directory.
    const auto lock = dirs.work() / ("quarrix_scraper_pro-" + std::to_string(::geteuid()) + ".lock");
    QProcess first;
    auto env = QProcessEnvironment::systemEnvironment();
    // With XDG_RUNTIME_DIR removed and TMPDIR set to the work directory, the child's lock lands at
    // the path computed above, where the test can read it.
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", QString::fromStdString(dirs.work().string()));
    // The offscreen platform lets the real program open its window without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(QString::fromStdString(dirs.work().string()));
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QString::fromStdString((qx::test::bin_dir() / "quarrix").string()), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const std::string first_pid = std::to_string(first.processId());
    // Polls up to 200 times at 50 ms, about 10 s, until the lock holds the child's process id,
    // which shows the first copy has taken it.
    for (int i = 0; i < 200 && read_file(lock) != first_pid; ++i) QTest::qWait(50);
    ASSERT_EQ(read_file(lock), first_pid);

    qx::StartupOptions options;
    options.lock_path = lock;
    bool shown = false;
    options.on_shown = [&](qx::QuarrixScraperPro&) { shown = true; };
    // Without the event loop, run_quarrix returns once the window is shown, so each call here
    // finishes.
    options.run_event_loop = false;
    // Exit code 1 with no window, exactly one Error box, the lock still naming the first copy and
    // that copy still running.
    EXPECT_EQ(qx::run_quarrix(*qApp, options), 1);
    EXPECT_FALSE(shown);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, qx::DialogKind::Error);
    EXPECT_EQ(boxes->shown[0].title, "Error");
    EXPECT_EQ(boxes->shown[0].text, kAlreadyRunning);
    EXPECT_EQ(read_file(lock), first_pid);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The first copy crashes: its lock is stale and the next start takes it over.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    // After SIGKILL the first copy cannot remove its lock, so the file still names the dead
    // process; the next run_quarrix must see that the process is gone, take the lock and write
    // this test's own process id.
    first.waitForFinished(10000);
    ASSERT_EQ(read_file(lock), first_pid);
    boxes->clear();
    EXPECT_EQ(qx::run_quarrix(*qApp, options), 0);
    // shown is the same flag as in the failed run, so it turning true proves the window appeared
    // this time.
    EXPECT_TRUE(shown);
    EXPECT_EQ(read_file(lock), std::to_string(::getpid()));
    EXPECT_EQ(boxes->shown.size(), 0u);
}

// An ask_profile returning nullopt stands for the operator cancelling: run_quarrix still returns
// 0, not the error code 1, asks once, shows no window and writes no profile file.
TEST_F(Startup, CancellingTheFirstStartDialogEndsWithoutAWindow) {
    qx::StartupOptions options;
    options.lock_path = dirs.work() / "quarrix_scraper_pro.lock";
    int asked = 0;
    options.ask_profile = [&](const qx::OperatorProfile&) -> std::optional<qx::OperatorProfile> {
        ++asked;
        return std::nullopt;
    };
    bool shown = false;
    options.on_shown = [&](qx::QuarrixScraperPro&) { shown = true; };
    options.run_event_loop = false;
    EXPECT_EQ(qx::run_quarrix(*qApp, options), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(std::filesystem::exists(dirs.work() / "operator_profile.json"));
}

TEST_F(Startup, FirstStartKeepsTheProfileAndIdentifierForTheNextStart) {
    qx::StartupOptions options;
    options.lock_path = dirs.work() / "quarrix_scraper_pro.lock";
    int asked = 0;
    options.ask_profile = [&](const qx::OperatorProfile& start) -> std::optional<qx::OperatorProfile> {
        ++asked;
        // With no profile file yet, the dialog starts from an empty profile.
        EXPECT_EQ(start, qx::OperatorProfile{});
        return profile();
    };
    std::string terminal;
    QString label;
    qx::OperatorProfile seen;
    options.on_shown = [&](qx::QuarrixScraperPro& w) {
        terminal = w.terminal_id;
        // The label shows the first 8 characters of terminal_id followed by "...", as checked
        // below.
        label = child<QLabel>(w, "terminal_label")->text();
        seen = w.user_data;
        EXPECT_TRUE(w.isVisible());
        qx::test::wait_for_lists(w);
        EXPECT_EQ(child<QComboBox>(w, "province_combo")->count(), 82);
    };
    options.run_event_loop = false;
    // The captured output must report as many sectors as sectors_tr.json lists.
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx::run_quarrix(*qApp, options), 0);
    const std::string first_lines = testing::internal::GetCapturedStdout();
    const auto turkish = nlohmann::json::parse(read_file(dirs.app() / "sectors_tr.json"))["sectors"];
    EXPECT_NE(first_lines.find("[OK] " + std::to_string(turkish.size()) + " sektor yuklendi (TR)\n"),
              std::string::npos) << first_lines;
    EXPECT_EQ(qx::SECTORS.size(), turkish.size());
    EXPECT_EQ(seen, profile());
    // The identifier is kept in terminal_id.txt with a trailing newline; the second start below
    // must read it back.
    EXPECT_EQ(read_file(dirs.work() / "terminal_id.txt"), terminal + "\n");
    EXPECT_EQ(label, QString::fromStdString("Terminal ID: " + terminal.substr(0, 8) + "..."));
    EXPECT_EQ(qx::load_operator_profile(dirs.work() / "operator_profile.json"), profile());

    const std::string first_terminal = terminal;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx::run_quarrix(*qApp, options), 0);
    // The Turkish list was read at the first start, not again.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("sektor yuklendi"), std::string::npos);
    EXPECT_EQ(asked, 1);  // the saved profile serves
    // An unchanged identifier shows it came from terminal_id.txt rather than being made anew.
    EXPECT_EQ(terminal, first_terminal);
}

TEST(OperatorProfileDialog, RequiresAUsernameAndTrimsTheFields) {
    qx::OperatorProfileDialog dialog;
    // OK stays disabled until the username has text after trimming, so three spaces keep it off.
    EXPECT_FALSE(dialog.ok_button->isEnabled());
    dialog.username_edit->setText("   ");
    EXPECT_FALSE(dialog.ok_button->isEnabled());
    dialog.username_edit->setText("  mehmet ");
    dialog.full_name_edit->setText(QStringLiteral(" Mehmet Öz "));
    dialog.email_edit->setText("m@example.com");
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    // profile() trims the username and full name, and because the dialog had no starting profile
    // it gives a fresh id that passes is_object_id.
    const auto p = dialog.profile();
    EXPECT_EQ(p.username, "mehmet");
    EXPECT_EQ(p.full_name, QStringLiteral("Mehmet Öz").toStdString());
    EXPECT_EQ(p.email, "m@example.com");
    EXPECT_TRUE(qx::is_object_id(p.id));
    EXPECT_TRUE(p.valid());
}

TEST(OperatorProfileDialog, KeepsTheIdOfAnIncompleteStoredProfile) {
    qx::test::TempDir dir;
    // An empty username makes this stored profile incomplete, so obtain_operator_profile still
    // asks; the dialog is pre-filled with the stored e-mail, and the answer keeps the stored id
    // and is written back to the same file.
    qx::test::write_file(dir / "operator_profile.json",
                         R"({"_id": "65a1b2c3d4e5f60718293a4b", "username": "", "email": "kept@example.com"})");
    testing::internal::CaptureStdout();
    const auto p = qx::obtain_operator_profile(dir / "operator_profile.json", [](const qx::OperatorProfile& start) {
        qx::OperatorProfileDialog dialog(start);
        EXPECT_EQ(dialog.email_edit->text(), "kept@example.com");
        dialog.username_edit->setText("kemal");
        return std::optional(dialog.profile());
    });
    // The captured output is dropped; capturing only keeps it off the test log.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "65a1b2c3d4e5f60718293a4b");
    EXPECT_EQ(qx::load_operator_profile(dir / "operator_profile.json"), p);
}

}  // namespace
