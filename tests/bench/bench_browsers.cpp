// What the browsers cost per listing. quarrix-run harvests the same selection from the offline map
// site in "rapid" with 1, 2, 3 and 4 browsers, once with the browser as specified (--full-page) and
// once on the lean diet (the default), on the costly page (map tiles with their roads and labels
// under the whole window, fetched and decoded as the list grows and each listing opens, the
// search's pins, 1.5 MB of page script: what the real map's raster page costs a headless browser
// without GPU). For each run it prints, per listing, the processor seconds of the program, of
// ChromeDriver and of the browsers (sampled from /proc over the program's process tree; the
// browsers' split into browser process, renderers, GPU process and other helpers below), their
// memory at the peak (browsers as the sum of PSS), and wrong and missing rows against the site's
// own data. Then each change of the diet alone at 2 browsers (and the harder page that draws a
// vector layer by script as well), and "--browsers auto" on the plain page. Figures are printed;
// the goals are checked: processor time per listing at least halved on the costly page with 0
// wrong rows, and with auto at least 200 listings a minute on the plain page.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.h"
#include "harvest/browser_diet.h"
#include "process_figures.h"
#include "run_program.h"
#include "run_test_support.h"

namespace qx::test {
namespace {

const std::string kProvince = "İstanbul";
constexpr int kDistricts = 6;

// A browser program that changes the switches ChromeDriver gives it, for the rows that measure one
// change of the diet alone: `sed` expressions over the arguments, one a line.
std::filesystem::path switch_filter(const std::filesystem::path& dir, const std::string& name, const std::string& sed) {
    const std::filesystem::path script = dir / ("chromium-" + name);
    write_file(script, "#!/bin/sh\n"
                       "browser=$(command -v chromium || command -v chromium-browser)\n"
                       "args=$(for a in \"$@\"; do printf '%s\\n' \"$a\"; done | sed " + sed + ")\n"
                       "IFS='\n'\nexec \"$browser\" $args\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

struct BrowserSetup {
    std::string name;
    QStringList args;                   // beyond the selection
    std::filesystem::path browser;      // empty: the installed one
    bool costly = true;
    bool vector_layer = false;
};

struct Row {
    std::string name;
    std::string browsers;
    int listings = 0;
    double minutes = 0;
    double program_cpu = 0, driver_cpu = 0, browser_cpu = 0;  // seconds per listing
    double browser_process_cpu = 0, renderer_cpu = 0, gpu_cpu = 0, helper_cpu = 0;  // the browsers' split
    double program_mb = 0, browsers_mb = 0, browser_max_mb = 0;
    int wrong = 0, missing = 0;
    std::string sized_line;
    double total_cpu() const { return program_cpu + driver_cpu + browser_cpu; }
    double per_minute() const { return minutes > 0 ? listings / minutes : 0; }
};

Row measure(const BrowserSetup& setup, const std::string& browsers, const std::string& sector) {
    TempDir db_dir;
    RunProgram p(db_dir / "quarrix.db");
    p.test_waits = false;
    p.site.options().costly = setup.costly;
    p.site.options().vector_layer = setup.vector_layer;
    p.site.options().late_panel_ms = 500;
    if (!setup.browser.empty()) p.extra_env["CHROME_BINARY"] = QString::fromStdString(setup.browser.string());
    auto districts = reference_districts(kProvince);
    districts.resize(kDistricts);
    std::string joined;
    for (const auto& d : districts) joined += (joined.empty() ? "" : ",") + d;

    const auto start = std::chrono::steady_clock::now();
    p.start(QStringList{"--province", QString::fromStdString(kProvince), "--districts", QString::fromStdString(joined),
                        "--sectors", QString::fromStdString(sector), "--speed", "rapid", "--browsers",
                        QString::fromStdString(browsers)} +
            setup.args);
    const auto program = static_cast<pid_t>(p.process->processId());
    CpuAccount cpu(program);
    Row row;
    row.name = setup.name;
    row.browsers = browsers;
    long program_peak = 0, browsers_peak = 0, browser_max = 0;
    // Reading /proc costs this process time the run would otherwise have: processor times four
    // times a second, memory every two seconds.
    auto next_cpu = std::chrono::steady_clock::now(), next_memory = next_cpu;
    p.read_until(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now < next_cpu) return false;
            next_cpu = now + std::chrono::milliseconds(250);
            cpu.sample();
            if (now >= next_memory) {
                next_memory = now + std::chrono::seconds(2);
                program_peak = std::max(program_peak, pss_kb(program));
                const auto trees = browser_trees_kb(program);
                long sum = 0;
                for (long kb : trees) {
                    sum += kb;
                    browser_max = std::max(browser_max, kb);
                }
                browsers_peak = std::max(browsers_peak, sum);
            }
            return false;
        },
        1800);
    cpu.sample();
    EXPECT_EQ(p.finish(60), 0) << p.log().substr(0, 4000);
    row.minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;

    // Each stored row against the site's own listing of that phone.
    std::map<std::string, MapListing> expected;
    for (const auto& d : districts) {
        for (const auto& l : p.site.search(sector + ", " + d + ", " + kProvince).listings) {
            if (!l.phone.empty()) expected[digits_only(l.phone)] = l;
        }
    }
    std::set<std::string> seen;
    for (const auto& doc : stored_companies(p.profile.id)) {
        const std::string phone = digits_only(doc.value("telefon", ""));
        const auto it = expected.find(phone);
        if (it == expected.end() || !seen.insert(phone).second) {
            ++row.wrong;
            continue;
        }
        const MapListing& l = it->second;
        // (faaliyet_alani is the sector searched, not the listing's category.)
        if (doc.value("isim", "") != l.name || doc.value("adres", "") != l.address ||
            doc.value("web_sitesi", "") != expected_website(l) || doc.value("faaliyet_alani", "") != sector) {
            ++row.wrong;
        }
    }
    row.missing = static_cast<int>(expected.size() - seen.size());
    row.listings = static_cast<int>(seen.size());
    const double n = std::max(1, row.listings);
    row.program_cpu = cpu.program_seconds() / n;
    row.driver_cpu = cpu.driver_seconds() / n;
    row.browser_cpu = cpu.browser_seconds() / n;
    row.browser_process_cpu = cpu.browser_seconds(BrowserPart::Browser) / n;
    row.renderer_cpu = cpu.browser_seconds(BrowserPart::Renderer) / n;
    row.gpu_cpu = cpu.browser_seconds(BrowserPart::Gpu) / n;
    row.helper_cpu = cpu.browser_seconds(BrowserPart::Helper) / n;
    row.program_mb = program_peak / 1024.0;
    row.browsers_mb = browsers_peak / 1024.0;
    row.browser_max_mb = browser_max / 1024.0;
    for (const auto& line : p.lines) {
        if (line.contains(" GB free")) row.sized_line = to_std(line);
    }
    return row;
}

void print_header() {
    std::printf("\n%-34s %4s %5s %7s | %8s %8s %8s %8s | %8s %9s %9s | %5s %7s\n", "set-up", "brw", "rows", "rows/min",
                "program", "driver", "browsers", "total", "prog MB", "brws MB", "1 brw MB", "wrong", "missing");
    std::printf("%-34s %4s %5s %7s | %35s | %29s |\n", "", "", "", "", "CPU seconds per listing", "peak memory (PSS)");
}

void print(const Row& r) {
    std::printf("%-34s %4s %5d %8.1f | %8.3f %8.3f %8.3f %8.3f | %8.1f %9.1f %9.1f | %5d %7d\n", r.name.c_str(),
                r.browsers.c_str(), r.listings, r.per_minute(), r.program_cpu, r.driver_cpu, r.browser_cpu, r.total_cpu(),
                r.program_mb, r.browsers_mb, r.browser_max_mb, r.wrong, r.missing);
    std::printf("%-34s   browsers' CPU s per listing: browser process %.3f, renderers %.3f, GPU process %.3f, "
                "other helpers %.3f\n",
                "", r.browser_process_cpu, r.renderer_cpu, r.gpu_cpu, r.helper_cpu);
    std::fflush(stdout);
}

const std::string kCostlySector = "Kafe qxcount10 qxlate";

TEST(BenchBrowsers, ProcessorTimeAndMemoryPerListingAsSpecifiedAndLean) {
    const BrowserSetup full{"costly page, as specified", {"--full-page"}, {}};
    const BrowserSetup lean{"costly page, lean (default)", {}, {}};
    print_header();
    std::vector<std::pair<Row, Row>> pairs;
    for (const char* n : {"1", "2", "3", "4"}) {
        pairs.emplace_back(measure(full, n, kCostlySector), measure(lean, n, kCostlySector));
        print(pairs.back().first);
        print(pairs.back().second);
    }
    std::printf("\n");
    for (const auto& [f, l] : pairs) {
        std::printf("%s browsers: CPU per listing %.3f s as specified, %.3f s lean (%.2fx less); memory of the browsers "
                    "%.0f MB -> %.0f MB\n",
                    f.browsers.c_str(), f.total_cpu(), l.total_cpu(), l.total_cpu() > 0 ? f.total_cpu() / l.total_cpu() : 0,
                    f.browsers_mb, l.browsers_mb);
        EXPECT_EQ(l.wrong, 0);
        EXPECT_EQ(l.missing, 0);
        EXPECT_LE(l.total_cpu() * 2, f.total_cpu()) << "lean should at least halve the processor time per listing";
    }
}

// One change at a time, 2 browsers. The window size is what a contract's lean_window_size sets.
TEST(BenchBrowsers, EachChangeAlone) {
    TempDir tools;
    const BrowserSetup setups[] = {
        {"costly page, as specified", {"--full-page"}, {}},
        {"as specified + no images", {"--full-page"},
         switch_filter(tools.path(), "noimages", "'$a--blink-settings=imagesEnabled=false'")},
        // Measured and left out of the diet: it saved nothing.
        {"as specified + 32 MB disk cache", {"--full-page"},
         switch_filter(tools.path(), "cache", "'$a--disk-cache-size=33554432'")},
        // The address bar's drop-down pages, preloaded at every browser start: off in the diet.
        {"as specified + no address-bar pages", {"--full-page"},
         switch_filter(tools.path(), "nopopup", "'s/^--disable-features=.*/&,WebUIOmniboxPopup,WebUIOmniboxAimPopup/'")},
        {"lean (default)", {}, {}},
        {"lean, address-bar pages kept", {},
         switch_filter(tools.path(), "popup", "'s/,WebUIOmniboxPopup,WebUIOmniboxAimPopup//'")},
        {"lean + window 1280,800 (contract)", {},
         switch_filter(tools.path(), "narrow", "'s/^--window-size=.*/--window-size=1280,800/'")},
        // The harder page: a vector layer drawn by script over the tiles at each move.
        {"vector layer page, as specified", {"--full-page"}, {}, true, true},
        {"vector layer page, lean (default)", {}, {}, true, true},
    };
    print_header();
    for (const auto& setup : setups) {
        const Row row = measure(setup, "2", kCostlySector);
        print(row);
        EXPECT_EQ(row.wrong, 0);
        EXPECT_EQ(row.missing, 0);
    }
}

// "Browsers at once: auto" on the plain page beside fixed numbers of browsers.
TEST(BenchBrowsers, AutoOnThePlainPage) {
    const std::string sector = "Kafe qxcount20";
    const BrowserSetup plain{"plain page, lean", {}, {}, false};
    print_header();
    for (const char* n : {"2", "3", "4"}) print(measure(plain, n, sector));
    const Row automatic = measure(plain, "auto", sector);
    print(automatic);
    std::printf("\n%s\n", automatic.sized_line.c_str());
    EXPECT_GE(automatic.per_minute(), 200.0) << automatic.sized_line;
    EXPECT_EQ(automatic.wrong, 0);
    EXPECT_EQ(automatic.missing, 0);
}

}  // namespace
}  // namespace qx::test
