// The business's social profiles from the website pages the e-mail search fetches: profile links
// of the known platforms only, never share buttons or the platforms' own pages, one per platform.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/http_session.h"
#include "fixtures/websites/website_fixture.h"
#include "harvest/advanced_email_extractor.h"
#include "harvest/social_links.h"
#include "settings/settings_manager.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Each case pairs an href with the platform and profile URL that social_profile should give; an
// empty platform and URL mean the href is not a business profile. The expected URLs show the
// normalising: query, fragment and trailing slash are dropped, "//" gets https, the host is
// lowercased ("X.com" becomes "x.com"), twitter.com maps to "x", and profile.php keeps only its id
// ("id=10004&ref=page" gives "id=10004").
TEST(SocialProfile, ProfilesOfTheKnownPlatformsOnly) {
    struct Case {
        std::string href, platform, url;
    } cases[] = {
        {"https://www.instagram.com/kafe_moda/", "instagram", "https://www.instagram.com/kafe_moda"},
        {"https://instagram.com/kafe.moda?igshid=abc", "instagram", "https://instagram.com/kafe.moda"},
        {"//www.facebook.com/KafeModa", "facebook", "https://www.facebook.com/KafeModa"},
        {"https://m.facebook.com/profile.php?id=10004&ref=page", "facebook", "https://m.facebook.com/profile.php?id=10004"},
        {"https://twitter.com/kafemoda", "x", "https://twitter.com/kafemoda"},
        {"https://X.com/kafemoda#top", "x", "https://x.com/kafemoda"},
        {"https://www.linkedin.com/company/kafe-moda/", "linkedin", "https://www.linkedin.com/company/kafe-moda"},
        {"https://tr.linkedin.com/in/ayse-yilmaz", "", ""},  // a country subdomain is not the platform's own host
        {"https://www.youtube.com/@kafemoda", "youtube", "https://www.youtube.com/@kafemoda"},
        {"https://www.youtube.com/channel/UC123", "youtube", "https://www.youtube.com/channel/UC123"},
        {"https://www.tiktok.com/@kafemoda?lang=tr", "tiktok", "https://www.tiktok.com/@kafemoda"},
        // Share buttons.
        {"https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fkafe.com", "", ""},
        {"https://www.facebook.com/sharer.php?u=x", "", ""},
        {"https://twitter.com/intent/tweet?text=Kafe", "", ""},
        {"https://twitter.com/share?url=x", "", ""},
        {"https://www.linkedin.com/shareArticle?mini=true&url=x", "", ""},
        {"https://www.linkedin.com/sharing/share-offsite/?url=x", "", ""},
        // Posts, videos and the platforms' own pages.
        {"https://www.instagram.com/p/Cx1abc/", "", ""},
        {"https://www.instagram.com/explore/", "", ""},
        {"https://www.youtube.com/watch?v=abc", "", ""},
        {"https://www.youtube.com/embed/abc", "", ""},
        {"https://www.facebook.com/", "", ""},
        {"https://www.facebook.com/policy.php", "", ""},
        {"https://www.facebook.com/help", "", ""},
        {"https://developers.facebook.com/kafemoda", "", ""},
        {"https://www.tiktok.com/kafemoda", "", ""},
        // Other sites and other schemes.
        {"https://instagram.com.evil.example/kafe", "", ""},
        {"https://notinstagram.com/kafe", "", ""},
        {"mailto:info@kafe.com", "", ""},
        {"javascript:void(0)", "", ""},
        {"/iletisim", "", ""},
    };
    for (const auto& c : cases) {
        // Each href is checked without any page around it, so only the href's own text decides the
        // platform and URL.
        const qx::SocialProfile profile = qx::social_profile(c.href);
        EXPECT_EQ(profile.platform, c.platform) << c.href;
        // The failing href is printed so a broken case can be found among the many.
        EXPECT_EQ(profile.url, c.url) << c.href;
    }
}

TEST(SocialLinks, OnePerPlatformTheFirstMetFromEveryKindOfHref) {
    // One collector is fed several pages, so the one-per-platform rule holds across pages as well
    // as within one.
    qx::SocialLinks links;
    // The sharer link is skipped, the first instagram link wins, and the later "baska_hesap" link
    // is dropped as a second instagram. The link element's "&amp;" is resolved and its "sk=about"
    // is dropped. An uppercase HREF and an unquoted value are read like any other.
    links.add_page(R"(<a href="https://www.facebook.com/sharer/sharer.php?u=x&amp;t=y">Paylaş</a>
        <a HREF='https://www.instagram.com/kafe_moda'>Instagram</a>
        <a href=https://twitter.com/kafemoda>X</a>
        <a href="https://www.instagram.com/baska_hesap">Other</a>
        <link href="https://www.facebook.com/profile.php?id=42&amp;sk=about">)");
    // The second page's instagram link is dropped because the first page already gave one, while
    // its youtube link is new and is added last.
    links.add_page(R"(<a href="https://www.instagram.com/ucuncu">third</a><a href="https://www.youtube.com/@kafe">YT</a>)");
    // The links come back in the order they were first met, across both pages.
    EXPECT_THAT(links.links(), ElementsAre("https://www.instagram.com/kafe_moda", "https://twitter.com/kafemoda",
                                           "https://www.facebook.com/profile.php?id=42", "https://www.youtube.com/@kafe"));
}

// The e-mail search's own pages: the home page's footer links and the contact page's, share
// buttons beside them; the business's accounts come back with the address.
TEST(SocialLinks, TheEmailSearchBringsTheAccountsOfThePagesItFetched) {
    // Collecting e-mails has to be switched on, or find_on_website fetches nothing, as the end of
    // this test shows.
    qx::get_settings_manager().set("data_collection.collect_emails", true);
    qx::test::WebsiteFixture site;
    // The home page's footer holds two share buttons and one profile link, so only the profile
    // should come back from it.
    site.set_html("/", R"(<html><body><footer>
        <a href="https://www.facebook.com/sharer/sharer.php?u=http://firma.com.tr">Facebook'ta paylaş</a>
        <a href="https://twitter.com/intent/tweet?url=http://firma.com.tr">Tweetle</a>
        <a href="https://www.instagram.com/firma_tr/">Instagram</a></footer></body></html>)");
    // The contact page gives the address and a second instagram link, which must not replace the
    // home page's one.
    site.set_html("/iletisim", R"(<html><body>info@firma.com.tr
        <a href="https://www.linkedin.com/company/firma">LinkedIn</a>
        <a href="https://www.instagram.com/firma_ikinci">Instagram 2</a></body></html>)");
    qx::HttpSession session;
    qx::EmailFetchLimits limits;
    // Every kind of fetch gets the same 1500 ms limit, so a slow local server cannot hold the test
    // back for long.
    limits.home_page = limits.sitemap = limits.contact_page = limits.single_page = 1500ms;
    const qx::WebsiteFinds finds = qx::find_on_website(site.url("/"), session, limits);
    EXPECT_EQ(finds.email, "info@firma.com.tr");
    // The home page's instagram comes first and the contact page's linkedin second. Both share
    // buttons and the contact page's second instagram are left out.
    EXPECT_THAT(finds.social_links,
                ElementsAre("https://www.instagram.com/firma_tr", "https://www.linkedin.com/company/firma"));

    // Switched off, nothing is fetched and nothing comes back.
    qx::get_settings_manager().set("data_collection.collect_emails", false);
    // The request log is cleared so the count below covers only the next call.
    site.clear_requests();
    EXPECT_TRUE(qx::find_on_website(site.url("/"), session, limits).social_links.empty());
    // Zero requests proves the switch is checked before any fetch, not just applied to the result.
    EXPECT_EQ(site.request_count(), 0u);
    // The setting is put back to on, the value this test set at its start.
    qx::get_settings_manager().set("data_collection.collect_emails", true);
}

}  // namespace
