// The readers' rules on panel contents, without a browser: patterns, fall-backs, log lines.
#include <gtest/gtest.h>

#include "harvest/advanced_email_extractor.h"
#include "harvest/host_lists.h"
#include "harvest/listing_readers.h"
#include "settings/settings_manager.h"

namespace qx::test {
namespace {

using Line = std::pair<std::string, LogLevel>;

// Collects every message and level a reader sends, so a test can compare the whole log against an
// exact list of lines, an empty list included.
struct Logged {
    std::vector<Line> lines;
    // The lambda captures this, so the Logged object must outlive every call the reader makes
    // through the returned callback. Each test keeps it on the stack around one reader call.
    LogCallback callback() {
        return [this](const std::string& message, LogLevel level) { lines.emplace_back(message, level); };
    }
};

// Fills only phone_labels and leaves the other fields at their defaults, so read_phone can find a
// number only in these labels.
PanelSnapshot panel_with_phones(std::vector<std::optional<std::string>> labels) {
    PanelSnapshot panel;
    panel.phone_labels = std::move(labels);
    return panel;
}

// Each case needs read_phone to keep only the digits and a leading plus of the first label that
// gives enough of them, e.g. "+90 (212) 555-12-34 " becomes "+902125551234". A nullopt label and
// the short "12 34 5" are passed over, and the next label is read.
TEST(PhoneReader, TakesTheFirstLongEnoughNumberAsDigits) {
    struct Case {
        std::vector<std::optional<std::string>> labels;
        std::string phone;
    } cases[] = {
        {{"Telefon: +90 (212) 555-12-34 "}, "+902125551234"},
        {{"Telefon: 0 216 444 12 34"}, "02164441234"},
        {{"Phone: 0212\u00a0555\u00a01234"}, "02125551234"},           // no-break spaces
        {{"Telefon: 12 34 5", "Telefon: 0532 111 22 33"}, "05321112233"},  // 7 characters are too few
        {{std::nullopt, "Telefon: 444 1 234"}, "4441234"},
        {{"Telefon: +90-532-123-45-67 (cep)"}, "+905321234567"},
    };
    // Each case gets a fresh log and record, so a success must log exactly one Success line that
    // carries the cleaned number.
    for (const auto& c : cases) {
        Logged log;
        BusinessRecord record;
        const PanelSnapshot panel = panel_with_phones(c.labels);
        read_phone({&panel, ""}, record, log.callback());
        EXPECT_EQ(record.telefon, c.phone);
        EXPECT_EQ(log.lines, std::vector<Line>{Line("    ✓ Telefon: " + c.phone, LogLevel::Success)});
    }
    // "123-45" gives too few digits, so telefon stays empty and exactly one Warning line is
    // logged.
    Logged none;
    BusinessRecord record;
    const PanelSnapshot panel = panel_with_phones({"Telefon yok", "Telefon: 123-45"});
    read_phone({&panel, ""}, record, none.callback());
    EXPECT_EQ(record.telefon, "");
    EXPECT_EQ(none.lines, std::vector<Line>{Line("    ✗ Telefon bulunamadı", LogLevel::Warning)});
}

// A PanelRead with a null snapshot stands for a page read that threw. Each reader must log its own
// Error line with the error text cut to its first 30 characters, and must not write a field from
// the page.
TEST(PanelReaders, EachReportsAFailureOfThePageWithItsOwnLine) {
    Logged log;
    BusinessRecord record;
    // Holds the previous listing's category; read_category falls back to it after a failure.
    std::string last = "Kafe";
    const PanelRead failed{nullptr, "stale element reference: stale element not found in the current frame"};
    read_phone(failed, record, log.callback());
    read_website(failed, record, log.callback());
    read_address(failed, record, log.callback());
    read_category(failed, record, log.callback(), last);
    const std::string cut = "stale element reference: stale";  // 30 characters
    EXPECT_EQ(log.lines, (std::vector<Line>{{"    ✗ Telefon hatası: " + cut, LogLevel::Error},
                                             {"    ✗ Web sitesi hatası: " + cut, LogLevel::Error},
                                             {"    ✗ Adres hatası: " + cut, LogLevel::Error},
                                             {"    ✗ Sektör hatası: " + cut, LogLevel::Error},
                                             {"    ⚠ Hata sonrası fallback: Kafe", LogLevel::Warning}}));
    // Of the four readers, only the category reader writes after a failure: it copies last into
    // faaliyet_alani and logs a Warning after its Error line.
    EXPECT_EQ(record.faaliyet_alani, "Kafe");
}

TEST(WebsiteReader, BareDomainRowThenLinkThenNothing) {
    struct Case {
        std::vector<std::string> rows;
        std::vector<PanelSnapshot::Link> links;
        std::string web;
        Line line;
    } cases[] = {
        {{"Caferağa Mah. Moda Cad. No:3", " firma.com.tr "}, {}, "https://firma.com.tr", {"    ✓ Web: https://firma.com.tr", LogLevel::Success}},
        {{"ozturk-cicek.net"}, {}, "https://ozturk-cicek.net", {"    ✓ Web: https://ozturk-cicek.net", LogLevel::Success}},
        // Four labels, a path, a digit in the last label, a non-ASCII letter: no bare domain.
        {{"a.firma.com.tr", "firma.com/menu", "firma.c0m", "çiçek.com"},
         {{"Web sitesi: firma.com", "https://www.firma.com/anasayfa/menu/ozel/uzun"}},
         "https://www.firma.com/anasayfa/menu/ozel/uzun",
         {"    ✓ Web (link): https://www.firma.com/anasayfa/menu/ozel...", LogLevel::Success}},
        {{}, {{"Yol tarifi", "https://maps.test/"}, {"Sitesi", "ftp-less"}, {"WEB", "http://x.org"}}, "http://x.org",
         {"    ✓ Web (link): http://x.org...", LogLevel::Success}},
        {{"Pazartesi 09:00"}, {{std::nullopt, "https://a.com"}}, "", {"    ✗ Web sitesi bulunamadı", LogLevel::Warning}},
    };
    for (const auto& c : cases) {
        PanelSnapshot panel;
        panel.info_rows = c.rows;
        panel.website_links = c.links;
        Logged log;
        BusinessRecord record;
        read_website({&panel, ""}, record, log.callback());
        EXPECT_EQ(record.web_sitesi, c.web);
        EXPECT_EQ(log.lines, std::vector<Line>{c.line});
    }
}

// The reader takes the first label that starts with an address prefix, matched without regard to
// case ("Adres:", "ADDRESS:"), and trims what follows it. Failing that, it takes a long info row
// that contains an address word. Every success line ends in "...".
TEST(AddressReader, LabelThenLongRowWithAnAddressWord) {
    struct Case {
        std::vector<std::optional<std::string>> labels;
        std::vector<std::string> rows;
        std::string address;
        Line line;
    } cases[] = {
        {{"Adres: Moda Cad. No:5, 34710 Kadıköy/İstanbul "}, {}, "Moda Cad. No:5, 34710 Kadıköy/İstanbul",
         {"    ✓ Adres: Moda Cad. No:5, 34710 Kadıköy/İstanbul...", LogLevel::Success}},
        {{"ADDRESS: 221B Baker Street"}, {}, "221B Baker Street", {"    ✓ Adres: 221B Baker Street...", LogLevel::Success}},
        // A label without the prefix is passed over; the row needs more than 30 characters.
        {{"Moda Cad. No:5 Kadıköy"}, {"Bahariye Cad. No:1 Kadıköy 347", "Bahariye Cad. No:12 Kadıköy 34710"},
         "Bahariye Cad. No:12 Kadıköy 34710", {"    ✓ Adres (div): Bahariye Cad. No:12 Kadıköy 34710...", LogLevel::Success}},
        {{}, {"Şişli Abide-i Hürriyet bulvarı çok uzun bir satır"}, "", {"    ✗ Adres bulunamadı", LogLevel::Warning}},
    };
    // A row such as the last case's is long enough but has no address word, so only the Warning is
    // logged.
    for (const auto& c : cases) {
        PanelSnapshot panel;
        panel.address_labels = c.labels;
        panel.info_rows = c.rows;
        Logged log;
        BusinessRecord record;
        read_address({&panel, ""}, record, log.callback());
        EXPECT_EQ(record.adres, c.address);
        EXPECT_EQ(log.lines, std::vector<Line>{c.line});
    }
}

// read_category skips empty texts, opening-hours texts in either language and any case, and the
// 50-character filler. It takes the first remaining text, trimmed, and stores it in last. When
// nothing remains it copies last without logging.
TEST(CategoryReader, SkipsOpeningHoursAndBorrowsThePreviousCategory) {
    std::string last;
    // The lambda captures last by reference, so each call sees the category left by the one
    // before. The order of the calls below is part of the test.
    auto read = [&](std::vector<std::string> texts, std::vector<Line> lines, const std::string& want) {
        PanelSnapshot panel;
        panel.category_texts = std::move(texts);
        Logged log;
        BusinessRecord record;
        read_category({&panel, ""}, record, log.callback(), last);
        EXPECT_EQ(record.faaliyet_alani, want);
        EXPECT_EQ(log.lines, lines);
    };
    // last is still empty here, so nothing is borrowed and nothing is logged.
    read({"Open hours"}, {}, "");  // the first listing has nothing to borrow
    read({"Çalışma saatlerini göster", " Kafe "}, {{"    ✓ Sektör: Kafe", LogLevel::Success}}, "Kafe");
    EXPECT_EQ(last, "Kafe");
    read({"", "Açılış SAATLERİ", std::string(50, 'x')}, {}, "Kafe");  // borrowed, without a line
    read({"Berber"}, {{"    ✓ Sektör: Berber", LogLevel::Success}}, "Berber");
    EXPECT_EQ(last, "Berber");
}

// apply_listing_snapshot fills the record from one snapshot. It takes the number before " stars"
// as the rating, keeping the comma.
TEST(ConsoleReader, ReadsTitleRatingNumbersAndFirstWebsiteFallback) {
    ListingSnapshot page;
    page.title = "Öztürk Çiçekçilik";
    page.category = "Çiçekçi";
    page.rating_label = "4,6 stars";
    page.reviews_label = "1.234 reviews";
    // Labels are matched by prefix without regard to case. Phones keep their shown form, not
    // digits only. The repeated "+90 212 555 12 34" does not take the second slot, and with two
    // slots filled "0212 000 00 00" is dropped. The web site stops at the first space.
    page.info_button_labels = {"Adres: Moda Cad. No:5", "Telefon: +90 212 555 12 34", "Phone: 0532 111 22 33",
                               "telefon: +90 212 555 12 34", "Telefon: 0212 000 00 00", "Web sitesi: https://firma.com.tr/ x"};
    // Set so that the info button's web site is shown to win over the authority link.
    page.authority_href = "https://should-not-win.com";
    page.url = "https://maps.test/maps/place/x";
    BusinessRecord record;
    apply_listing_snapshot(page, record, default_map_host_fragments(), default_info_link_excluded_hosts(),
                           default_blocked_websites());
    EXPECT_EQ(record.isim, "Öztürk Çiçekçilik");
    EXPECT_EQ(record.faaliyet_alani, "Çiçekçi");
    EXPECT_EQ(record.puan, "4,6");
    EXPECT_EQ(record.yorum_sayisi, "1");  // only the first group of a thousands-separated count
    EXPECT_EQ(record.telefon, "+90 212 555 12 34");
    EXPECT_EQ(record.telefon_2, "0532 111 22 33");
    EXPECT_EQ(record.web_sitesi, "https://firma.com.tr/");
    EXPECT_EQ(record.adres, "Moda Cad. No:5");
    EXPECT_EQ(record.maps_url, "https://maps.test/maps/place/x");

    // Reviews are read only with a rating.
    ListingSnapshot unrated;
    unrated.reviews_label = "87 reviews";
    BusinessRecord other;
    // Empty host lists are enough here, since no web site is given.
    apply_listing_snapshot(unrated, other, {}, {}, {});
    EXPECT_EQ(other.yorum_sayisi, "");
}

// Each case fills one source, or two for the relative authority link, and shows which value it
// yields.
TEST(ConsoleReader, WebsiteFallbacksInOrderAndTheBlockedList) {
    using Anchor = ListingSnapshot::Anchor;
    struct Case {
        const char* what;
        ListingSnapshot page;
        std::string web;
    };
    // Builds a snapshot by letting a lambda fill it, so each case stays a single expression.
    auto page = [](auto fill) {
        ListingSnapshot p;
        fill(p);
        return p;
    };
    const Case cases[] = {
        {"authority link", page([](auto& p) { p.authority_href = "https://firma.com.tr/"; }), "https://firma.com.tr/"},
        {"authority without http is passed", page([](auto& p) {
             p.authority_href = "/yerel";
             p.anchors = {Anchor{"Website", "https://b.com/", ""}};
         }), "https://b.com/"},
        {"wrapped link", page([](auto& p) {
             p.anchors = {Anchor{"Web Sitesi", "https://www.google.com/url?q=&sa=U", ""},
                          Anchor{"Web sitesi", "https://www.google.com/url?q=https://firma.net/%C3%A7&sa=U", ""}};
         }), "https://firma.net/%C3%A7"},
        {"xpath results skip the map's own hosts", page([](auto& p) {
             p.website_xpath_hrefs = {"https://www.google.com/maps/place/x", "https://lh3.googleapis.com/p", "https://c.org/"};
         }), "https://c.org/"},
        {"info section skips social networks", page([](auto& p) {
             p.info_section_hrefs = {"https://www.facebook.com/firma", "https://goo.gl/x", "http://firma.info/"};
         }), "http://firma.info/"},
        {"page text", page([](auto& p) { p.body_text = "Bilgiler\nWEB SİTESİ yok\nweb sitesi: Firma-Bir.com.tr\n"; }),
         "https://Firma-Bir.com.tr"},
        {"bare domain link text", page([](auto& p) {
             p.anchors = {Anchor{"", std::nullopt, "Yol tarifi"}, Anchor{"", "#", " FIRMA.net "}};
         }), "https://FIRMA.net"},
        {"blocked host", page([](auto& p) { p.authority_href = "https://www.Example.com/x"; }), ""},
        {"blocked test domain", page([](auto& p) { p.authority_href = "http://sub.test.com"; }), ""},
    };
    for (const auto& c : cases) {
        BusinessRecord record;
        apply_listing_snapshot(c.page, record, default_map_host_fragments(), default_info_link_excluded_hosts(),
                               default_blocked_websites());
        EXPECT_EQ(record.web_sitesi, c.web) << c.what;
    }
}

TEST(ConsoleReader, EmailOnTheSitesDomainElseInfoAtTheDomain) {
    using enum EmailOrigin;
    struct Case {
        std::string web, found, email;
        EmailOrigin origin;
    } cases[] = {
        {"https://www.firma.com.tr/", "satis@firma.com.tr", "satis@firma.com.tr", found_on_site},
        {"https://shop.firma.com.tr", "info@firma.com.tr", "info@firma.com.tr", found_on_site},  // the mail domain within the site's
        {"https://www.firma.com.tr", "firma@gmail.com", "info@firma.com.tr", made_up},      // foreign domain
        {"https://www.firma.com.tr", "info@gmail.com", "info@firma.com.tr", made_up},  // same mailbox, still made up
        {"https://Firma.NET/x", "", "info@firma.net", made_up},
        {"firma.com", "", "", none},  // no scheme: no host
        {"https://a.b", "", "", none},  // three characters
        {"https://a.b", "x@gmail.com", "", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console_email(c.web, c.found), c.email) << c.web;
        BusinessRecord record;
        record.web_sitesi = c.web;
        record.email_origin = found_on_site;  // left from nothing: every case sets it
        set_console_email(record, c.found);
        EXPECT_EQ(record.email, c.email) << c.web;
        EXPECT_EQ(record.email_origin, c.origin) << c.web << " " << c.found;
        // With making up switched off, only a found address is kept.
        set_console_email(record, c.found, false);
        EXPECT_EQ(record.email, c.origin == found_on_site ? c.email : "") << c.web;
        EXPECT_EQ(record.email_origin, c.origin == found_on_site ? found_on_site : none) << c.web;
    }
}

// The engine's host lists come from the settings tree; a missing or malformed entry gives the
// built-in list.
TEST(HarvestSettings, HostListsComeFromTheSettingsElseTheDefaults) {
    using List = std::vector<std::string>;
    struct Case {
        std::string key;
        std::function<List()> read;
        List defaults;
    };
    // Each reader is paired with its settings key and its built-in list.
    const std::vector<Case> cases = {
        {"harvest.blocked_websites", blocked_websites, default_blocked_websites()},
        {"harvest.map_host_fragments", map_host_fragments, default_map_host_fragments()},
        {"harvest.info_link_excluded_hosts", info_link_excluded_hosts, default_info_link_excluded_hosts()},
        {"harvest.email_filter_domains", email_filter_domains, AdvancedEmailExtractor::default_filter_domains()},
    };
    // The settings manager is shared by the whole process. Each case ends by storing null, which
    // reads as the defaults for later tests.
    SettingsManager& settings = get_settings_manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // This first read expects the key to be unset so far in the process.
        EXPECT_EQ(c.read(), c.defaults);
        settings.set(c.key, ordered_json::array({"hostingfirmasi.net", "ornek.com.tr"}));
        EXPECT_EQ(c.read(), (List{"hostingfirmasi.net", "ornek.com.tr"}));
        settings.set(c.key, ordered_json::array());
        EXPECT_TRUE(c.read().empty()) << "an empty list is a choice";
        // One non-string element rejects the whole array rather than just that element.
        settings.set(c.key, ordered_json::array({"ornek.com.tr", 7}));
        EXPECT_EQ(c.read(), c.defaults);
        settings.set(c.key, "ornek.com.tr");
        EXPECT_EQ(c.read(), c.defaults);
        settings.set(c.key, nullptr);
        EXPECT_EQ(c.read(), c.defaults);
    }
}

}  // namespace
}  // namespace qx::test
