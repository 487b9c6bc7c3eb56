// The console harvest on proxies: an unusual-traffic page through one proxy sends the browser to the
// next at once and the district is read there; once every proxy met one, the harvest ends as it does
// without proxies.
#include <gtest/gtest.h>

#include <sstream>

#include "forward_proxy.h"
#include "harvest/console_harvest.h"
#include "harvest_test_support.h"
#include "output_readers.h"
#include "proxy/proxy_entry.h"
#include "proxy/proxy_rotation.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

std::string entry(int port) { return "http://127.0.0.1:" + std::to_string(port); }

class ProxyHarvest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_self_contained_site(site));
        ASSERT_GT(a.start(), 0);
        ASSERT_GT(b.start(), 0);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        const auto left = wait_for_no_descendants(10);
        EXPECT_TRUE(left.empty()) << describe(left);
    }
    int harvest(const std::string& answers) {
        ConsoleHarvestOptions o;
        o.headless = true;
        o.timing = {std::chrono::milliseconds(500), std::chrono::milliseconds(50)};
        o.scraper_timing = quick_timing();
        o.driver_options = local_driver_options();
        const ProxyList list = parse_proxy_list({entry(a.port()), entry(b.port())});
        o.proxies = std::make_shared<ProxyRotation>(list.proxies);
        std::istringstream in(answers);
        return run_console_harvest(in, out, o);
    }
    std::size_t lines_with(const std::string& part) const {
        std::size_t n = 0;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
        return n;
    }

    MapSite site;
    ForwardProxy a{"A"}, b{"B"};
    TempDir dir;
    std::ostringstream out;

private:
    std::filesystem::path old_cwd_;
};

TEST_F(ProxyHarvest, ATrafficPageThroughOneProxySendsTheBrowserToTheNextAndTheDistrictIsRead) {
    site.set_captcha_via_proxy("A");
    ASSERT_EQ(harvest("İstanbul\nKadıköy\nKafe qxcount3\nCSV\n"), HARVEST_OK) << out.str();
    EXPECT_EQ(lines_with("Kadıköy: the map showed"), 1u) << out.str();
    EXPECT_EQ(lines_with("through 127.0.0.1:" + std::to_string(a.port()) +
                         "; the browser starts again on the next proxy and the search is made again"),
              1u)
        << out.str();
    EXPECT_EQ(site.searches_via("A"), 1);
    EXPECT_EQ(site.searches_via("B"), 1);
    EXPECT_EQ(site.searches_via(""), 0) << "a search went past the proxies";
    const auto written = file_names(dir.path());
    ASSERT_EQ(written.size(), 1u);
    std::string error;
    EXPECT_EQ(read_csv(written[0], &error).size(), 1u + 3) << error;
}

TEST_F(ProxyHarvest, WhenEveryProxyMetATrafficPageTheHarvestEndsThereAsWithoutProxies) {
    // The map shows this search's traffic page whatever the way in.
    EXPECT_EQ(harvest("İstanbul\nKadıköy\nKafe qxcount3 qxcaptcha\nCSV\n"), HARVEST_PAGE_CHANGED) << out.str();
    EXPECT_EQ(lines_with("the browser starts again on the next proxy"), 1u) << out.str();
    EXPECT_EQ(lines_with("every proxy met such a page in the last"), 1u) << out.str();
    EXPECT_EQ(site.searches_via("A"), 1);
    EXPECT_EQ(site.searches_via("B"), 1);
    EXPECT_EQ(site.searches_via(""), 0) << "a search went past the proxies";
}

}  // namespace
}  // namespace qx::test
