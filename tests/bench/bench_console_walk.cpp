// Speed of the console harvest's list walk on the offline map site: time per listing with a panel
// that renders at once and with one that renders 400 ms after the click (the old panel staying
// until then, as on the real map). The reader's own waits are the product's; the scroll and batch
// pauses are left out, so the figure is the reading itself.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "harvest/console_harvest.h"
#include "harvest_test_support.h"

namespace qx::test {
namespace {

TEST(BenchConsoleWalk, TimePerListing) {
    MapSite site;
    // Websites on the map site itself: the e-mail step stays on this machine and costs little.
    ASSERT_TRUE(start_self_contained_site(site));
    GoogleMapsScraper scraper(true, ScraperTiming{}, local_driver_options());
    scraper.setup_driver();
    const int count = 12;
    std::cout << "[ FIGURE ] console walk, " << count << " listings per search, product waits of the reader\n";
    for (const int late : {0, 400}) {
        site.options().late_panel_ms = late;
        const std::string sector = "Kafe qxlocalweb qxcount" + std::to_string(count) + (late ? " qxlate" : "");
        for (int round = 0; round < 3; ++round) {
            scraper.search_location("İstanbul", "Kadıköy " + std::to_string(round), sector);
            std::ostringstream out;
            ConsoleListWalk walk(scraper, out, {std::chrono::milliseconds(300), std::chrono::milliseconds(0)});
            walk.scroll_results(2);
            const auto start = std::chrono::steady_clock::now();
            walk.scrape_all_results();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::cout << "[ FIGURE ] panel after " << late << " ms: " << ms / count << " ms per listing, "
                      << walk.results().size() << " rows\n";
        }
    }
    scraper.close();
}

}  // namespace
}  // namespace qx::test
