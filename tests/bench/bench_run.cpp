// A whole run from the main window on the offline map site: 2 districts, 1 sector, 25 listings
// each, stored in the fixture database. Prints
//   - the application's own cost per listing: the run's time minus the waits the product fixes
//     (one scroll pause per search, the pauses before and after each click), with the database
//     check and insert included; the browser's start is shown apart;
//   - the longest stall of the UI thread while the worker's lines, counters and progress arrive
//     (gaps between the turns of the event loop, measured by a 1 ms timer).
// Set QX_BENCH_REAL_WAITS=1 to run with the product's waits (about 2.2 s per listing); the own
// cost is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include "harvest/google_maps_scraper.h"
#include "store/business_record.h"
#include "run_test_support.h"

namespace qx::test {
namespace {

TEST(BenchRun, OwnCostPerListingAndLongestUiStall) {
    RunWindow r;
    // Every card on the first page: each search takes exactly one scroll pass.
    r.site.options().initial_cards = 40;
    const int per_search = 25;
    const QString sector = QString("Lokanta qxcount%1").arg(per_search);

    ScraperTiming timing;  // the product's waits
    if (!std::getenv("QX_BENCH_REAL_WAITS")) {
        timing.scroll_sleep = std::chrono::milliseconds(250);
        timing.before_click = std::chrono::milliseconds(20);
        timing.after_click = std::chrono::milliseconds(100);
    }
    r->run().options.scraper_timing = timing;
    r->run().options.run_timing = RunTiming{};  // no restart over 2 districts anyway
    r.choose(2, {sector});

    // The browser's start on its own, for the breakdown.
    QElapsedTimer setup_timer;
    setup_timer.start();
    {
        GoogleMapsScraper probe(true, timing, r.driver->options());
        probe.setup_driver();
        probe.close();
    }
    const double browser_start = setup_timer.elapsed() / 1000.0;

    // The UI thread's turns: a 1 ms timer; a long gap is a stall.
    QElapsedTimer clock;
    qint64 last_tick = -1;
    qint64 longest_gap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last_tick >= 0) longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });

    clock.start();
    child<QPushButton>(r.w(), "start_button")->click();
    const double start_handler = clock.elapsed() / 1000.0;
    ticker.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!r->worker_active() && child<QPushButton>(r.w(), "start_button")->isEnabled()) loop.quit();
    });
    poll.start();
    loop.exec();
    ticker.stop();
    const double total = clock.elapsed() / 1000.0;

    const int listings = 2 * per_search;
    ASSERT_EQ(r->run().state().total_collected, listings);
    ASSERT_EQ(r.count_of(QStringLiteral("TOPLAMA TAMAMLANDI: %1 firma toplandı!").arg(per_search)), 2);
    const double fixed = 2 * std::chrono::duration<double>(timing.scroll_sleep).count() +
                         listings * std::chrono::duration<double>(timing.before_click + timing.after_click).count();
    const double own = total - fixed;
    std::printf("\nRun of 2 districts x 1 sector, %d listings, each stored (check + insert)\n", listings);
    std::printf("  total %.3f s, fixed waits %.3f s, START handler %.3f s, browser start %.3f s\n", total, fixed,
                start_handler, browser_start);
    std::printf("  own cost %.1f ms per listing (%.1f ms without the browser's start)\n", own / listings * 1000,
                (own - browser_start) / listings * 1000);
    std::printf("  longest UI-thread stall while the run logged: %.1f ms\n", longest_gap / 1e6);

    // The save callback's part of it: the duplicate check, the insert and the posted lines and
    // counters, for fresh numbers.
    QElapsedTimer save_timer;
    save_timer.start();
    const int saves = 50;
    for (int i = 0; i < saves; ++i) {
        BusinessRecord record;
        record.isim = "Bench " + std::to_string(i);
        record.telefon = "+90 312 700 " + std::to_string(1000 + i);
        r->save_business_to_db(record);
    }
    const double save_ms = save_timer.nsecsElapsed() / 1e6 / saves;
    ASSERT_EQ(r->run().state().total_collected, listings + saves);
    std::printf("  of which the save callback (check + insert + posts): %.1f ms per listing\n", save_ms);
}

}  // namespace
}  // namespace qx::test
