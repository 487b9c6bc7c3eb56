// The list harvester's own cost per card on the offline map site: the whole harvest minus the
// waits the product fixes (each scroll pass's sleep, the sleeps before and after each click),
// divided by the cards. Set QX_BENCH_REAL_WAITS=1 to run with the product's waits instead of
// short ones (the run then takes about 2.5 s per card, and the figure also holds what the browser's
// processes take to wake after each 2-second wait: a few milliseconds per card). QX_CARDS=N
// harvests N cards instead of 60.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "harvest/listing_readers.h"
#include "harvest_test_support.h"
#include "settings/settings_manager.h"

namespace qx::test {
namespace {

using clock_type = std::chrono::steady_clock;

TEST(BenchHarvest, EngineCostPerCard) {
    MapSiteOptions options;
    options.initial_cards = 20;
    options.batch_cards = 20;
    MapSite site(options);
    ASSERT_GT(site.start(), 0);
    use_map_site(site);
    get_settings_manager().set("data_collection.collect_emails", false);

    ScraperTiming timing;  // the product's waits
    if (!std::getenv("QX_BENCH_REAL_WAITS")) {
        timing.scroll_sleep = std::chrono::milliseconds(250);
        timing.before_click = std::chrono::milliseconds(20);
        timing.after_click = std::chrono::milliseconds(100);
    }
    GoogleMapsScraper scraper(true, timing, local_driver_options());
    scraper.setup_driver();
    const int cards = std::getenv("QX_CARDS") ? std::atoi(std::getenv("QX_CARDS")) : 60;
    const auto search_started = clock_type::now();
    scraper.search_location("İstanbul", "Kadıköy", "Kafe qxcount" + std::to_string(cards));
    const double search_s = std::chrono::duration<double>(clock_type::now() - search_started).count();

    int passes = 0;
    const auto started = clock_type::now();
    const auto records = scraper.collect_all_business_data(
        10, [&](const std::string& message, LogLevel) {
            if (message.rfind("\n[FAZ 1", 0) == 0) std::printf("  phase 1 done after %.3f s\n",
                                                              std::chrono::duration<double>(clock_type::now() - started).count());
        },
        {}, [&] {
            ++passes;  // one call per scroll pass and one per card
            return ControlState{};
        }).records;
    const double total = std::chrono::duration<double>(clock_type::now() - started).count();
    ASSERT_EQ(static_cast<int>(records.size()), cards);
    const int scroll_passes = passes - cards;
    const double fixed = scroll_passes * std::chrono::duration<double>(timing.scroll_sleep).count() +
                         cards * std::chrono::duration<double>(timing.before_click + timing.after_click).count();
    const double per_card_ms = (total - fixed) / cards * 1000;
    std::printf("\nList harvest of %d cards (%d scroll passes)\n", cards, scroll_passes);
    std::printf("  total %.3f s, fixed waits %.3f s, engine cost %.1f ms per card\n", total, fixed, per_card_ms);
    std::printf("  (the search before it: %.3f s)\n", search_s);

    // What one card's round trips cost on this machine right now: the card lookup script, the
    // mouse click at a point (W3C actions; the harvester's click), the WebDriver element click
    // command (for comparison), the panel read.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto time_ms = [](auto&& f) {
        const auto start = clock_type::now();
        f();
        return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    };
    std::vector<double> lookups, mouse_clicks, element_clicks, panels;
    const auto elements = scraper.browser().find_elements(webdriver::By::Css, "a.hfpxzc");
    for (int i = 0; i < 20 && i < static_cast<int>(elements.size()); ++i) {
        lookups.push_back(time_ms([&] { scraper.browser().execute_script("return document.querySelector('a.hfpxzc');"); }));
        const auto point = scraper.browser().execute_script(
            "arguments[0].scrollIntoView({block: 'center'}); const r = arguments[0].getBoundingClientRect(); return [Math.floor(r.left + r.width / 2), Math.floor(r.top + r.height / 2)];",
            {elements[i].to_json()});
        mouse_clicks.push_back(time_ms([&] { scraper.browser().click_at(point[0].get<int>(), point[1].get<int>()); }));
        element_clicks.push_back(time_ms([&] { elements[i].click(); }));
        panels.push_back(time_ms([&] { read_panel(scraper.browser()); }));
    }
    std::printf("  per-card round trips (median): card lookup script %.1f ms, mouse click %.1f ms "
                "(element click command %.1f ms), panel read %.1f ms\n",
                median(lookups), median(mouse_clicks), median(element_clicks), median(panels));
    scraper.close();
}

}  // namespace
}  // namespace qx::test
