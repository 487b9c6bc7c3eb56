// The offline map site without a browser: its data and what it serves.
#include <gtest/gtest.h>

#include <regex>

#include "common/http_session.h"
#include "harvest_test_support.h"

namespace qx::test {
namespace {

// Two searches with one query must give the same listings in the same order. The query's
// comma-separated parts come back as sector, district and province.
TEST(MapSiteData, IsDeterministicAndCarriesTurkishAndCyrillicLetters) {
    MapSite site;
    const MapSearch a = site.search("Kafe, Kadıköy, İstanbul");
    const MapSearch b = site.search("Kafe, Kadıköy, İstanbul");
    // The default search gives at least 12 listings.
    ASSERT_GE(a.listings.size(), 12u);
    ASSERT_EQ(a.listings.size(), b.listings.size());
    bool turkish = false, cyrillic = false;
    std::set<std::string> names, paths;
    for (std::size_t i = 0; i < a.listings.size(); ++i) {
        EXPECT_EQ(a.listings[i].name, b.listings[i].name);
        EXPECT_EQ(a.listings[i].phone, b.listings[i].phone);
        names.insert(a.listings[i].name);
        paths.insert(a.listings[i].path);
        // find works on the UTF-8 bytes, so each check matches a letter's byte sequence inside
        // names and addresses.
        const std::string text = a.listings[i].name + a.listings[i].address;
        if (text.find("ş") != std::string::npos || text.find("ğ") != std::string::npos ||
            text.find("ı") != std::string::npos || text.find("ö") != std::string::npos) {
            turkish = true;
        }
        if (text.find("Б") != std::string::npos || text.find("Ё") != std::string::npos ||
            text.find("Ж") != std::string::npos || text.find("У") != std::string::npos) {
            cyrillic = true;
        }
        EXPECT_NE(a.listings[i].address.find("Kadıköy/İstanbul"), std::string::npos);
        EXPECT_GT(a.listings[i].address.size(), 30u);
    }
    EXPECT_TRUE(turkish);
    EXPECT_TRUE(cyrillic);
    // Names and paths must both be unique, so either can single out a listing.
    EXPECT_EQ(names.size(), a.listings.size()) << "names must tell listings apart";
    EXPECT_EQ(paths.size(), a.listings.size());
    EXPECT_EQ(a.sector, "Kafe");
    EXPECT_EQ(a.district, "Kadıköy");
    EXPECT_EQ(a.province, "İstanbul");
}

// "qx" words in the first part of the query are flags. qxcount20 sets the number of listings, and
// the others turn a variant on by index, e.g. with qxnolabel the listings at indices 1, 5, 9 …
// have no label. The flags never reach sector or names.
TEST(MapSiteData, FlagsPickVariantsAndStayOutOfTheNames) {
    MapSite site;
    const MapSearch s = site.search("Eczane qxcount20 qxnolabel qxnolink qxrepeat qxnophone qxnoweb, Çankaya, Ankara");
    ASSERT_EQ(s.listings.size(), 20u);
    EXPECT_EQ(s.sector, "Eczane");
    for (const auto& l : s.listings) {
        EXPECT_EQ(l.name.find("qx"), std::string::npos);
        EXPECT_EQ(l.has_label, l.index % 4 != 1);
        EXPECT_EQ(l.has_link, l.index % 5 != 3);
        EXPECT_EQ(l.repeated, l.index % 3 == 0);
        EXPECT_EQ(l.phone.empty(), l.index % 3 == 2);
        EXPECT_EQ(l.website.empty(), l.index % 4 == 2);
    }
    // qxsingle gives exactly one listing.
    EXPECT_EQ(site.search("Eczane qxsingle, Çankaya, Ankara").listings.size(), 1u);
}

TEST(MapSiteData, PhonesAreTheDigitsOfWhatIsShown) {
    MapSite site;
    for (const auto& l : site.search("Berber qxcount8, Konak, İzmir").listings) {
        std::string digits;
        for (char c : l.phone_display) {
            if (std::isdigit(static_cast<unsigned char>(c)) || c == '+') digits += c;
        }
        EXPECT_EQ(l.phone, digits);
        EXPECT_GE(l.phone.size(), 10u);
        EXPECT_EQ(expected_website(l), "https://" + l.domain);
    }
}

// start must return a positive value before any request. The percent-encoded path, with "+" for
// spaces, must be recorded decoded, exactly as the query string.
TEST(MapSiteServer, ServesTheContractAndCountsRequests) {
    MapSite site;
    ASSERT_GT(site.start(), 0);
    HttpSession http;
    const std::string query = "Kafe qxcount3, Kadıköy, İstanbul";
    const auto page = http.get(site.base_url() + "/maps/search/Kafe+qxcount3,+Kad%C4%B1k%C3%B6y,+%C4%B0stanbul");
    ASSERT_TRUE(page.ok()) << page.error_text;
    EXPECT_NE(page.body.find("div role=\"feed\""), std::string::npos);
    EXPECT_NE(page.body.find("hfpxzc"), std::string::npos);
    ASSERT_EQ(site.search_queries().size(), 1u);
    EXPECT_EQ(site.search_queries()[0], query);

    // A single hit answers with a place page: no feed.
    const auto single = http.get(site.base_url() + "/maps/search/Kafe+qxsingle,+Kad%C4%B1k%C3%B6y,+%C4%B0stanbul");
    EXPECT_EQ(single.body.find("div role=\"feed\""), std::string::npos);
    EXPECT_NE(single.body.find("\"place\":0"), std::string::npos);

    // A listing's own address opens its place page.
    const MapSearch found = site.search(query);
    // listing_url of the listing at index 2 opens a place page whose data says "place":2.
    const auto place = http.get(site.listing_url(found.listings[2]));
    ASSERT_TRUE(place.ok());
    EXPECT_NE(place.body.find("\"place\":2"), std::string::npos);
    EXPECT_EQ(place.body.find("div role=\"feed\""), std::string::npos);

    // The two searches and one place page give three requests; the direct site.search calls are
    // not counted.
    EXPECT_EQ(site.search_count(), 2);
    EXPECT_EQ(site.place_count(), 1);
    EXPECT_EQ(site.request_count(), 3);
    site.reset_counts();
    EXPECT_EQ(site.request_count(), 0);
}

// With qxfeedgone the first load shows the feed and a second load of the same address shows none.
TEST(MapSiteServer, ALostFeedStaysLostAfterTheFirstLoad) {
    MapSite site;
    ASSERT_GT(site.start(), 0);
    HttpSession http;
    const std::string url = site.base_url() + "/maps/search/Kafe+qxfeedgone,+Merkez,+Rize";
    EXPECT_NE(http.get(url).body.find("div role=\"feed\""), std::string::npos);
    EXPECT_EQ(http.get(url).body.find("div role=\"feed\""), std::string::npos);
}

}  // namespace
}  // namespace qx::test
