// The mini screen on the offscreen platform: what it shows before, during (running, paused) and
// after a run, how it comes and goes, and that there is never a second one.
#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/mini_screen.h"
#include "run_test_support.h"

namespace qx::test {
namespace {

// Drives the main window's compact always-on-top mini screen through its lifecycle: before a run,
// while a run is running or paused, and after the run ends. Each check reads the mini screen's
// labels, indicator colour and bar state against the shared colour record kColors. `minimise`
// hides the main window and waits for the mini screen to appear. `expect_restored` waits for it to
// go and checks that the main window is back, centred. The run cases share the window and its run
// through `RunWindow`, so the run state and the mini screen labels are compared live.
const ColorRecord kColors;

// Counts every MiniScreen child of the window, not just the one in `w.mini_screen`, so a second
// instance would show up here.
int mini_screens(QuarrixScraperPro& w) { return static_cast<int>(w.findChildren<MiniScreen*>().size()); }

void minimise(QuarrixScraperPro& w) {
    w.showMinimized();
    // The mini screen is made in response to the minimise, so the pointer is polled for up to 2
    // seconds rather than read at once.
    wait_for([&] { return bool(w.mini_screen); }, 2);
    pump(0.05);
}

// Shown again in the normal state, centred on the screen, with the mini screen gone.
void expect_restored(QuarrixScraperPro& w) {
    ASSERT_TRUE(wait_for([&] { return !w.mini_screen && w.isVisible(); }, 3));
    EXPECT_FALSE(w.isMinimized());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Halves with rounding toward negative infinity, as a centring calculation does when the
    // window is larger than the screen: for v = -5 this gives -((5 + 1) / 2) = -3, where plain C++
    // division would give -2.
    const auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    // Within the platform's frame margin.
    EXPECT_NEAR(w.pos().x(), screen.x() + floor_half(screen.width() - w.width()), 4);
    EXPECT_NEAR(w.pos().y(), screen.y() + floor_half(screen.height() - w.height()), 4);
    pump(0.05);
    // The events are pumped first so that a closed mini screen has been deleted before the
    // children are counted.
    EXPECT_EQ(mini_screens(w), 0);
}

TEST(MiniScreen, PulseSizeSwingsBetweenEightAndTwelvePixels) {
    int smallest = 100, largest = 0;
    // The 400 samples cover t from 0 to 3.99. That is more than one period of sin(2t), which is π
    // long, so both the low and the high extremes are passed.
    for (int i = 0; i < 400; ++i) {
        const int size = MiniScreen::pulse_size(i * 0.01);
        smallest = std::min(smallest, size);
        largest = std::max(largest, size);
    }
    EXPECT_EQ(smallest, 8);
    EXPECT_LE(largest, 12);
    // Samples every 0.01 need not land exactly on the peak, so 11 is accepted as the largest
    // sampled size, while the exact calls below pin the extremes.
    EXPECT_GE(largest, 11);
    EXPECT_EQ(MiniScreen::pulse_size(0), 10);
    EXPECT_EQ(MiniScreen::pulse_size(M_PI / 4), 12);      // sin(2t) = 1
    EXPECT_EQ(MiniScreen::pulse_size(3 * M_PI / 4), 8);   // sin(2t) = -1
}

TEST(MiniScreen, BeforeARunItShowsReadyAndComesAndGoesOneAtATime) {
    RunWindow r;
    QuarrixScraperPro& w = r.w();
    w.show();
    minimise(w);
    ASSERT_TRUE(w.mini_screen);
    MiniScreen* mini = w.mini_screen;
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(mini->isVisible());
    EXPECT_EQ(mini->windowTitle(), "Quarrix - Active");
    EXPECT_EQ(mini->size(), QSize(380, 220));
    EXPECT_TRUE(mini->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // This places the 380 by 220 window 20 pixels from the right edge and 40 from the bottom.
    EXPECT_EQ(mini->pos(), QPoint(screen.width() - 400, screen.height() - 260));
    EXPECT_EQ(mini->mini_location_label->text(), "Location: Turkey / Ready");
    EXPECT_EQ(mini->mini_status_label->text(), "Status: Ready");
    EXPECT_EQ(mini->mini_collected_label->text(), "Total Collected: 0");
    EXPECT_EQ(mini->mini_canvas->circle_color(), QColor(kColors.secondary));
    EXPECT_FALSE(mini->bar_moving());
    EXPECT_EQ(mini->restore_button->text(), QStringLiteral("↑ Restore Window"));
    // The indicator pulses around the canvas centre.
    const QRect box = mini->mini_canvas->circle_box();
    // QRect(0, 0, 20, 20).center() is (9, 9) under Qt's integer rounding, so the pulsing box must
    // share that centre whatever its current size.
    EXPECT_EQ(box.center(), QRect(0, 0, 20, 20).center());
    EXPECT_GE(box.width(), 8);
    EXPECT_LE(box.width(), 12);

    // A further minimise event makes no second one.
    w.on_minimize();
    // Both the minimise handler and the direct creation call must reuse the existing mini screen:
    // the pointer stays the same and only one child exists.
    w.create_mini_screen();
    pump(0.05);
    EXPECT_EQ(mini_screens(w), 1);
    EXPECT_EQ(w.mini_screen, mini);

    // The close box brings the main window back, centred; the application goes on.
    mini->close();
    expect_restored(w);

    // A double click anywhere in it.
    minimise(w);
    ASSERT_TRUE(w.mini_screen);
    // The label is a child of the mini screen, so a double click on it counts as a double click
    // inside the mini screen.
    QTest::mouseDClick(w.mini_screen->mini_status_label, Qt::LeftButton);
    expect_restored(w);

    // The restore button.
    minimise(w);
    ASSERT_TRUE(w.mini_screen);
    w.mini_screen->restore_button->click();
    expect_restored(w);
}

TEST(MiniScreen, ListingsWaitingForTheDatabaseServerAreCounted) {
    MiniScreenState state;
    state.is_running = true;
    state.counters.total_collected = 5;
    // The state is captured by reference, so later changes to it are seen at the next
    // `update_mini_stats`; the constructor already shows the count without an update.
    MiniScreen mini(kColors, QString(), [&] { return state; });
    EXPECT_EQ(mini.mini_collected_label->text(), "Total Collected: 5");
    state.waiting = 3;
    mini.update_mini_stats();
    // The waiting count is appended in parentheses only once it is non-zero.
    EXPECT_EQ(mini.mini_collected_label->text(), "Total Collected: 5 (3 waiting)");
}

TEST(MiniScreen, DuringARunItFollowsTheDistrictTheCountAndThePause) {
    RunWindow r;
    QuarrixScraperPro& w = r.w();
    r.choose(1, {"Çiçekçi qxcount12"});
    // The expected location is the province combo's current text joined with the first district
    // entry, in the same "province / district" form the run reports.
    const QString expected_location = child<QComboBox>(w, "province_combo")->currentText() + " / " + child<QListWidget>(w, "district_listbox")->item(0)->text();
    w.show();
    child<QPushButton>(w, "start_button")->click();
    ASSERT_TRUE(wait_for([&] { return w.run().current_location() == expected_location; }, 30));
    minimise(w);
    ASSERT_TRUE(w.mini_screen);
    MiniScreen* mini = w.mini_screen;
    EXPECT_EQ(mini->mini_location_label->text(), "Location: " + expected_location);
    EXPECT_EQ(mini->mini_status_label->text(), "Status: Scraping...");
    EXPECT_TRUE(mini->bar_moving());
    EXPECT_EQ(mini->mini_canvas->circle_color(), QColor(kColors.success));

    // The count follows the stored listings within a second.
    ASSERT_TRUE(wait_for([&] { return w.run().state().total_collected >= 2; }, 60));
    const int now = w.run().state().total_collected;
    // The loop also stops if the count moves on, because the total can change between reading
    // `now` and the label's next refresh; 1.1 seconds leaves room for a refresh interval of one
    // second.
    ASSERT_TRUE(wait_for([&] { return mini->mini_collected_label->text() == QString("Total Collected: %1").arg(now) ||
                                      w.run().state().total_collected != now; },
                         1.1));

    // Paused: amber, still "Scraping...".
    w.pause_scraping();
    pump(0.12);
    EXPECT_EQ(mini->mini_canvas->circle_color(), QColor(kColors.warning));
    // Waiting over a second lets at least one status refresh happen while paused, proving that a
    // pause does not change the status text.
    pump(1.05);
    EXPECT_EQ(mini->mini_status_label->text(), "Status: Scraping...");
    EXPECT_TRUE(mini->bar_moving());
    w.resume_scraping();
    pump(0.12);
    EXPECT_EQ(mini->mini_canvas->circle_color(), QColor(kColors.success));

    // The end: "Ready", the bar stops, blue, the last district stays.
    ASSERT_TRUE(r.wait_until_idle(90));
    // After the run goes idle, more than a second passes so the mini screen has refreshed to its
    // end state.
    pump(1.1);
    ASSERT_EQ(w.mini_screen, mini);
    EXPECT_EQ(mini->mini_status_label->text(), "Status: Ready");
    EXPECT_FALSE(mini->bar_moving());
    EXPECT_EQ(mini->mini_canvas->circle_color(), QColor(kColors.secondary));
    EXPECT_EQ(mini->mini_location_label->text(), "Location: " + expected_location);
    // `total_collected` is read with `.load()`, so the label is compared with the atomic's current
    // value.
    EXPECT_EQ(mini->mini_collected_label->text(), QString("Total Collected: %1").arg(w.run().state().total_collected.load()));
    EXPECT_EQ(w.run().state().total_collected, 12);
}

}  // namespace
}  // namespace qx::test
