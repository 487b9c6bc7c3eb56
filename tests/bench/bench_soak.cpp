// The soak: quarrix-run with 3 browsers harvests every district of a big province (39 districts,
// 2 sectors, 40 listings each: 3,120 listings) from the offline map site, half the lists with late
// panels, every listing with a local website that answers at once, late or not before the fetch
// gives up. Every 100 stored listings it samples the program's resident memory, open files and
// threads, and each browser's memory (the sum of PSS over its ChromeDriver's process tree), and
// prints the growth per 1,000 listings after the first 500. Goals: the program grows < 5 MB per
// 1,000 listings; open files and threads do not grow; no browser grows without bound; every
// listing is stored once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/text.h"
#include "process_figures.h"
#include "run_program.h"
#include "run_test_support.h"

namespace qx::test {
namespace {

const std::string kProvince = "İstanbul";
const std::vector<std::string> kSectors{"Lokanta qxcount40 qxlate qxlocalweb", "Kafe qxcount40 qxlocalweb"};

struct Sample {
    int listings = 0;
    double seconds = 0;
    long rss_kb = 0;
    int fds = 0;
    long threads = 0;
    std::vector<long> browsers_kb;
    long browsers_total_kb() const { return std::accumulate(browsers_kb.begin(), browsers_kb.end(), 0L); }
    long browser_max_kb() const {
        return browsers_kb.empty() ? 0 : *std::max_element(browsers_kb.begin(), browsers_kb.end());
    }
};

// Least-squares slope of value over listings, per 1,000 listings, of the samples from `from` on.
template <typename F>
double growth_per_1000(const std::vector<Sample>& samples, int from, F value) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& s : samples) {
        if (s.listings < from) continue;
        const double x = s.listings / 1000.0, y = value(s);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}


// Business websites: /site<N>/ answers at once, after 0.3 s, 1.2 s or (one in eight) 5 s, past the
// home-page fetch's deadline; every other path is a quick 404 (sitemaps, contact pages).
class SlowWebsites {
public:
    SlowWebsites() {
        server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
        server_.Get(R"(/site(\d+)/?)", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            static const int delays_ms[8] = {0, 0, 0, 300, 0, 1200, 0, 5000};
            std::this_thread::sleep_for(std::chrono::milliseconds(delays_ms[n % 8]));
            res.set_content("<html><body><p>Bize yazın: iletisim@firma" + std::to_string(n) + ".com.tr</p></body></html>",
                            "text/html; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SlowWebsites() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST(BenchSoak, ThreeBrowsersOverThreeThousandListings) {
    TempDir db_dir;
    RunProgram p(db_dir / "quarrix.db");
    SlowWebsites websites;
    p.site.options().website_base = websites.base();
    p.site.options().late_panel_ms = 600;
    write_file(p.dirs.work() / "user_settings.json", R"({"data_collection": {"collect_emails": true}})");

    const std::vector<std::string> districts = reference_districts(kProvince);
    const auto expected = expected_phones(p.site, kProvince, districts, kSectors);
    ASSERT_GE(expected.size(), 3000u);

    const auto start = std::chrono::steady_clock::now();
    p.start({"--province", QString::fromStdString(kProvince), "--districts", "all", "--sectors",
             QString::fromStdString(kSectors[0] + "," + kSectors[1]), "--browsers", "3"});
    const auto program = static_cast<pid_t>(p.process->processId());
    std::vector<Sample> samples;
    int saved = 0;
    int seen_lines = 0;
    auto sample = [&] {
        Sample s;
        s.listings = saved;
        s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.rss_kb = status_value(program, "VmRSS");
        s.fds = open_files(program);
        s.threads = status_value(program, "Threads");
        s.browsers_kb = browser_trees_kb(program);
        std::string each;
        for (long kb : s.browsers_kb) each += " " + std::to_string(kb / 1024);
        std::printf("[soak] %5d listings %6.0f s: program %6.1f MB, %3d files, %3ld threads; browsers (MB):%s\n",
                    s.listings, s.seconds, s.rss_kb / 1024.0, s.fds, s.threads, each.c_str());
        std::fflush(stdout);
        samples.push_back(std::move(s));
    };
    p.read_until(
        [&] {
            for (; seen_lines < p.lines.size(); ++seen_lines) {
                if (!p.lines[seen_lines].endsWith(" - Saved!")) continue;
                if (++saved % 100 == 0) sample();
            }
            return false;
        },
        7000);
    const int status = p.finish(60);
    EXPECT_EQ(status, 0) << p.log().substr(0, 20000);
    ASSERT_GE(saved, 3000);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto program_mb = growth_per_1000(samples, 500, [](const Sample& s) { return s.rss_kb / 1024.0; });
    const auto files = growth_per_1000(samples, 500, [](const Sample& s) { return double(s.fds); });
    const auto threads = growth_per_1000(samples, 500, [](const Sample& s) { return double(s.threads); });
    const auto browsers_mb = growth_per_1000(samples, 500, [](const Sample& s) { return s.browsers_total_kb() / 1024.0; });
    const auto browser_max_mb = growth_per_1000(samples, 500, [](const Sample& s) { return s.browser_max_kb() / 1024.0; });
    long peak_browser = 0;
    for (const auto& s : samples) peak_browser = std::max(peak_browser, s.browser_max_kb());
    std::printf("[soak] %d listings stored in %.0f s (%.1f listings/min) with 3 browsers\n", saved, seconds,
                saved / seconds * 60);
    std::printf("[soak] growth per 1,000 listings after the first 500: program %+.2f MB, %+.2f open files, "
                "%+.2f threads; browsers together %+.1f MB, the largest browser %+.1f MB (peak %.0f MB)\n",
                program_mb, files, threads, browsers_mb, browser_max_mb, peak_browser / 1024.0);

    EXPECT_LT(program_mb, 5.0);
    EXPECT_LT(files, 1.0);
    EXPECT_LT(threads, 1.0);
    // Every listing stored once.
    EXPECT_EQ(stored_phones_once(p.profile.id), expected);
    EXPECT_EQ(stored_companies(p.profile.id).size(), expected.size());
}

}  // namespace
}  // namespace qx::test
