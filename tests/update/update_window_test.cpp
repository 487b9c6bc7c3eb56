// The update notification window on the offscreen platform, alone and fed by a background check
// against a local fake update service.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "fake_update_service.h"
#include "update/update_checker.h"
#include "update/widgets/update_notification_window.h"

using namespace std::chrono_literals;
using qx::LogLevel;
using qx::UpdateCheckResult;
using qx::UpdateNotificationWindow;
using qx::test::FakeUpdateService;

namespace {

// Collects log lines; the mutex matters because the background check calls the log function on its
// own thread while the test reads on the main thread.
struct LogRecorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, LogLevel>> lines;
    qx::UpdateLogFn fn() {
        // The callback captures the recorder by pointer, so the recorder must outlive every caller
        // of the returned function.
        return [this](const std::string& message, LogLevel level) {
            std::lock_guard lock(mutex);
            lines.emplace_back(message, level);
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

// A release newer than the running version the tests expect (2.43), with every optional text
// present and the critical flag set, so one window shows every part.
UpdateCheckResult critical_release() {
    UpdateCheckResult r;
    r.update_available = true;
    r.current_version = "2.43";
    r.latest_version = "2.44";
    r.download_url = "https://downloads.example.test/quarrix-2.44.zip";
    r.changelog = "- Faster district walk\n- Fixed e-mail discovery on redirects";
    r.build_date = "2025-02-01";
    r.file_size_mb = 48.5;
    r.is_critical = true;
    return r;
}

QString text_of(QWidget* window, const char* name) {
    auto* label = window->findChild<QLabel*>(name);
    // A missing label gives a marker naming it instead of a null dereference, so a wrong object
    // name shows up in the failed comparison.
    return label ? label->text() : QString("<no %1>").arg(name);
}

std::vector<UpdateNotificationWindow*> open_update_windows() {
    std::vector<UpdateNotificationWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Only visible windows count, so one that was closed but not yet deleted is not reported
        // as open.
        if (auto* window = qobject_cast<UpdateNotificationWindow*>(widget); window && window->isVisible()) {
            windows.push_back(window);
        }
    }
    return windows;
}

void close_all_update_windows() {
    for (auto* window : open_update_windows()) window->close();
    // Flushing deferred deletions after closing leaves no update window behind for the next test.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(UpdateWindow, ShowsEveryPartOfACriticalRelease) {
    QWidget main_window;
    LogRecorder log;
    QPointer<UpdateNotificationWindow> window =
        qx::show_update_notification(&main_window, critical_release(), log.fn(), {}, [](const QUrl&) { return true; });
    ASSERT_TRUE(window);
    // Waits until the offscreen platform has exposed the window, so geometry and visibility checks
    // do not race the show.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    EXPECT_EQ(window->windowTitle(), "New Version Available");
    EXPECT_EQ(window->size(), QSize(600, 450));
    // Equal minimum and maximum sizes fix the window at 600 by 450.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
    EXPECT_FALSE(window->isModal());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), &main_window);

    auto* heading = window->findChild<QLabel*>("heading");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), "🎉 New Version Available!");
    EXPECT_EQ(heading->font().family(), "Arial");
    EXPECT_EQ(heading->font().pointSize(), 16);
    EXPECT_TRUE(heading->font().bold());
    EXPECT_TRUE(heading->styleSheet().contains("#27AE60"));

    auto* group = window->findChild<QGroupBox*>("version_group");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->title(), "Version Information");
    QStringList labels;
    for (auto* label : group->findChildren<QLabel*>()) labels << label->text();
    // The expected list also fixes the order in which findChildren returns the group's labels,
    // each caption before its value.
    EXPECT_EQ(labels, (QStringList{"Current Version:", "2.43", "Latest Version:", "2.44", "Build Date:", "2025-02-01",
                                   "File Size:", "48.5 MB"}));
    EXPECT_TRUE(window->findChild<QLabel*>("current_version_value")->styleSheet().contains("#34495E"));
    EXPECT_TRUE(window->findChild<QLabel*>("latest_version_value")->font().bold());
    EXPECT_TRUE(window->findChild<QLabel*>("latest_version_value")->styleSheet().contains("#27AE60"));

    auto* critical = window->findChild<QLabel*>("critical_label");
    ASSERT_TRUE(critical);
    EXPECT_TRUE(critical->isVisible());
    EXPECT_EQ(critical->text(), "⚠️ This is a CRITICAL update. Please update as soon as possible.");
    EXPECT_TRUE(critical->styleSheet().contains("#E74C3C"));
    EXPECT_TRUE(critical->font().bold());
    EXPECT_TRUE(critical->alignment() & Qt::AlignHCenter);

    auto* changelog = window->findChild<QTextEdit*>("changelog");
    ASSERT_TRUE(changelog);
    EXPECT_EQ(changelog->toPlainText(), "- Faster district walk\n- Fixed e-mail discovery on redirects");
    EXPECT_TRUE(changelog->isReadOnly());
    EXPECT_EQ(window->findChild<QGroupBox*>("changelog_group")->title(), "What's New");

    EXPECT_EQ(window->download_button()->text(), "Download Update");
    EXPECT_TRUE(window->download_button()->isEnabled());
    EXPECT_EQ(window->download_button()->property("qxStyle").toString(), "Success.TButton");
    EXPECT_TRUE(window->styleSheet().contains("#27AE60"));
    EXPECT_EQ(window->remind_button()->text(), "Remind Me Later");
    // The download button must sit to the left of the remind button.
    EXPECT_LT(window->download_button()->x(), window->remind_button()->x());
    window->close();
}

TEST(UpdateWindow, AnAnswerWithoutSizeOrCriticalFlagShowsZeroAndNoCriticalLine) {
    UpdateCheckResult release = critical_release();
    release.is_critical = false;
    release.file_size_mb = 0;
    // Built directly, without show_update_notification, so the window is never shown and gets no
    // log function.
    UpdateNotificationWindow window(nullptr, release, {});
    EXPECT_EQ(text_of(&window, "file_size_value"), "0 MB");
    // A non-critical release creates no critical label at all, not merely a hidden one.
    EXPECT_FALSE(window.findChild<QLabel*>("critical_label"));
}

TEST(UpdateWindow, DownloadOpensThePageEveryTimeAndTheWindowStaysOpen) {
    LogRecorder log;
    std::vector<QUrl> opened;
    QPointer<UpdateNotificationWindow> window =
        qx::show_update_notification(nullptr, critical_release(), log.fn(), {}, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(window->download_button(), Qt::LeftButton);
    QTest::mouseClick(window->download_button(), Qt::LeftButton);
    QApplication::processEvents();

    // Two clicks give two openings and two log lines: the handler neither disables itself nor
    // closes the window after the first.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl("https://downloads.example.test/quarrix-2.44.zip"));
    EXPECT_EQ(opened[1], opened[0]);
    ASSERT_EQ(log.lines.size(), 2u);
    for (const auto& [message, level] : log.lines) {
        EXPECT_EQ(message, "[Update] Opening download page: https://downloads.example.test/quarrix-2.44.zip");
        EXPECT_EQ(level, LogLevel::Info);
    }
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    window->close();
}

TEST(UpdateWindow, RemindMeLaterClosesTheWindow) {
    LogRecorder log;
    // Only the log function is passed; the remaining arguments keep their defaults.
    QPointer<UpdateNotificationWindow> window = qx::show_update_notification(nullptr, critical_release(), log.fn());
    ASSERT_TRUE(window);
    QTest::mouseClick(window->remind_button(), Qt::LeftButton);
    // The window is expected to schedule its own deletion on close; flushing deferred deletions
    // then nulls the QPointer.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);  // closed and gone
    EXPECT_TRUE(log.lines.empty());
}

TEST(UpdateWindow, OnlyAnHttpsAddressIsHandedToTheBrowser) {
    // Plain http could be replaced on the way by a download of someone else's.
    for (const char* address : {"", "javascript:alert(1)", "file:///etc/passwd", "ftp://example.test/q.zip",
                                "not an address", "http://downloads.example.test/quarrix-2.44.zip",
                                "HTTP://downloads.example.test/q.zip", "http://127.0.0.1/q.zip"}) {
        UpdateCheckResult release = critical_release();
        // The empty entry stands for an answer with no download address at all.
        if (*address) {
            release.download_url = address;
        } else {
            release.download_url.reset();
        }
        int opened = 0;
        // The comma expression counts the call and still returns true.
        UpdateNotificationWindow window(nullptr, release, {}, {}, [&](const QUrl&) { return ++opened, true; });
        EXPECT_FALSE(window.download_button()->isEnabled()) << address;
        // Calling the handler directly gets past the disabled button, so the handler itself must
        // refuse each of these addresses.
        window.on_download_click();
        EXPECT_EQ(opened, 0) << address;
    }
}

TEST(UpdateWindow, MissingTextsShowPlaceholders) {
    UpdateCheckResult release = critical_release();
    release.build_date.reset();
    release.changelog.reset();
    UpdateNotificationWindow window(nullptr, release, {});
    EXPECT_EQ(text_of(&window, "build_date_value"), "Unknown");
    EXPECT_EQ(window.findChild<QTextEdit*>("changelog")->toPlainText(), "");
}

// What the main window does at start: a background check whose newer version opens the window.
class StartupCheck : public ::testing::Test {
protected:
    void run(std::chrono::milliseconds timeout = 2000ms) {
        qx::check_for_updates_async(
            &main_window,
            [this](const UpdateCheckResult& result) {
                // main_window is the context, so this callback runs on the main thread and the
                // window is created there.
                qx::show_update_notification(&main_window, result, log.fn(), {}, [](const QUrl&) { return true; });
            },
            log.fn(), service.url(), timeout);
    }
    // qWaitFor processes events while it waits, which lets the queued callback run and open the
    // window.
    bool wait_for_window() { return QTest::qWaitFor([] { return !open_update_windows().empty(); }, 8000); }
    // A log line marks the end of a check that found nothing newer or failed; the update path
    // itself logs nothing.
    bool wait_for_log() { return QTest::qWaitFor([this] { return log.size() > 0; }, 8000); }
    // Closes whatever window a test opened, so the next test starts with none.
    void TearDown() override { close_all_update_windows(); }

    FakeUpdateService service;
    QWidget main_window;
    LogRecorder log;
};

TEST_F(StartupCheck, ACriticalNewerVersionOpensTheWindowWithTheCriticalLine) {
    service.answer_json(FakeUpdateService::release("2.44", true));
    run();
    ASSERT_TRUE(wait_for_window());
    auto* window = open_update_windows().front();
    EXPECT_EQ(text_of(window, "latest_version_value"), "2.44");
    auto* critical = window->findChild<QLabel*>("critical_label");
    ASSERT_TRUE(critical);
    EXPECT_TRUE(critical->styleSheet().contains("#E74C3C"));
    // A newer version writes no log line, and nothing has been clicked in the window.
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(StartupCheck, AnAnswerWithoutSizeOrCriticalFlagShowsZeroMegabytes) {
    // The answer omits file_size_mb and is_critical, which the checker then leaves at 0 and false.
    service.answer_json({{"success", true}, {"version", "2.44"}, {"download_url", "https://example.test/d"}});
    run();
    ASSERT_TRUE(wait_for_window());
    auto* window = open_update_windows().front();
    EXPECT_EQ(text_of(window, "file_size_value"), "0 MB");
    EXPECT_FALSE(window->findChild<QLabel*>("critical_label"));
}

TEST_F(StartupCheck, NoWindowWhenTheCheckFindsNothingNewer) {
    const struct {
        const char* name;
        int status;
        std::string body;
        std::chrono::milliseconds delay;
        const char* line;
        LogLevel level;
    } cases[] = {
        {"2.43", 200, FakeUpdateService::release("2.43").dump(), 0ms, "[Update Check] Running latest version (2.43)",
         LogLevel::Info},
        {"2.5", 200, FakeUpdateService::release("2.5").dump(), 0ms, "[Update Check] Running latest version (2.43)",
         LogLevel::Info},
        {"success false", 200, R"({"success": false, "error": "down"})", 0ms,
         "[Update Check] Could not check for updates", LogLevel::Warning},
        {"status 500", 500, FakeUpdateService::release("2.44").dump(), 0ms,
         "[Update Check] Could not check for updates", LogLevel::Warning},
        {"no answer in time", 200, FakeUpdateService::release("2.44").dump(), 2000ms,
         "[Update Check] Could not check for updates", LogLevel::Warning},
    };
    // Each case must give exactly one log line and no window. "2.5" is older than 2.43 because
    // components compare as numbers, 5 against 43, and the 2000 ms delay exceeds the 300 ms
    // timeout.
    for (const auto& c : cases) {
        {
            // Cleared under the lock, as the checks write from their own threads.
            std::lock_guard lock(log.mutex);
            log.lines.clear();
        }
        service.answer(c.status, c.body, c.delay);
        run(300ms);
        ASSERT_TRUE(wait_for_log()) << c.name;
        // One more round of events, so a window that was wrongly posted would already be open
        // before the check below.
        QApplication::processEvents();
        EXPECT_TRUE(open_update_windows().empty()) << c.name;
        std::lock_guard lock(log.mutex);
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_EQ(log.lines[0].first, c.line) << c.name;
        EXPECT_EQ(log.lines[0].second, c.level) << c.name;
    }
}
