// Addresses that sites keep out of their raw text: which page texts give which addresses (and which
// near-misses give none), and the fixture websites that hide them, read through the real fetch path.
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>

#include "common/http_session.h"
#include "support/console_capture.h"
#include "fixtures/websites/hidden_email_sites.h"
#include "fixtures/websites/website_fixture.h"
#include "harvest/advanced_email_extractor.h"
#include "harvest/email_decoding.h"
#include "settings/settings_manager.h"

namespace {

using namespace std::chrono_literals;
using qx::find_page_email_addresses;
using qx::test::protect_email;
using ::testing::ElementsAreArray;

using Finds = std::vector<std::string>;

// One page text and the exact list of addresses find_page_email_addresses must return for it, in
// that order; `what` labels the case in failure output.
struct PageCase {
    std::string what;
    std::string page;
    // An empty list means the page must yield no address at all.
    Finds finds;
};

// Checks every case even after one fails, since EXPECT_THAT records a failure and carries on. The
// message names the case and echoes its page, so one run reports every hiding form that broke. The
// page is passed alone, with no site host.
void expect_finds(const std::vector<PageCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_THAT(find_page_email_addresses(c.page), ElementsAreArray(c.finds)) << c.what << ": " << c.page;
    }
}

// Each explicit hiding form yields exactly one address. The protected cases build their hex with
// protect_email under keys 0x5a, 0xab and 0x01, so the decoder is checked against the fixture's
// own encoder. They also cover upper-cased hex and single-quoted attributes. In the
// percent-encoded mailto, the "%40" inside ?subject= makes no second address, so the query part is
// not read as an address.
TEST(EmailDecoding, EachHidingFormGivesItsAddress) {
    expect_finds({
        {"plain", "<p>info@firma.com.tr</p>", {"info@firma.com.tr"}},
        {"protected attribute",
         "<a href=\"/cdn-cgi/l/email-protection\" class=\"__cf_email__\" data-cfemail=\"" +
             protect_email("info@firma.com.tr", 0x5a) + "\">[email&#160;protected]</a>",
         {"info@firma.com.tr"}},
        {"protected attribute, upper-case hex, single quotes",
         "<span data-cfemail='" + QString::fromStdString(protect_email("satis@firma.com", 0xab)).toUpper().toStdString() + "'>",
         {"satis@firma.com"}},
        {"protected link", "<a href=\"/cdn-cgi/l/email-protection#" + protect_email("destek@firma.net", 0x01) + "\">yaz</a>",
         {"destek@firma.net"}},
        {"decimal references", "info&#64;firma&#46;com&#46;tr", {"info@firma.com.tr"}},
        {"hexadecimal references", "&#x69;nfo&#X40;firma.com.tr", {"info@firma.com.tr"}},
        {"named references", "iletisim&commat;firma&period;com&period;tr", {"iletisim@firma.com.tr"}},
        {"references in an attribute", "<a href=\"mailto:info&#64;firma.com.tr\">Yazın</a>", {"info@firma.com.tr"}},
        {"percent-encoded mailto", "<a href=\"mailto:%69nfo%40firma.com.tr?subject=Teklif%40\">Yazın</a>",
         {"info@firma.com.tr"}},
        {"percent-encoded mailto, upper-case scheme", "<a href='MAILTO:info%40firma.com'>x</a>", {"info@firma.com"}},
        {"[at] [dot]", "info [at] firma [dot] com [dot] tr", {"info@firma.com.tr"}},
        {"(at)", "E-posta: info(at)firma.com.tr", {"info@firma.com.tr"}},
        {"{at} (dot), upper case", "INFO {AT} FIRMA (DOT) COM", {"INFO@FIRMA.COM"}},
        {"bare at and dot", "Bize yazın: info at firma dot com", {"info@firma.com"}},
        {"(et) [nokta]", "bilgi (et) firma [nokta] com [nokta] tr", {"bilgi@firma.com.tr"}},
        {"spelled out with references", "info&#32;&#91;at&#93;&#32;firma&#32;&#91;dot&#93;&#32;com", {"info@firma.com"}},
        {"no-break spaces", "info&nbsp;[at]&nbsp;firma&nbsp;[dot]&nbsp;com", {"info@firma.com"}},
    });
}

// An at-sign with blanks is how sites write their own address ("info @ firma.com") and how they
// point to their accounts elsewhere ("takip edin @ instagram.com/firma"): only the first counts.
// Sentences as small-business sites write them, each read as a page of the site `site`.
TEST(EmailDecoding, SpacedAtSignCountsOnlyForTheSitesOwnDomain) {
    struct SiteCase {
        std::string what;
        std::string site;
        std::string page;
        Finds finds;
    };
    const std::vector<SiteCase> cases{
        // The site's own address.
        {"blanks around @", "firma.com", "E-posta: info @ firma.com", {"info@firma.com"}},
        {"blank after @, sentence dot", "firma.com.tr", "E-posta: info@ firma.com.tr.", {"info@firma.com.tr"}},
        {"site with www., address without", "www.firma.com.tr", "İletişim: bilgi @ firma.com.tr", {"bilgi@firma.com.tr"}},
        {"site without www., address with", "firma.com", "info @ www.firma.com", {"info@www.firma.com"}},
        {"site with port and capitals", "Firma.com.tr:8443", "Teklif için: Satis @ FIRMA.com.tr", {"Satis@FIRMA.com.tr"}},
        {"spaced at-sign and spelled-out dot", "firma.com", "info @ firma [dot] com", {"info@firma.com"}},
        // Accounts, handles, prices and other sites' hosts.
        {"follow us on Instagram, Turkish", "firma.com.tr", "<p>Bizi takip edin @ instagram.com/firmaresmi</p>", {}},
        {"follow us on Facebook", "firma.com", "Follow us @ facebook.com", {}},
        {"follow us on Facebook, page path", "firma.com", "Follow us @ facebook.com/FirmaOfficial", {}},
        {"review us on Google", "firma.com", "Bizi değerlendirin @ google", {}},
        {"review link", "firma.com", "Yorum bırakın @ g.page/firma/review", {}},
        {"shop on a marketplace", "firma.com", "Online sipariş @ trendyol.com/magaza/firma", {}},
        {"handle", "firma.com", "Instagram'da takip edin @firmaistanbul", {}},
        {"handle with a dot", "firma.com", "Tweet us @firma.official", {}},
        {"handle that is the site's own domain", "firma.com.tr", "Instagram'da takip edin @firma.com.tr", {}},
        {"price", "firma.com", "Paket fiyatı 2 @ 5 TL", {}},
        {"price with decimals", "firma.com", "Fiyat @ 5.99 TL", {}},
        {"another business's domain", "firma.com", "Tedarikçimiz: satis @ tedarikci.com", {}},
        {"a subdomain is another host", "firma.com", "info @ mail.firma.com", {}},
        {"own domain followed by a path", "firma.com", "Kataloğumuz @ firma.com/katalog", {}},
        {"site kept on a social network", "facebook.com", "Follow us @ facebook.com", {}},
        {"site kept on a builder's subdomain", "firmaist.wixsite.com", "info @ firmaist.wixsite.com", {}},
        {"no site host known", "", "E-posta: info @ firma.com", {}},
        // The explicit forms keep counting, whatever the host.
        {"[at] [dot] on another domain", "firma.com", "info [at] tedarikci [dot] com", {"info@tedarikci.com"}},
        {"(at) with a path after", "firma.com", "Bize yazın info(at)firma.com/iletisim", {"info@firma.com"}},
        {"bare at with spelled-out dot", "instagram.com", "info at firma dot com", {"info@firma.com"}},
        {"(et) [nokta]", "firma.com", "bilgi (et) firma [nokta] com [nokta] tr", {"bilgi@firma.com.tr"}},
        {"plain address on a site kept on a social network", "facebook.com", "Mail: info@firma.com.tr", {"info@firma.com.tr"}},
    };
    // Passes the site host as a second argument; the failure message adds it after the case name
    // and page.
    for (const auto& c : cases) {
        EXPECT_THAT(find_page_email_addresses(c.page, c.site), ElementsAreArray(c.finds))
            << c.what << ": " << c.page << " (site " << c.site << ")";
    }
}

TEST(EmailDecoding, DecodedFindsFollowTheRawOnesOnceEach) {
    expect_finds({
        {"raw repeats stay, decoded repeats of a raw find do not",
         "a@firma.com a@firma.com A&#64;firma.com info [at] firma [dot] com <a href=\"mailto:info%40firma.com\">x</a>",
         {"a@firma.com", "a@firma.com", "info@firma.com"}},
        {"plain, no-reply and protected",
         "noreply@firma.com.tr <span data-cfemail=\"" + protect_email("info@firma.com.tr", 0x33) +
             "\"></span> muhasebe@gmail.com",
         {"noreply@firma.com.tr", "muhasebe@gmail.com", "info@firma.com.tr"}},
        {"two spelled out", "satis (at) firma.com, destek [at] firma [dot] com", {"satis@firma.com", "destek@firma.com"}},
    });
}

// Each text holds part of a hiding form but no whole address. "Find us at firma.com.tr" counts
// only with a spelled-out dot. "info&#64;firma" resolves to info@firma, whose domain has no
// dot-separated ending. Hex of odd length, or hex that decodes to something other than an address,
// gives nothing.
TEST(EmailDecoding, NearMissesBecomeNoAddress) {
    // The "separate elements" case relies on the resolved text ending each element with its own
    // line, as checked in ResolvedTextKeepsElementsApart.
    expect_finds({
        {"prose with at and a spaced dot", "Let's meet at the office. com", {}},
        {"product code with (at)", "Ürün kodu: KAT-5e (at) 12.5 mm", {}},
        {"product code with at", "Model CAT6 at 1.5 m, ATX.pro at stok", {}},
        {"(at) without domain", "Bize (at) değil telefonla ulaşın; info(at) ; info (at) firma", {}},
        {"[at] without local part", "[at]firma.com", {}},
        {"bare at without a spelled dot is prose", "Find us at firma.com.tr", {}},
        {"price", "Fiyat @ 5.99 TL", {}},
        {"spelled parts in separate elements", "<p>info at</p><p>firma dot com</p>", {}},
        {"dot without at", "firma [dot] com", {}},
        {"odd-length protected hex", "<span data-cfemail=\"5a3\"></span>", {}},
        {"protected hex that decodes to no address", "<span data-cfemail=\"" + protect_email("telefon", 0x10) + "\">", {}},
        {"references that make no address", "info&#64;firma", {}},
        {"mailto without address", "<a href=\"mailto:?subject=Teklif\">x</a>", {}},
    });
}

// Keys at both ends of the byte range and 0x80 must round-trip an address with a dot, a plus, a
// hyphen and a subdomain. The key is streamed as an int so a failure shows which byte broke.
TEST(EmailDecoding, ProtectedFormIsXorWithTheFirstByte) {
    for (const unsigned char key : {0x00, 0x01, 0x5a, 0x80, 0xff}) {
        const std::string hex = protect_email("ali.veli+teklif@alt.firma-x.com.tr", key);
        EXPECT_THAT(qx::decode_protected_emails("x data-cfemail=\"" + hex + "\""),
                    ElementsAreArray({"ali.veli+teklif@alt.firma-x.com.tr"}))
            << int(key);
    }
    // Both places on one page, in page order.
    EXPECT_THAT(qx::decode_protected_emails("<a href=\"https://firma.com/cdn-cgi/l/email-protection#" +
                                            protect_email("b@firma.com", 7) + "\"><span data-cfemail=\"" +
                                            protect_email("a@firma.com", 9) + "\"></span></a>"),
                ElementsAreArray({"b@firma.com", "a@firma.com"}));
}

TEST(EmailDecoding, ResolvedTextKeepsElementsApart) {
    const std::string text = qx::page_text_resolved(
        "<p>bir&nbsp;iki</p><p>&commat;&#x40;&#64;</p><a title=\"&lt;b&gt;\" href=\"mailto:x%40y.com\">z</a>");
    // Traced: &nbsp; becomes U+00A0, not a plain space. The three @ forms resolve alike. Each
    // element's text ends with its own newline. The title attribute resolves to "<b>" on a line of
    // its own. The href appears twice, first as written and then percent-decoded, and both come
    // before the link text z.
    EXPECT_EQ(text, "bir\u00a0iki\n@@@\n<b>\nmailto:x%40y.com\nx@y.com\nz\n");
}

// ---------------------------------------------------------------------------------------------
// The fixture websites through the real fetch path

class HiddenEmailWebsites : public ::testing::Test {
protected:
    // Collection is switched on first, because extract_email_from_website fetches nothing while
    // the setting is off. The fixture sites are served before any test body runs, and all four
    // deadlines are 1.5 s so a broken case fails fast.
    void SetUp() override {
        qx::get_settings_manager().set("data_collection.collect_emails", true);
        qx::test::serve_hidden_email_sites(site);
        limits.home_page = limits.sitemap = limits.contact_page = limits.single_page = 1500ms;
    }

    // Declared before proxy, so the fixture is built before the proxy and destroyed after it. The
    // proxy routes requests for named hosts such as ikinci.com.tr to it.
    qx::test::WebsiteFixture site;
    qx::test::ScopedHttpProxy proxy{site};
    // One session serves every fetch in a test, including every fixture site in the loop below.
    qx::HttpSession session;
    qx::EmailFetchLimits limits;
};

// Every fixture is looked up with the same session and deadlines. Its console lines are captured
// and printed on failure, showing which method answered and which candidates it filtered.
TEST_F(HiddenEmailWebsites, BothMethodsFindEveryHiddenAddressAndNothingElse) {
    for (const auto& fixture : qx::test::hidden_email_sites()) {
        std::string email;
        std::string console;
        {
            // The capture lives in its own block, so it has ended before EXPECT_EQ writes any
            // failure message.
            qx::test::ConsoleCapture capture;
            email = qx::extract_email_from_website(fixture.url(), session, limits);
            console = capture.text();
        }
        EXPECT_EQ(email, fixture.expected) << fixture.name << "\n" << console;
    }
}

TEST_F(HiddenEmailWebsites, SinglePageMethodReadsTheDecodedAddressAfterTheRawOnes) {
    // Status 203 is read only by method 2, so this page shows how method 2 orders a decoded find
    // after the raw ones. The third argument serves the page under host ikinci.com.tr.
    site.set_page("/", {.status = 203,
                        .body = "noreply@ikinci.com.tr <span data-cfemail=\"" + protect_email("Satis@ikinci.com.tr", 0x44) +
                                "\"></span> logo@2x.png"},
                  "ikinci.com.tr");
    std::string email;
    std::string console;
    {
        qx::test::ConsoleCapture capture;
        email = qx::extract_email_from_website("http://ikinci.com.tr", session, limits);
        console = capture.text();
    }
    EXPECT_EQ(email, "Satis@ikinci.com.tr") << console;  // as decoded, case kept
    EXPECT_THAT(console, ::testing::HasSubstr("Found 3 potential emails in HTML"));
    EXPECT_THAT(console, ::testing::HasSubstr("Filtered spam email: noreply@ikinci.com.tr"));
}

TEST_F(HiddenEmailWebsites, AdvancedExtractorRanksDecodedFindsWithTheRaw) {
    // The extractor is given no outside session, only the fixture's deadlines. Its answers depend
    // on the pages that serve_hidden_email_sites put up in SetUp.
    qx::AdvancedEmailExtractor extractor(nullptr, limits);
    // A plain address of the site ranks below a hidden preferred mailbox; a foreign one below both.
    EXPECT_EQ(extractor.extract_email("http://karisik.com.tr"), "info@karisik.com.tr");
    EXPECT_EQ(extractor.extract_email("http://karma.com.tr"), "info@karma.com.tr");
    // Nothing on yakin.com.tr survives ranking and filtering, so the answer is empty.
    EXPECT_EQ(extractor.extract_email("http://yakin.com.tr"), "");
}

}  // namespace
