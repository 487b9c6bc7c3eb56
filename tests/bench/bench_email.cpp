// Cost of e-mail discovery per website against a local site that answers at once: what the
// engine itself spends (connections, up to eight fetches, pattern search, ranking), with no
// network delay in it. Goal: under 50 ms per website.
#include <QCoreApplication>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "common/http_session.h"
#include "fixtures/websites/website_fixture.h"
#include "harvest/advanced_email_extractor.h"
#include "settings/settings_manager.h"
#include "support/console_capture.h"

namespace {

// A home page of typical size: navigation, text blocks, scripts, one address in the footer.
std::string business_page(const std::string& footer) {
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Yıldız Mobilya</title>";
    for (int i = 0; i < 20; ++i) {
        page += "<link rel=\"stylesheet\" href=\"/assets/css/bolum" + std::to_string(i) + ".css\">";
    }
    page += "</head><body><nav>";
    for (int i = 0; i < 40; ++i) page += "<a href=\"/urunler/kategori-" + std::to_string(i) + "\">Kategori</a>";
    page += "</nav>";
    for (int i = 0; i < 60; ++i) {
        page += "<section><h2>Koleksiyon " + std::to_string(i) +
                "</h2><p>Ahşap işçiliği, özel ölçü üretim ve montaj hizmetleri. Şehir içi teslimat ücretsizdir; "
                "showroom'umuzu hafta içi ziyaret edebilirsiniz.</p><img src=\"/img/urun-" +
                std::to_string(i) + "@2x.jpg\"></section>";
    }
    page += "<footer>" + footer + "</footer><script src=\"/assets/app.min.js\"></script></body></html>";
    return page;
}

struct Result {
    double per_site_ms;
    std::string email;
};

template <typename Fn>
Result measure(int rounds, Fn&& fn) {
    std::string email = fn();  // warm-up: connection set-up, pattern compilation
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) email = fn();
    const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {total / rounds, email};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("LOOKUP_PRIVATE_ADDRESSES", "all", 0);  // the fixture websites are on this machine
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    qx::get_settings_manager().set("data_collection.collect_emails", true);

    qx::test::WebsiteFixture site;
    site.set_html("/", business_page("Yıldız Mobilya · <a href=\"mailto:info@yildizmobilya.com.tr\">"
                                     "info@yildizmobilya.com.tr</a> · 0212 555 00 00"));
    site.set_page("/sitemap.xml", {.body = "<?xml version=\"1.0\"?>\n<urlset>\n"
                                           "<url><loc>" + site.url("/iletisim") + "</loc></url>\n"
                                           "<url><loc>" + site.url("/urunler") + "</loc></url>\n</urlset>\n",
                                   .content_type = "application/xml"});
    site.set_html("/iletisim", business_page("satis@yildizmobilya.com.tr"));

    // Every console line goes to a buffer, as the debug console would take them.
    std::optional<qx::test::ConsoleCapture> sink(std::in_place);

    qx::HttpSession session;
    const Result website = measure(rounds, [&] { return qx::extract_email_from_website(site.url("/"), session); });
    const Result method1 = measure(rounds, [&] {
        qx::AdvancedEmailExtractor extractor;
        return extractor.extract_email(site.url("/"));
    });

    // Method 1 finds nothing, method 2 reads the page once more.
    qx::test::WebsiteFixture bare;
    bare.set_page("/", {.status = 203, .body = business_page("Bilgi@YildizMobilya.com.tr")});
    const Result both = measure(rounds, [&] { return qx::extract_email_from_website(bare.url("/"), session); });

    sink.reset();
    std::printf("e-mail discovery, %d websites each (goal: under 50 ms per website)\n", rounds);
    std::printf("  extract_email_from_website, found by method 1:  %7.2f ms per website  (%s)\n",
                website.per_site_ms, website.email.c_str());
    std::printf("  AdvancedEmailExtractor::extract_email alone:     %7.2f ms per website  (%s)\n",
                method1.per_site_ms, method1.email.c_str());
    std::printf("  extract_email_from_website, method 1 + method 2: %7.2f ms per website  (%s)\n",
                both.per_site_ms, both.email.c_str());
    const bool ok = !website.email.empty() && !method1.email.empty() && !both.email.empty();
    return ok ? 0 : 1;
}
