// Round trips of the WebDriver client against raw HTTP to the same ChromeDriver: the median of one
// find-elements call and of one attribute read, side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "harvest/chromedriver_process.h"
#include "harvest/webdriver.h"
#include "harvest_test_support.h"

namespace qx::test {
namespace {

namespace wd = qx::webdriver;
using clock_type = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
    const auto start = clock_type::now();
    f();
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

TEST(BenchWebDriver, ClientAgainstRawHttp) {
    MapSite site;
    ASSERT_GT(site.start(), 0);
    ChromeDriverProcess::Options options;
    options.executable = ChromeDriverManager(local_driver_options()).install();
    ChromeDriverProcess process(options);
    wd::Session session(process.url(), {{"goog:chromeOptions", {{"args", GoogleMapsScraper::chrome_arguments(true)}}}});
    session.navigate(site.base_url() + "/maps/search/Kafe+qxcount40,+Kad%C4%B1k%C3%B6y,+%C4%B0stanbul");

    HttpSession raw;
    const std::string base = process.url() + "/session/" + session.id();
    const std::string find_body = R"({"using":"css selector","value":"a.hfpxzc"})";
    const auto cards = session.find_elements(wd::By::Css, "a.hfpxzc");
    ASSERT_FALSE(cards.empty());
    const std::string attribute_url = base + "/element/" + cards[0].id() + "/attribute/aria-label";

    const int rounds = 300;
    std::vector<double> ours_find, raw_find, ours_attr, raw_attr;
    for (int i = 0; i < 20; ++i) {  // warm-up
        session.find_elements(wd::By::Css, "a.hfpxzc");
        raw.post(base + "/elements", find_body, "application/json; charset=utf-8");
    }
    std::size_t found = 0;
    for (int i = 0; i < rounds; ++i) {
        ours_find.push_back(time_ms([&] { found += session.find_elements(wd::By::Css, "a.hfpxzc").size(); }));
        raw_find.push_back(time_ms([&] { found += raw.post(base + "/elements", find_body, "application/json; charset=utf-8").body.size() > 0; }));
        ours_attr.push_back(time_ms([&] { found += cards[0].attribute("aria-label")->size(); }));
        raw_attr.push_back(time_ms([&] { found += raw.get(attribute_url).body.size(); }));
    }
    EXPECT_GT(found, 0u);
    const double of = median_ms(ours_find), rf = median_ms(raw_find), oa = median_ms(ours_attr), ra = median_ms(raw_attr);
    std::printf("\nWebDriver round trips, median of %d (%zu cards on the page)\n", rounds, cards.size());
    std::printf("  %-24s %10s %10s %10s\n", "command", "client ms", "raw ms", "overhead");
    std::printf("  %-24s %10.3f %10.3f %+9.1f%%\n", "find elements (css)", of, rf, (of / rf - 1) * 100);
    std::printf("  %-24s %10.3f %10.3f %+9.1f%%\n", "attribute read", oa, ra, (oa / ra - 1) * 100);
    // One script that reads every card's href and label at once, for comparison.
    std::vector<double> batch;
    for (int i = 0; i < rounds; ++i) {
        batch.push_back(time_ms([&] {
            session.execute_script("return Array.from(document.querySelectorAll('a.hfpxzc'), a => [a.href, a.getAttribute('aria-label')]);");
        }));
    }
    std::printf("  %-24s %10.3f\n", "all cards in one script", median_ms(batch));
    session.quit();
}

}  // namespace
}  // namespace qx::test
