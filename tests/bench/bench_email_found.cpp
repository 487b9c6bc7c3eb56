// Over the fixture websites that hide their addresses (and a few that show them plainly, or show
// none), the share of listings whose stored e-mail was found on the site rather than made up from
// its host: once as the list harvester stores it, once as the console harvest does.
#include <QCoreApplication>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "common/http_session.h"
#include "fixtures/websites/hidden_email_sites.h"
#include "fixtures/websites/website_fixture.h"
#include "harvest/advanced_email_extractor.h"
#include "harvest/listing_readers.h"
#include "settings/settings_manager.h"
#include "support/console_capture.h"

namespace {

double percent(int part, int whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

// The body cap's worth of awkward page: prose full of "at", "(at)" and "@" that make no address,
// then an inline image of 900 kB of base64, then one spelled-out address.
std::string awkward_page() {
    std::string page = "<html><body>";
    while (page.size() < 1024 * 1024) page += "<p>Ahşap işçiliği at the shop @ 5 TL (at) kapı [dot]</p>";
    page += "<img src=\"data:image/png;base64,";
    for (std::size_t i = 0; i < 900 * 1024; ++i) page += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37) % 64];
    return page + "\">info [at] firma [dot] com</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("LOOKUP_PRIVATE_ADDRESSES", "all", 0);  // the fixture websites are on this machine
    QCoreApplication app(argc, argv);
    qx::get_settings_manager().set("data_collection.collect_emails", true);

    qx::test::WebsiteFixture fixture;
    qx::test::serve_hidden_email_sites(fixture);
    const qx::test::ScopedHttpProxy proxy(fixture);
    qx::HttpSession session;

    std::optional<qx::test::ConsoleCapture> sink(std::in_place);  // the extractor's console lines
    const auto& sites = qx::test::hidden_email_sites();
    int list_found = 0;
    int console_found = 0;
    std::string table;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& site : sites) {
        // The list harvester: the lookup's address, or "info@" and the host when it has none.
        const std::string found = qx::extract_email_from_website(site.url(), session);
        list_found += found.empty() ? 0 : 1;
        // The console harvest: method 1 alone, then its own rule about foreign domains.
        qx::AdvancedEmailExtractor extractor(&session);
        const std::string found_by_method1 = extractor.extract_email(site.url());
        const std::string stored = qx::console_email(site.url(), found_by_method1);
        const bool console_on_site = !stored.empty() && stored == found_by_method1;
        console_found += console_on_site ? 1 : 0;
        char row[256];
        std::snprintf(row, sizeof row, "  %-56s %-28s %s\n", site.name.c_str(),
                      found.empty() ? "(made up)" : found.c_str(), console_on_site ? "found" : "made up");
        table += row;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sink.reset();

    const int total = static_cast<int>(sites.size());
    std::printf("e-mail found on the site (not made up), %d fixture websites\n", total);
    std::printf("  %-56s %-28s %s\n", "site", "list harvester", "console harvest");
    std::fputs(table.c_str(), stdout);
    std::printf("  list harvester:  %d of %d listings, %.0f%%\n", list_found, total, percent(list_found, total));
    std::printf("  console harvest: %d of %d listings, %.0f%%\n", console_found, total, percent(console_found, total));
    std::printf("  %.1f ms per website for both lookups\n", 1000.0 * seconds / total);

    const std::string page = awkward_page();
    const auto decode_start = std::chrono::steady_clock::now();
    const auto finds = qx::find_page_email_addresses(page);
    std::printf("reading a %.1f MB page of near-misses and inline base64: %.0f ms, %zu address(es)\n",
                page.size() / 1048576.0,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decode_start).count(),
                finds.size());
    return finds.size() == 1 ? 0 : 1;
}
