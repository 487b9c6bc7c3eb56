// Website e-mail discovery against local stand-in websites: the ranking of method 1, its sitemap
// and contact-page walk, method 2's filters, redirects, the settings switch, TLS verification and
// the bounds on slow and endless pages.
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/http_session.h"
#include "fixtures/websites/website_fixture.h"
#include "harvest/advanced_email_extractor.h"
#include "settings/settings_manager.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using qx::AdvancedEmailExtractor;
using qx::EmailFetchLimits;
using qx::HttpSession;
using qx::test::ScopedHttpProxy;
using qx::test::SitePage;
using qx::test::WebsiteFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

using qx::test::ConsoleCapture;

// The fixture answers at once; short deadlines keep failing cases quick.
EmailFetchLimits quick_limits() {
    // Tests change single fields of the returned copy; the drip test lowers home_page and
    // contact_page to 400 ms.
    EmailFetchLimits limits;
    limits.home_page = limits.sitemap = limits.contact_page = limits.single_page = 1500ms;
    return limits;
}

// Wraps a body in a full document with a UTF-8 charset declaration, so non-ASCII text is read
// correctly. The title carries no address.
std::string html(const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Firma</title></head><body>" + body +
           "</body></html>";
}

// Lists request paths in arrival order, which lets tests assert the exact fetch sequence of method
// 1.
std::vector<std::string> paths_of(const WebsiteFixture& site) {
    std::vector<std::string> paths;
    for (const auto& record : site.requests()) paths.push_back(record.path);
    return paths;
}

// Wall time in seconds, measured on the steady clock, so a change to the system clock does not
// skew it.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every discovery line begins with this indent and tag. Lines that report a found address use
// their own "[EMAIL FOUND - METHOD n]" tag instead.
const std::string kPrefix = "      [EMAIL EXTRACTOR] ";

// ---------------------------------------------------------------------------------------------
// Ranking of method 1

TEST(EmailRanking, PriorityByHostMailboxAndFilters) {
    struct Case {
        std::string email;
        std::string host;
        int priority;
    };
    const std::vector<Case> cases{
        {"info@firma.com.tr", "firma.com.tr", 0},
        {"iletisim@firma.com.tr", "firma.com.tr", 0},
        {"contact@firma.com.tr", "firma.com.tr", 0},
        {"bilgi@firma.com.tr", "firma.com.tr", 0},
        {"info@mail.firma.com.tr", "firma.com.tr", 0},  // the host only has to occur in the domain
        {"satis@firma.com.tr", "firma.com.tr", 1},
        {"myinfo@firma.com.tr", "firma.com.tr", 1},  // a preferred mailbox must begin the address
        {"info@gmail.com", "firma.com.tr", 2},
        {"info@firma.com.tr", "www.firma.com.tr", 2},  // "www." stays part of the host
        {"satis@firma.com.tr", "www.firma.com.tr", 2},
        {"info@www.firma.com.tr", "www.firma.com.tr", 0},
        {"info@firma.com.tr", "firma.com.tr:8080", 2},  // so does a port
        {"info@firma.com.tr", "Firma.COM.tr", 0},       // host names ignore case
        {"noreply@firma.com.tr", "firma.com.tr", -1},
        {"no-reply@firma.com.tr", "firma.com.tr", -1},
        {"destek@contestfirma.com", "contestfirma.com", -1},  // "test" anywhere
        {"privacy@firma.com.tr", "firma.com.tr", -1},
        {"abuse@godaddy.com", "firma.com.tr", -1},
        {"info@example.org", "firma.com.tr", -1},
        {"ad@domain.com", "firma.com.tr", -1},
        {"605a7baede844d278b89dc95ae0a9123@sentry.io", "firma.com.tr", -1},
        {"605a7baede844d278b89dc95ae0a9123@sentry-next.wixpress.com", "firma.com.tr", -1},
        {"yazar@wordpress.com", "firma.com.tr", -1},
        {"logo@2x.png", "firma.com.tr", -1},  // asset names are no addresses
        {"urun-3@2x.webp", "firma.com.tr", -1},
        {"bundle@1.2.min.js", "firma.com.tr", -1},
        {"info@firma.zip", "firma.com.tr", 2},  // .zip is a real top-level domain
    };
    // Default-constructed, so it ranks against the default filter domains.
    AdvancedEmailExtractor extractor;
    for (const auto& c : cases) {
        EXPECT_EQ(extractor.email_priority(c.email, c.host), c.priority) << c.email << " on " << c.host;
    }
}

// set_filter_domains replaces the list whole. wixpress.com, dropped by default, now ranks 2 as a
// foreign domain, while fixed words such as noreply still give -1.
TEST(EmailRanking, FilterDomainsAreReplaceable) {
    AdvancedEmailExtractor extractor;
    EXPECT_EQ(extractor.filter_domains(), AdvancedEmailExtractor::default_filter_domains());
    extractor.set_filter_domains({"hostingfirmasi.net"});
    EXPECT_EQ(extractor.email_priority("panel@hostingfirmasi.net", "firma.com.tr"), -1);
    EXPECT_EQ(extractor.email_priority("site@wixpress.com", "firma.com.tr"), 2);
    EXPECT_EQ(extractor.email_priority("noreply@firma.com.tr", "firma.com.tr"), -1);  // fixed words stay
}

TEST(EmailPattern, MatchesLeftToRightAsWritten) {
    EXPECT_THAT(qx::find_email_addresses("<a href=\"mailto:Info@Firma.com.tr?subject=Teklif\">yaz</a> "
                                         "satis@firma.com.tr, satis@firma.com.tr; ali@x.c "
                                         "logo@2x.png a.b-c+d%e@alt.firma.co"),
                ElementsAre("Info@Firma.com.tr", "satis@firma.com.tr", "satis@firma.com.tr", "logo@2x.png",
                            "a.b-c+d%e@alt.firma.co"));
    // Non-ASCII letters are outside the pattern; "İnfo" is cut to what the pattern allows.
    EXPECT_THAT(qx::find_email_addresses("İletişim: İnfo@firma.com.tr"), ElementsAre("nfo@firma.com.tr"));
    EXPECT_EQ(qx::url_network_location("https://www.Firma.com.tr:8443/iletisim?x=1"), "www.Firma.com.tr:8443");
    EXPECT_EQ(qx::url_network_location("http://firma.com.tr"), "firma.com.tr");
}

// ---------------------------------------------------------------------------------------------
// Method 1 on a website

class Method1OnNamedHost : public ::testing::Test {
protected:
    // Pages are served under named hosts such as firma.com.tr through the proxy. The extractor has
    // no outside session and uses the quick deadlines.
    WebsiteFixture site;
    ScopedHttpProxy proxy{site};
    AdvancedEmailExtractor extractor{nullptr, quick_limits()};
};

// The home page has a foreign address (rank 2) and a sales mailbox on the own host (rank 1). The
// contact page's INFO@ is a preferred mailbox on the own host (rank 0), so it wins although it is
// read later, and it comes back lower-cased.
TEST_F(Method1OnNamedHost, PreferredMailboxOnOwnHostWinsOverEveryOtherAddress) {
    site.set_html("/", html("<p>Ortağımız: ali.veli@gmail.com</p><p>Satış: satis@firma.com.tr</p>"), "firma.com.tr");
    site.set_html("/iletisim", html("<a href=\"mailto:INFO@FIRMA.COM.TR\">INFO@FIRMA.COM.TR</a>"), "firma.com.tr");
    EXPECT_EQ(extractor.extract_email("http://firma.com.tr/"), "info@firma.com.tr");
}

TEST_F(Method1OnNamedHost, OwnHostBeatsOtherDomainsAndResultIsLowerCase) {
    site.set_html("/", html("ali.veli@gmail.com <b>Satis@Firma.Com.Tr</b> destek@hosting.net"), "firma.com.tr");
    EXPECT_EQ(extractor.extract_email("http://firma.com.tr"), "satis@firma.com.tr");
}

TEST_F(Method1OnNamedHost, WwwHostGivesNoPreferenceUnlessTheMailDomainCarriesIt) {
    const std::string page = html("ali.veli@gmail.com &middot; info@firma.com.tr");
    site.set_html("/", page, "firma.com.tr");
    site.set_html("/", page, "www.firma.com.tr");
    EXPECT_EQ(extractor.extract_email("http://firma.com.tr"), "info@firma.com.tr");
    // On the www host both addresses rank alike; the first one found is kept.
    EXPECT_EQ(extractor.extract_email("http://www.firma.com.tr"), "ali.veli@gmail.com");

    site.set_html("/", html("ali.veli@gmail.com satis@firma.com.tr info@www.firma.com.tr"), "www.firma.com.tr");
    EXPECT_EQ(extractor.extract_email("http://www.firma.com.tr/"), "info@www.firma.com.tr");
}

// Every address on the home page is dropped, so the answer is empty even though the contact paths
// are tried. Once /contact carries muhasebe@ (own host, rank 1), it is returned. The same
// extractor is reused after the site changes.
TEST_F(Method1OnNamedHost, FilterWordsDropAddresses) {
    site.set_html("/", html("noreply@firma.com.tr privacy@firma.com.tr user@example.com "
                            "12ab@sentry.io kisi@wixpress.com <img src=\"/img/logo@2x.png\">"),
                  "firma.com.tr");
    EXPECT_EQ(extractor.extract_email("http://firma.com.tr"), "");
    site.set_html("/contact", html("muhasebe@firma.com.tr"), "firma.com.tr");
    EXPECT_EQ(extractor.extract_email("http://firma.com.tr"), "muhasebe@firma.com.tr");
}

// bilgi@ on a contact page (rank 0) beats satis@ on the home page (rank 1). The doubled slash in
// the URL still reads the home page at "/".
TEST_F(Method1OnNamedHost, ContactPagesNamedBySitemapsAreReadFirst) {
    site.set_html("/", html("satis@firma.com.tr"), "firma.com.tr");
    site.set_page("/sitemap.xml",
                  {.body = "<?xml version=\"1.0\"?>\n<urlset>\n"
                           "<url><loc>http://firma.com.tr/urunler</loc></url>\n"
                           "<url><loc>http://firma.com.tr/kurumsal/bize-ulasin-formu</loc></url>\n"
                           "</urlset>\n",
                   .content_type = "application/xml"},
                  "firma.com.tr");
    site.set_page("/sitemap_index.xml",
                  {.body = "<sitemapindex><sitemap><loc>http://firma.com.tr/en/Contact-Page</loc></sitemap>"
                           "<sitemap><loc>http://firma.com.tr/blog</loc></sitemap></sitemapindex>",
                   .content_type = "application/xml"},
                  "firma.com.tr");
    site.set_html("/kurumsal/bize-ulasin-formu", html("Bize yazın: bilgi@firma.com.tr"), "firma.com.tr");

    // Sitemap entries without a contact-like path, /urunler and /blog, are never fetched. The walk
    // goes on after a rank-0 find and stops only at its page limit.
    EXPECT_EQ(extractor.extract_email("http://firma.com.tr//"), "bilgi@firma.com.tr");
    // Home, both sitemaps, the two sitemap pages, then common paths up to five pages in all.
    EXPECT_THAT(paths_of(site), ElementsAre("/", "/sitemap.xml", "/sitemap_index.xml", "/kurumsal/bize-ulasin-formu",
                                            "/en/Contact-Page", "/contact", "/iletisim", "/bize-ulasin"));
}

// A sitemap may name any host; only the site's own pages (its www. and bare forms being one site)
// are fetched, so a listed website cannot steer the lookup elsewhere.
TEST_F(Method1OnNamedHost, SitemapPagesOnOtherHostsAreNotFetched) {
    site.set_page("/sitemap.xml",
                  {.body = "<urlset><url><loc>http://intranet.example/iletisim</loc></url>"
                           "<url><loc>http://firma.com.tr.evil.example/contact</loc></url>"
                           "<url><loc>http://www.firma.com.tr/kurumsal/iletisim</loc></url></urlset>",
                   .content_type = "application/xml"},
                  "firma.com.tr");
    site.set_html("/iletisim", html("gizli@intranet.example"), "intranet.example");
    site.set_html("/contact", html("tuzak@evil.example"), "firma.com.tr.evil.example");
    site.set_html("/kurumsal/iletisim", html("bilgi@firma.com.tr"), "www.firma.com.tr");
    EXPECT_EQ(extractor.extract_email("http://firma.com.tr"), "bilgi@firma.com.tr");
    for (const auto& request : site.requests()) {
        EXPECT_NE(request.host, "intranet.example");
        EXPECT_NE(request.host, "firma.com.tr.evil.example");
    }
    EXPECT_TRUE(qx::same_site("https://www.firma.com.tr:443/", "http://firma.com.tr/iletisim"));
    EXPECT_FALSE(qx::same_site("http://firma.com.tr", "http://evilfirma.com.tr/iletisim"));
}

// Without the allowance a lookup reaches nothing on this machine or its network: one line a refusal.
TEST(Method1, WithoutTheAllowanceThisMachineIsNotLookedUp) {
    WebsiteFixture site;
    site.set_html("/", html("bilgi@firma.com.tr"));
    AdvancedEmailExtractor extractor(nullptr, quick_limits());
    // An address guard built from an empty setting refuses this machine, so every URL is refused
    // before connecting.
    extractor.session().set_address_guard(qx::AddressGuard::from_setting(""));
    ConsoleCapture console;
    EXPECT_EQ(extractor.extract_email(site.url("/")), "");
    EXPECT_EQ(site.request_count(), 0u);
    std::size_t refusals = 0;
    // rfind with position 0 matches only at the start, so this counts the lines that begin with
    // the refusal.
    for (const auto& line : console.lines()) refusals += line.rfind("[LOOKUP] Not fetched: http://127.0.0.1:", 0) == 0;
    EXPECT_EQ(refusals, 8u) << "home, two sitemaps, five contact pages";
}

// A fixture with no pages answers 404 everywhere. Method 1 still tries all eight pages, taking the
// common contact paths in a fixed order, and returns an empty answer.
TEST(Method1, FetchesAtMostEightPagesAndPassesOverFailures) {
    WebsiteFixture site;  // nothing but 404s
    AdvancedEmailExtractor extractor(nullptr, quick_limits());
    EXPECT_EQ(extractor.extract_email(site.url("/")), "");
    EXPECT_THAT(paths_of(site), ElementsAre("/", "/sitemap.xml", "/sitemap_index.xml", "/contact", "/iletisim",
                                            "/bize-ulasin", "/contact-us", "/hakkimizda"));

    // Nobody listening at all: still just an empty answer.
    const int closed_port = qx::test::free_port();
    // With no listener at all, the connection fails and the lookup still ends with an empty string
    // rather than an error escaping.
    EXPECT_EQ(extractor.extract_email("http://127.0.0.1:" + std::to_string(closed_port)), "");
}

// The 302 is followed. The target is requested once, so the home page is read at its target and
// not fetched twice.
TEST(Method1, ReadsTheHomePageAtTheRedirectTarget) {
    WebsiteFixture site;
    site.set_redirect("/", "/tr/anasayfa", 302);
    site.set_html("/tr/anasayfa", html("Merkez: merkez@firma.com.tr"));
    AdvancedEmailExtractor extractor(nullptr, quick_limits());
    EXPECT_EQ(extractor.extract_email(site.url()), "merkez@firma.com.tr");
    EXPECT_EQ(site.request_count("/tr/anasayfa"), 1u);
}

// The sitemap lists the contact URL with ş and a space unescaped. The address is found only if
// that path reaches the fixture's registered page.
TEST(Method1, NonAsciiContactPathIsSentPercentEncoded) {
    WebsiteFixture site;
    site.set_page("/sitemap.xml", {.body = "<loc>http://127.0.0.1:" + std::to_string(site.port()) +
                                           "/iletişim sayfası</loc>"});
    site.set_html("/iletişim sayfası", html("bilgi@firma.com.tr"));
    AdvancedEmailExtractor extractor(nullptr, quick_limits());
    EXPECT_EQ(extractor.extract_email(site.url()), "bilgi@firma.com.tr");
}

// ---------------------------------------------------------------------------------------------
// Both methods behind the switch

class WebsiteDiscovery : public ::testing::Test {
protected:
    // The settings manager is shared by the whole process. TearDown turns the switch back on, so a
    // test that turns it off leaves later tests unaffected.
    void SetUp() override { qx::get_settings_manager().set("data_collection.collect_emails", true); }
    void TearDown() override { qx::get_settings_manager().set("data_collection.collect_emails", true); }

    // Captures the console only around the lookup and keeps its lines in `lines` for the
    // assertions.
    std::string discover(const std::string& url, const EmailFetchLimits& limits = quick_limits()) {
        ConsoleCapture capture;
        const std::string email = qx::extract_email_from_website(url, session, limits);
        lines = capture.lines();
        return email;
    }

    WebsiteFixture site;
    HttpSession session;
    std::vector<std::string> lines;
};

// Switched off, the lookup logs one line and makes no request. Turning the switch on in the same
// process takes effect at the next call, so the setting is read on every call.
TEST_F(WebsiteDiscovery, SwitchedOffFetchesNothingAndIsAskedAtEveryCall) {
    site.set_html("/", html("info@firma.com.tr"));
    qx::get_settings_manager().set("data_collection.collect_emails", false);
    EXPECT_EQ(discover(site.url("/")), "");
    EXPECT_THAT(lines, ElementsAre(kPrefix + "Email collection disabled in settings, skipping..."));
    EXPECT_EQ(site.request_count(), 0u);

    qx::get_settings_manager().set("data_collection.collect_emails", true);
    EXPECT_EQ(discover(site.url("/")), "info@firma.com.tr");
    EXPECT_GT(site.request_count(), 0u);
}

// The URL is longer than 60 characters, so the start line shows its first 60 followed by "...".
// Method 1 answers in lower case.
TEST_F(WebsiteDiscovery, Method1AnswerIsLowerCaseWithItsLines) {
    site.set_html("/", html("<a href=\"mailto:Info@Firma.com.tr\">Info@Firma.com.tr</a>"));
    const std::string url = site.url("/?utm_source=harita&utm_medium=kart&utm_campaign=yerel-isletmeler");
    EXPECT_EQ(discover(url), "info@firma.com.tr");
    EXPECT_THAT(lines, ElementsAre(kPrefix + "Starting email extraction for: " + url.substr(0, 60) + "...",
                                   kPrefix + "Trying METHOD 1: AdvancedEmailExtractor...",
                                   "      [EMAIL FOUND - METHOD 1] info@firma.com.tr"));
}

// Method 1 reads only answers with status 200, method 2 any answer below 400: a home page that
// answers 203 reaches method 2 alone.
TEST_F(WebsiteDiscovery, Method2FiltersInPageOrderAndKeepsTheAddressAsWritten) {
    site.set_page("/", {.status = 203,
                        .body = html("<img src=\"logo@2x.png\"> jquery.jsmith@firma.com noreply@firma.com "
                                     "info@firma.lux a@firma.com Satis@Firma.com ikinci@firma.com")});
    EXPECT_EQ(discover(site.url("/")), "Satis@Firma.com");
    EXPECT_THAT(lines, ElementsAre(kPrefix + "Starting email extraction for: " + site.url("/") + "...",
                                   kPrefix + "Trying METHOD 1: AdvancedEmailExtractor...",
                                   kPrefix + "METHOD 1 returned no email",
                                   kPrefix + "Trying METHOD 2: Simple HTTP + regex...",
                                   kPrefix + "HTTP request successful (status: 203)",
                                   kPrefix + "Found 7 potential emails in HTML",
                                   kPrefix + "Filtered file name: logo@2x.png",
                                   kPrefix + "Filtered file name: jquery.jsmith@firma.com",
                                   kPrefix + "Filtered spam email: noreply@firma.com",
                                   kPrefix + "Invalid domain extension: info@firma.lux",
                                   kPrefix + "Local part too short: a@firma.com",
                                   "      [EMAIL FOUND - METHOD 2] Satis@Firma.com"));
}

// All three candidates fail, and the final line of the output is the "no valid email" line.
TEST_F(WebsiteDiscovery, Method2WithOnlyRejectedAddresses) {
    site.set_page("/", {.status = 203, .body = html("sprite@3x.webp your-email@firma.com x@firma.com")});
    EXPECT_EQ(discover(site.url("/")), "");
    EXPECT_THAT(lines, IsSupersetOf({kPrefix + "Found 3 potential emails in HTML",
                                     kPrefix + "All found emails were spam/invalid/file names",
                                     kPrefix + "No valid email found after trying all methods"}));
    EXPECT_EQ(lines.back(), kPrefix + "No valid email found after trying all methods");
}

// At 200, method 1 answers in lower case. At 203, method 1 finds nothing and method 2 keeps the
// case. At 404 and 500 both methods fail, and method 2 reports the status and the URL. The same
// page is replaced each round.
TEST_F(WebsiteDiscovery, HomePageStatusDecidesWhichMethodReadsIt) {
    struct Case {
        int status;
        std::string expected;
        std::string line;
    };
    const std::vector<Case> cases{
        {200, "satis@firma.com", "      [EMAIL FOUND - METHOD 1] satis@firma.com"},
        {203, "Satis@Firma.com", "      [EMAIL FOUND - METHOD 2] Satis@Firma.com"},
        {404, "", kPrefix + "METHOD 2 failed: HTTP 404 for url: " + site.url("/")},
        {500, "", kPrefix + "METHOD 2 failed: HTTP 500 for url: " + site.url("/")},
    };
    for (const auto& c : cases) {
        site.set_page("/", {.status = c.status, .body = html("Satis@Firma.com")});
        EXPECT_EQ(discover(site.url("/")), c.expected) << c.status;
        EXPECT_THAT(lines, ::testing::Contains(c.line)) << c.status;
    }
}

// Method 2 follows the 301 and logs the status of the target, 203.
TEST_F(WebsiteDiscovery, Method2FollowsRedirects) {
    site.set_redirect("/", "/tr/", 301);
    site.set_page("/tr/", {.status = 203, .body = html("Iletisim@Firma.com")});
    EXPECT_EQ(discover(site.url("/")), "Iletisim@Firma.com");
    EXPECT_THAT(lines, ::testing::Contains(kPrefix + "HTTP request successful (status: 203)"));
}

TEST_F(WebsiteDiscovery, AddressWithoutSchemeIsFetchedOverHttps) {
    // A plain-HTTP server cannot answer a TLS handshake: no request of it ever reaches a page.
    site.set_html("/", html("info@firma.com.tr"));
    const std::string bare = "127.0.0.1:" + std::to_string(site.port());
    EXPECT_EQ(discover(bare), "");
    EXPECT_THAT(lines, ::testing::Contains(kPrefix + "Added https:// prefix"));
    EXPECT_EQ(site.request_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// TLS

class SelfSignedSite : public ::testing::Test {
protected:
    // Members are built in declaration order: the temporary directory, then the certificate files
    // inside it, then the fixture serving TLS with them.
    void SetUp() override { qx::get_settings_manager().set("data_collection.collect_emails", true); }
    qx::test::TempDir dir;
    qx::test::TlsFiles tls = qx::test::make_self_signed_certificate(dir.path());
    WebsiteFixture site{tls};
};

// With the certificate not trusted, method 1 returns nothing and method 2's failure line mentions
// "certificate". The handshake fails before any HTTP request, so the count stays 0.
TEST_F(SelfSignedSite, UnverifiedCertificateIsAFailedFetch) {
    site.set_html("/", html("info@firma.com.tr"));
    HttpSession session;
    ConsoleCapture capture;
    EXPECT_EQ(qx::extract_email_from_website(site.url("/"), session, quick_limits()), "");
    const auto lines = capture.lines();
    EXPECT_THAT(lines, ::testing::Contains(kPrefix + "METHOD 1 returned no email"));
    EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(HasSubstr("METHOD 2 failed: "), HasSubstr("certificate"))));
    EXPECT_EQ(site.request_count(), 0u);
}

// set_ca_file makes this session trust the generated certificate, and the extractor given &session
// fetches through it. The home page is requested exactly once.
TEST_F(SelfSignedSite, TrustedCertificateIsRead) {
    site.set_html("/", html("info@firma.com.tr"));
    HttpSession session;
    session.set_ca_file(tls.certificate.string());
    AdvancedEmailExtractor extractor(&session, quick_limits());
    // No scheme: https is put in front.
    EXPECT_EQ(extractor.extract_email("127.0.0.1:" + std::to_string(site.port())), "info@firma.com.tr");
    EXPECT_EQ(site.request_count("/"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Slow and endless websites

TEST(SlowWebsites, DrippingPagesEndAtTheirDeadlines) {
    WebsiteFixture site;
    site.set_page("/", {.body = html("info@firma.com.tr"), .kind = SitePage::Kind::Drip, .drip_interval = 20ms});
    site.set_page("/iletisim", {.body = html("bilgi@firma.com.tr"), .kind = SitePage::Kind::Drip});
    site.set_html("/contact", html("satis@firma.com.tr"));
    EmailFetchLimits limits = quick_limits();
    limits.home_page = limits.contact_page = 400ms;

    AdvancedEmailExtractor extractor(nullptr, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(extractor.extract_email(site.url()), "satis@firma.com.tr");
    const double elapsed = seconds_since(start);
    // Two dripping pages at 0.4 s each, the rest at once.
    EXPECT_LT(elapsed, 5.0);
    std::cout << "two dripping pages took " << elapsed << " s\n";
}

// Called without limits, so the default deadlines apply. A full page dripped at 100 ms per byte
// outlasts both methods' home-page deadlines, which puts the elapsed time between 5.5 s and 15 s.
TEST(SlowWebsites, DrippingSiteWithTheDefaultDeadlines) {
    qx::get_settings_manager().set("data_collection.collect_emails", true);
    WebsiteFixture site;
    site.set_page("/", {.body = html("info@firma.com.tr"), .kind = SitePage::Kind::Drip, .drip_interval = 100ms});
    HttpSession session;
    ConsoleCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qx::extract_email_from_website(site.url("/"), session), "");
    const double elapsed = seconds_since(start);
    EXPECT_THAT(capture.lines(), ::testing::Contains(HasSubstr("METHOD 2 failed: ")));
    // 3 s for the home page in each method; far from the minutes a drip could last.
    EXPECT_LT(elapsed, 15.0);
    EXPECT_GE(elapsed, 5.5);
    std::cerr << "dripping site with default deadlines took " << elapsed << " s\n";
}

// The 60 s timeout means only the abort can end this transfer. The 300 ms sleep lets the transfer
// start first, and the reported figure subtracts that sleep.
TEST(SlowWebsites, AbortingEveryTransferEndsADripAtOnceAndLaterFetchesRun) {
    WebsiteFixture site;
    // One byte a second: the slowest answer a server can give without hitting a read time-out.
    site.set_page("/", {.body = html("info@firma.com.tr"), .kind = SitePage::Kind::Drip, .drip_interval = 1000ms});
    site.set_html("/contact", html("satis@firma.com.tr"));
    HttpSession session;
    qx::HttpOptions options;
    options.timeout = 60s;
    qx::HttpResponse dripped;
    const auto start = std::chrono::steady_clock::now();
    std::thread fetch([&] { dripped = session.get(site.url("/"), options); });
    std::this_thread::sleep_for(300ms);
    // Called from the main thread while the fetch thread is blocked in session.get; the fetch must
    // end with HttpError::Aborted.
    qx::abort_all_transfers();
    fetch.join();
    const double elapsed = seconds_since(start);
    EXPECT_EQ(dripped.error, qx::HttpError::Aborted) << dripped.error_text;
    EXPECT_LT(elapsed, 5.0) << "the transfer went on after the abort";
    std::cout << "[ FIGURE ] abort to end of a dripping transfer: " << elapsed - 0.3 << " s\n";
    // The abort is over: the same session fetches again.
    EXPECT_TRUE(session.get(site.url("/contact")).ok());
}

TEST(SlowWebsites, EndlessBodyIsCutAtTheCap) {
    qx::get_settings_manager().set("data_collection.collect_emails", true);
    WebsiteFixture site;
    site.set_page("/", {.body = "<p>reklam@ajans.com</p>\n", .kind = SitePage::Kind::Endless});
    site.set_html("/contact", html("satis@firma.com.tr"));
    EmailFetchLimits limits;
    limits.home_page = limits.sitemap = limits.contact_page = limits.single_page = 60s;  // only the cap can end it
    limits.max_body_bytes = 512 * 1024;

    AdvancedEmailExtractor extractor(nullptr, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(extractor.extract_email(site.url()), "satis@firma.com.tr");
    EXPECT_LT(seconds_since(start), 20.0);

    // With /contact now 404, method 1 finds nothing, and method 2 fails on the capped home page.
    site.set_page("/contact", {.status = 404});
    HttpSession session;
    ConsoleCapture capture;
    EXPECT_EQ(qx::extract_email_from_website(site.url("/"), session, limits), "");
    EXPECT_THAT(capture.lines(),
                ::testing::Contains(kPrefix + "METHOD 2 failed: response body larger than 524288 bytes"));
    // The server stopped streaming once the client let go (socket buffers aside).
    EXPECT_LT(site.streamed_bytes(), 64u * 1024 * 1024);
}

}  // namespace
