// Speed modes' pacing, the mobile filter's numbers, the prefix rule and the e-mail lookup pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/http_session.h"
#include "harvest/speed_mode.h"
#include "run/browser_sizing.h"
#include "run/email_lookup_pool.h"
#include "run/mobile_filter.h"
#include "settings/mobile_prefix.h"
#include "settings/settings_manager.h"
#include "support/silent_server.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Each mode's scroll, click and page-load values replace the matching pauses. The fixed sleeps
// move over to the signal waits, so pacing never shortens how long a scroll result or a panel may
// take to appear. For "fast", scroll_sleep becomes 1000 ms, and scroll_signal_wait keeps the fixed
// scroll_sleep.
TEST(SpeedMode, EachModeSetsItsPausesAndKeepsTheFixedWaitsAsTimeOuts) {
    struct Case {
        const char* name;
        ms scroll, click, page_load;
    } cases[] = {{"rapid", 500ms, 300ms, 1000ms},
                 {"fast", 1000ms, 500ms, 2000ms},
                 {"slow", 2000ms, 1000ms, 3000ms},
                 {"turtle", 3000ms, 2000ms, 5000ms}};
    // A default-built timing is the fixed baseline that every mode is compared against.
    const ScraperTiming fixed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mode = default_speed_mode(c.name);
        ASSERT_TRUE(mode);
        const ScraperTiming t = paced_timing(*mode, fixed);
        // A pause is never shorter than the mode's value.
        EXPECT_EQ(t.scroll_sleep, c.scroll);
        EXPECT_EQ(t.after_click, c.click);
        // The reader's click pause follows the same click value as after_click.
        EXPECT_EQ(t.reader_click_pause, c.click);
        EXPECT_EQ(t.page_load_sleep, c.page_load);
        // before_click is not part of a mode and keeps its fixed value.
        EXPECT_EQ(t.before_click, fixed.before_click);
        // The signals after them wait as long as the fixed sleeps did, and the grace after that.
        EXPECT_EQ(t.scroll_signal_wait, fixed.scroll_sleep);
        // panel_grace takes in the fixed after_click, so the total time a panel may take is no
        // shorter than it was before pacing.
        EXPECT_EQ(t.panel_grace, fixed.after_click + fixed.panel_grace);
        EXPECT_EQ(t.list_wait, fixed.list_wait);
        EXPECT_EQ(t.feed_wait, fixed.feed_wait);
        EXPECT_EQ(t.title_wait, fixed.title_wait);
    }
    // Turtle is at least as slow as the fixed waits: 0.2 + 2 s a card, 3 s a scroll pass.
    const ScraperTiming turtle = paced_timing(*default_speed_mode("turtle"), fixed);
    // Turtle's click is 2000 ms, so before_click plus 2 s must at least equal the fixed
    // before_click plus after_click.
    EXPECT_GE(turtle.before_click + turtle.after_click, fixed.before_click + fixed.after_click);
    EXPECT_GE(turtle.scroll_sleep, fixed.scroll_sleep);
}

// The table values are seconds and become milliseconds: 0.25 gives 250 ms, 1 gives 1000 ms, and
// zero is accepted.
TEST(SpeedMode, DelaysComeFromTheTableAndBadOnesAreRefused) {
    const auto mode = speed_mode_from_delays("fast", {{"scroll", 0.25}, {"click", 1}, {"page_load", 0}});
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->scroll, 250ms);
    EXPECT_EQ(mode->click, 1000ms);
    EXPECT_EQ(mode->page_load, 0ms);
    // These are refused: an unknown mode name, a table without the three keys, a text value, and a
    // negative number.
    EXPECT_FALSE(speed_mode_from_delays("warp", {{"scroll", 1}, {"click", 1}, {"page_load", 1}}));
    EXPECT_FALSE(speed_mode_from_delays("fast", nlohmann::json::object()));
    EXPECT_FALSE(speed_mode_from_delays("fast", {{"scroll", "1"}, {"click", 1}, {"page_load", 1}}));
    EXPECT_FALSE(speed_mode_from_delays("fast", {{"scroll", -1}, {"click", 1}, {"page_load", 1}}));
    // Mode names match case-sensitively, so "Fast" finds nothing.
    EXPECT_FALSE(default_speed_mode("Fast"));
    EXPECT_EQ(speed_mode_line(default_speed_mode("rapid")), "Speed mode: rapid (scroll 0.5 s, click 0.3 s, page load 1 s)");
    // With no usable mode, the line says the fixed waits apply.
    EXPECT_EQ(speed_mode_line(std::nullopt), "Speed mode: none usable in the settings; the fixed waits apply");
}

// Every spelling is turned into +90 international form before the prefix is compared. So 0532…, a
// bare 532… and 90532… all match "+905", while 0216… numbers do not. A +49 number, an empty string
// and text without digits never match.
TEST(MobileFilter, NumbersInEveryStyleAreComparedInInternationalForm) {
    struct Case {
        const char* phone;
        bool mobile;
    } cases[] = {
        {"0532 123 45 67", true},   {"+90 532 123 45 67", true}, {"(0532) 123 45 67", true},
        {"905321234567", true},     {"05321234567", true},       {"+905321234567", true},
        {"0 (532) 123-45-67", true}, {"5321234567", true},
        {"0216 123 45 67", false},  {"+90 216 123 45 67", false}, {"(0212) 555 00 11", false},
        {"902161234567", false},    {"444 1 234", false},         {"+49 151 23456789", false},
        {"", false},                {"not a number", false},
    };
    for (const auto& c : cases) EXPECT_EQ(phone_has_prefix(c.phone, "+905"), c.mobile) << c.phone;
    EXPECT_EQ(international_number("(0532) 123 45 67"), "+905321234567");
    // The prefix is a plain leading match on the international form: "+90" also covers the 0216
    // number, and "+9054" rejects +90532….
    EXPECT_TRUE(phone_has_prefix("0216 123 45 67", "+90"));
    EXPECT_FALSE(phone_has_prefix("0532 123 45 67", "+9054"));
}

// A valid prefix is empty, or a plus followed only by one or more digits. A missing plus, a lone
// plus, a doubled plus, spaces and letters are all refused.
TEST(MobileFilter, APrefixIsPlusAndDigitsOrEmpty) {
    for (const char* good : {"", "+905", "+9", "+1234567890"}) EXPECT_TRUE(is_valid_mobile_prefix(good)) << good;
    for (const char* bad : {"+", "905", "0532", "+90 5", "+90a", " +905", "++905", "+905 "}) {
        EXPECT_FALSE(is_valid_mobile_prefix(bad)) << bad;
    }
}

// Three jobs sleep 300, 50 and 150 ms. Running side by side they finish in the order 1, 2, 0; run
// one after another they would record 0, 1, 2.
TEST(EmailLookupPool, JobsEndInTheirOwnTimeAndWaitSeesThemAll) {
    EmailLookupPool pool(3);
    std::mutex mutex;
    std::vector<int> ended;
    const int delays[] = {300, 50, 150};
    for (int i = 0; i < 3; ++i) {
        pool.submit([&, i] {
            std::this_thread::sleep_for(ms(delays[i]));
            std::lock_guard lock(mutex);
            ended.push_back(i);
        });
    }
    // wait returns only after all three jobs have appended, so ended can be read here without the
    // lock.
    pool.wait();
    // Each is done the moment its own lookup ends: the short ones first.
    EXPECT_EQ(ended, (std::vector<int>{1, 2, 0}));
}

// Two slots and eight 30 ms jobs; most records the highest number of jobs seen running at the same
// time.
TEST(EmailLookupPool, SubmitWaitsWhileAsManyAsAllowedAreInFlight) {
    EmailLookupPool pool(2);
    std::atomic<int> running{0}, most{0}, done{0};
    for (int i = 0; i < 8; ++i) {
        pool.submit([&] {
            const int now = ++running;
            // compare_exchange_weak reloads seen when it fails, so the loop retries until most is
            // at least now.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(30ms);
            --running;
            ++done;
        });
        // Checked after every submit: submit blocks while two jobs are running, so a third never
        // starts.
        EXPECT_LE(most.load(), 2);
    }
    pool.wait();
    EXPECT_EQ(done, 8);
    EXPECT_EQ(most, 2);
    // A throwing job neither kills its thread nor blocks the pool.
    pool.submit([] { throw std::runtime_error("lookup failed"); });
    // This job must still run after the throwing one, which brings done to 9.
    pool.submit([&] { ++done; });
    pool.wait();
    EXPECT_EQ(done, 9);
}

// The silent server would hold each get for its 20 s time-out. The shared cancel flag, set after
// 300 ms, must end the first get with Aborted and make the second return Aborted without waiting.
TEST(EmailLookupPool, ACancelledSessionEndsAHungLookupAndStartsNoOther) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    std::atomic<bool> cancel{false};
    std::atomic<int> aborted{0};
    {
        EmailLookupPool pool(2);
        for (int i = 0; i < 2; ++i) {
            pool.submit([&] {
                HttpSession session;
                session.set_cancel(&cancel);
                HttpOptions options;
                options.timeout = 20s;
                const auto first = session.get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", options);
                const auto next = session.get("http://127.0.0.1:" + std::to_string(silent.port()) + "/more", options);
                // A job counts only when both of its requests report Aborted.
                aborted += first.error == HttpError::Aborted && next.error == HttpError::Aborted;
            });
        }
        // 300 ms gives both jobs time to reach their first, hung get before the cancel.
        std::this_thread::sleep_for(300ms);
        cancel = true;
        // Leaving the scope waits for both: they end at the cancel, not at their 20 s time-out.
    }
    EXPECT_EQ(aborted, 2);
}

// "Browsers at once: auto": the cores keep 1.5 browsers each busy, the free memory beyond a 1 GB
// reserve holds one per 500 MB, and the smaller of the two wins, within 1 to 8.
TEST(BrowserSizing, TheCoresAndTheFreeMemoryDecideHowManyBrowsersRun) {
    constexpr std::int64_t GB = 1024LL * 1024 * 1024;
    const struct {
        const char* what;
        MachineFacts machine;
        int browsers;
        const char* line;
    } cases[] = {
        {"this workstation", {2, 21 * GB}, 3, "3 browsers: 2 cores, 21 GB free"},
        {"one core", {1, 8 * GB}, 1, "1 browser: 1 core, 8 GB free"},
        {"memory holds fewer than the cores keep busy", {4, 2 * GB + GB / 2}, 3, "3 browsers: 4 cores, 3 GB free"},
        {"hardly any memory left: still one", {4, GB}, 1, "1 browser: 4 cores, 1 GB free"},
        {"nothing known of the memory: one", {2, 0}, 1, "1 browser: 2 cores, 0 GB free"},
        {"a big machine: no more than the most a run takes", {32, 128 * GB}, SettingsManager::kMaxBrowsers,
         "8 browsers: 32 cores, 128 GB free"},
    };
    // Worked for the third case: 4 cores keep 6 browsers busy, and 2.5 GB minus the 1 GB reserve
    // holds 3 at 500 MB each, so 3 wins. The line rounds 2.5 GB up to 3 GB.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int browsers = auto_browser_count(c.machine);
        EXPECT_EQ(browsers, c.browsers);
        EXPECT_EQ(auto_browser_line(browsers, c.machine), c.line);
    }
    // The live machine must report at least one core and some free memory.
    const MachineFacts here = machine_facts();
    EXPECT_GE(here.cores, 1);
    EXPECT_GT(here.free_bytes, 0);
}

}  // namespace
}  // namespace qx::test
