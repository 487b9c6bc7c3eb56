// The activity log (levels, line form, order across threads, clear, copy) and the debug console
// (password, header, tee of standard output and error, restore on close and on quitting).
#include <iostream>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "app/console_redirector.h"

#include "app/widgets/debug_console.h"
#include "app/widgets/quarrix_scraper_pro.h"
#include "app_test_support.h"
#include "common/console.h"
#include "config/secure_config.h"
#include "support/console_capture.h"

using qx::test::child;

namespace {

using qx::LogLevel;
using qx::QuarrixScraperPro;
using qx::test::log_lines;
using qx::test::log_messages;

// The terminal id given to the window; the console header test expects it verbatim after "Terminal
// ID: ".
const std::string kTerminal = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// An operator with only an id and a name; the remaining profile fields stay empty.
qx::OperatorProfile tester() { return {"65a1b2c3d4e5f60718293a4b", "tester", "", "", "", ""}; }

// The process's standard output and error read back as the "real streams" behind the console.
struct CapturedStreams {
    // Each test declares this before its window, so it is destroyed after the window and still
    // holds what was written once the console is gone.
    qx::test::ConsoleCapture out{std::cout}, err{std::cerr};
};

// Processes events until `done` holds or two seconds pass.
template <typename F>
bool wait_for(F done) {
    // 200 rounds of 10 ms give the two-second bound; the last call reports whether `done` finally
    // held, even if it only turned true during the final wait.
    for (int i = 0; i < 200 && !done(); ++i) QTest::qWait(10);
    return done();
}

class ActivityLogView : public ::testing::Test {
protected:
    // Each test starts with a configured password that has an inner space, so the denial test can
    // check exact matching (a changed letter case, a trailing space).
    void SetUp() override {
        qx::test::use_reference_database();
        ::setenv("DEBUG_CONSOLE_PASSWORD", "s3cret pass", 1);
        qx::SecureConfig::set_encrypted_data(std::nullopt);
    }
    // Waits for the lists, then empties the log so that each test sees only the lines it writes
    // itself.
    std::unique_ptr<QuarrixScraperPro> open() {
        auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
        qx::test::wait_for_lists(*w);
        child<QPlainTextEdit>(*w, "log_text")->clear();
        return w;
    }
    qx::test::AppDirs dirs;
    qx::test::ScriptedBoxes boxes;
};

// Six lines, each checked for its stamp, its text and its colour; the std::string overload must
// colour a line the same way as the QString one.
TEST_F(ActivityLogView, LevelsColourTheWholeLineAndDistrictIsBold) {
    auto w = open();
    w->log(QStringLiteral("plain info"));
    w->log(QStringLiteral("saved"), LogLevel::Success);
    w->log(QStringLiteral("careful"), LogLevel::Warning);
    w->log(QStringLiteral("broken"), LogLevel::Error);
    w->log(QStringLiteral("Kadıköy"), LogLevel::District);
    w->log(std::string("from engine"), LogLevel::Success);

    const auto lines = log_lines(child<QPlainTextEdit>(*w, "log_text"));
    ASSERT_EQ(lines.size(), 6u);
    const struct {
        const char* message;
        QColor color;
        bool bold;
    } expected[] = {
        {"plain info", QColor("#4EC9B0"), false}, {"saved", QColor("#6A9955"), false},
        {"careful", QColor("#CE9178"), false},    {"broken", QColor("#F48771"), false},
        {"Kadıköy", QColor("#569CD6"), true},
        {"from engine", QColor("#6A9955"), false},
    };
    // Captures hours, minutes and seconds, then the message after one space; an hour below 24
    // shows the stamp is a clock reading.
    const QRegularExpression stamp("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\] (.*)$");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].message);
        const auto match = stamp.match(lines[i].text);
        ASSERT_TRUE(match.hasMatch()) << lines[i].text.toStdString();
        EXPECT_LT(match.captured(1).toInt(), 24);
        EXPECT_EQ(match.captured(4), QString::fromUtf8(expected[i].message));
        EXPECT_EQ(lines[i].color, expected[i].color);
        EXPECT_EQ(lines[i].bold, expected[i].bold);
    }
    // The area is read-only for the operator.
    EXPECT_TRUE(child<QPlainTextEdit>(*w, "log_text")->isReadOnly());
}

// A leading line break splits the entry into two lines: the stamp alone with its trailing space,
// then the text. Both keep the level's colour.
TEST_F(ActivityLogView, AMessageStartingWithALineBreakLeavesTheStampAlone) {
    auto w = open();
    w->log(QStringLiteral("\n==== totals"), LogLevel::Success);
    const auto lines = log_lines(child<QPlainTextEdit>(*w, "log_text"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].text.contains(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] $")));
    EXPECT_EQ(lines[1].text, "==== totals");
    EXPECT_EQ(lines[0].color, QColor("#6A9955"));
    EXPECT_EQ(lines[1].color, QColor("#6A9955"));
}

// 300 lines from one worker alternate between Info (even i) and Success (odd i), so order and
// level can be checked per line.
TEST_F(ActivityLogView, LinesFromAWorkerThreadArriveInOrderThroughTheUiThread) {
    auto w = open();
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) w->log(QString("worker line %1").arg(i), i % 2 ? LogLevel::Success : LogLevel::Info);
    });
    worker.join();
    // Posted, not written from the worker: nothing is there before the UI thread runs its events.
    EXPECT_TRUE(child<QPlainTextEdit>(*w, "log_text")->toPlainText().isEmpty());
    // The posted lines arrive only while events are processed, which wait_for does.
    ASSERT_TRUE(wait_for([&] { return log_lines(child<QPlainTextEdit>(*w, "log_text")).size() == 300; }));
    const QStringList messages = log_messages(child<QPlainTextEdit>(*w, "log_text"));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(messages[i], QString("worker line %1").arg(i));
    // Index 1 comes from i = 1, which is odd, so it was logged as Success.
    EXPECT_EQ(log_lines(child<QPlainTextEdit>(*w, "log_text"))[1].color, QColor("#6A9955"));
}

// Clearing replaces everything with one Info-coloured notice; copying puts the stamped text on the
// clipboard and confirms with one information box.
TEST_F(ActivityLogView, ClearLeavesOneLineAndCopyPutsItOnTheClipboard) {
    auto w = open();
    for (int i = 0; i < 5; ++i) w->log(QString("line %1").arg(i));
    QTest::mouseClick(child<QPushButton>(*w, "clear_log_button"), Qt::LeftButton);
    EXPECT_EQ(log_messages(child<QPlainTextEdit>(*w, "log_text")), QStringList{"Activity log cleared"});
    EXPECT_EQ(log_lines(child<QPlainTextEdit>(*w, "log_text"))[0].color, QColor("#4EC9B0"));

    // Seeded first, so the check below proves the copy replaced the clipboard's contents.
    QGuiApplication::clipboard()->setText("old contents");
    QTest::mouseClick(child<QPushButton>(*w, "copy_log_button"), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    // The whole log is the single cleared notice, with its stamp and one trailing line break.
    EXPECT_TRUE(copied.contains(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] Activity log cleared\\n$")))
        << copied.toStdString();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, qx::DialogKind::Information);
    EXPECT_EQ(boxes->shown[0].title, "Success");
    EXPECT_EQ(boxes->shown[0].text, "Log content copied to clipboard!");
}

// The window must be shown and active for the key click to reach its shortcut.
TEST_F(ActivityLogView, WrongEmptyOrCancelledPasswordIsDenied) {
    auto w = open();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // An empty answer, a letter case changed, a trailing space, and a cancelled prompt (nullopt).
    const std::optional<QString> answers[] = {QString(""), QString("S3cret pass"), QString("s3cret pass "),
                                              std::nullopt};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer ? answer->toStdString() : "cancel");
        // Cleared each round so the prompt and the denial are always boxes 0 and 1.
        boxes->clear();
        boxes->answer_text(answer);
        QTest::keyClick(w.get(), Qt::Key_F7, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(boxes->shown.size(), 2u);
        EXPECT_EQ(boxes->shown[0].kind, qx::DialogKind::Text);
        EXPECT_EQ(boxes->shown[0].title, "Debug Console");
        EXPECT_EQ(boxes->shown[0].text, "Enter password:");
        EXPECT_TRUE(boxes->shown[0].password);
        EXPECT_EQ(boxes->shown[1].kind, qx::DialogKind::Error);
        EXPECT_EQ(boxes->shown[1].title, "Access Denied");
        EXPECT_EQ(boxes->shown[1].text, "Incorrect password!");
        EXPECT_FALSE(w->debug_console);
        EXPECT_FALSE(qx::ConsoleTee::instance().attached());
    }
}

// With an empty configured password, even an empty answer is refused and no console opens.
TEST_F(ActivityLogView, WithoutAConfiguredPasswordTheConsoleStaysShut) {
    ::setenv("DEBUG_CONSOLE_PASSWORD", "", 1);
    qx::SecureConfig::set_encrypted_data(std::nullopt);
    auto w = open();
    for (const QString& answer : {QString(""), QString("anything")}) {
        boxes->clear();
        boxes->answer_text(answer);
        w->open_debug_console();
        ASSERT_EQ(boxes->shown.size(), 2u);
        EXPECT_EQ(boxes->shown[1].text, "Incorrect password!");
        EXPECT_FALSE(w->debug_console);
    }
}

// Opens the console with the right password, then checks its window, its header, the tee from a
// worker and from the UI thread, reopening, clearing, closing and asking again.
TEST_F(ActivityLogView, ConsoleShowsItsHeaderAndTeesWorkerOutputUntilClosed) {
    CapturedStreams real;
    auto w = open();
    boxes->answer_text(QString("s3cret pass"));
    w->open_debug_console();
    ASSERT_TRUE(w->debug_console);
    ASSERT_TRUE(w->console_text);
    EXPECT_EQ(w->debug_console->windowTitle(), "QX5 - Debug Console");
    EXPECT_EQ(w->debug_console->size(), QSize(900, 600));
    EXPECT_TRUE(w->debug_console->isVisible());
    // The header is the whole text: a date and time line, the terminal id, and a closing blank
    // line.
    const QRegularExpression header(
        "^=== Debug Console Activated ===\\nTime: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\n"
        "Terminal ID: 1b4e28ba-2fa1-11d2-883f-0016d3cca427\\n=== Streaming terminal outputs ===\\n\\n$");
    EXPECT_TRUE(w->console_text->toPlainText().contains(header)) << w->console_text->toPlainText().toStdString();

    // Printed on a worker thread: on the real streams at once, in the console through the UI thread.
    std::thread worker([] {
        qx::console_line("[OK] from the worker");
        std::cerr << "[ERROR] on standard error" << std::endl;
    });
    worker.join();
    EXPECT_NE(real.out.text().find("[OK] from the worker\n"), std::string::npos);
    EXPECT_NE(real.err.text().find("[ERROR] on standard error\n"), std::string::npos);
    // Lines from the worker reach the console only through posted events, so the test has to wait
    // for them.
    ASSERT_TRUE(wait_for([&] { return w->console_text->toPlainText().contains("[ERROR] on standard error\n"); }));
    EXPECT_TRUE(w->console_text->toPlainText().endsWith(
        "=== Streaming terminal outputs ===\n\n[OK] from the worker\n[ERROR] on standard error\n"));

    // The UI thread's own output shows at once.
    std::cout << "[DEBUG] ui thread" << std::endl;
    EXPECT_TRUE(w->console_text->toPlainText().endsWith("[DEBUG] ui thread\n"));

    // A second Ctrl+Shift+F7 only raises it: no password asked, same window.
    const auto console = w->debug_console;
    // Counts the password prompts so far; reopening an open console must not add one.
    const std::size_t asked = boxes->count(qx::DialogKind::Text);
    w->open_debug_console();
    EXPECT_EQ(boxes->count(qx::DialogKind::Text), asked);
    EXPECT_EQ(w->debug_console, console);

    // Clearing leaves only its own notice, with the header gone too.
    QTest::mouseClick(console->clear_button(), Qt::LeftButton);
    EXPECT_EQ(w->console_text->toPlainText(), "=== Console Cleared ===\n");

    QTest::mouseClick(console->close_button(), Qt::LeftButton);
    EXPECT_FALSE(w->debug_console);
    EXPECT_FALSE(w->console_text);
    EXPECT_FALSE(qx::ConsoleTee::instance().attached());
    // After closing, output from a thread still reaches the real stream; the short wait lets any
    // posted delivery run before the check.
    std::thread later([] { qx::console_line("[OK] after closing"); });
    later.join();
    QTest::qWait(20);
    EXPECT_NE(real.out.text().find("[OK] after closing\n"), std::string::npos);

    // Opening again asks again.
    boxes->answer_text(std::nullopt);
    w->open_debug_console();
    EXPECT_EQ(boxes->count(qx::DialogKind::Text), asked + 1);
    EXPECT_FALSE(w->debug_console);
}

// Closing the window itself, not its Close button, must detach the console as well.
TEST_F(ActivityLogView, TheConsoleCloseBoxDetachesItFromTheStreams) {
    CapturedStreams real;
    auto w = open();
    // Taken before the console opens; the check after closing shows the same buffer is still in
    // place.
    std::streambuf* const tee = std::cout.rdbuf();
    boxes->answer_text(QString("s3cret pass"));
    w->open_debug_console();
    ASSERT_TRUE(w->debug_console);
    EXPECT_TRUE(qx::ConsoleTee::instance().attached());
    w->debug_console->close();
    EXPECT_FALSE(w->debug_console);
    EXPECT_FALSE(qx::ConsoleTee::instance().attached());
    // The streams' buffers never change hands while the program runs: no writer can be caught
    // in the middle of a swap.
    EXPECT_EQ(std::cout.rdbuf(), tee);
    qx::console_line("[OK] after the console");
    EXPECT_NE(real.out.text().find("[OK] after the console\n"), std::string::npos);
}

TEST_F(ActivityLogView, QuittingWithTheConsoleOpenRestoresTheStreamsFirst) {
    CapturedStreams real;
    auto w = open();
    w->show();
    boxes->answer_text(QString("s3cret pass"));
    w->open_debug_console();
    ASSERT_TRUE(w->debug_console);
    // A QPointer goes null when the console is deleted, which lets the test see the deferred
    // deletion.
    QPointer<qx::DebugConsole> console = w->debug_console;

    boxes->answer(false);  // Cancel: nothing changes
    EXPECT_FALSE(w->on_closing());
    EXPECT_TRUE(w->debug_console);
    EXPECT_TRUE(qx::ConsoleTee::instance().attached());

    // Confirming the quit detaches the tee at once, while the console itself is deleted only when
    // events run.
    boxes->answer(true);
    EXPECT_TRUE(w->on_closing());
    EXPECT_FALSE(qx::ConsoleTee::instance().attached());
    QTest::qWait(20);  // deferred deletion
    EXPECT_FALSE(console);
    qx::console_line("[OK] only the real stream");
    EXPECT_NE(real.out.text().find("[OK] only the real stream\n"), std::string::npos);
}

}  // namespace
