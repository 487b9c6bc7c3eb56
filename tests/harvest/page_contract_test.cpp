// The page contract without a browser: telling the clicked listing's panel from the previous one,
// the contract file (shipped, broken, partial, changed), its placeholders, the page check's rules,
// and made-up e-mail addresses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harvest/google_maps_scraper.h"
#include "harvest/list_harvest.h"
#include "harvest/listing_readers.h"
#include "contract/map_contract.h"
#include "harvest/panel_binding.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

using json = nlohmann::json;

// Two place addresses on one host that differ in name and trailing index; they are only compared,
// never fetched.
const std::string kPlaceA = "http://127.0.0.1:9/maps/place/Kafe+A/data=!4m2!3m1!1sq!2i0";
const std::string kPlaceB = "http://127.0.0.1:9/maps/place/Kafe+B/data=!4m2!3m1!1sq!2i1";

TEST(PanelBinding, ThePanelBelongsToTheClickedCardOnlyOnceItNamesIt) {
    const PanelTitle old_panel{"Kafe A", "e-1", kPlaceA};
    const PanelTitle no_panel{std::nullopt, "", "http://127.0.0.1:9/maps/search/kafe"};
    // card holds the clicked card's name, its link and the panel title shown before the click.
    // PanelTitle holds a title, an element id and the page address. A panel counts once its title,
    // with white space collapsed, is the card's name and it is not the old panel unchanged. A
    // look-alike card counts in the same element only out of time on its own address. A nameless
    // card counts only by address.
    struct Case {
        const char* what;
        ClickedCard card;
        PanelTitle before, now;
        bool out_of_time;
        bool bound;
    } cases[] = {
        // The old panel is still shown after the click: never read.
        {"old panel, same element", {"Kafe B", kPlaceB, "Kafe A"}, old_panel, {"Kafe A", "e-1", kPlaceB}, false, false},
        {"old panel at the end of the wait", {"Kafe B", kPlaceB, "Kafe A"}, old_panel, {"Kafe A", "e-1", kPlaceB}, true, false},
        {"new panel of the card", {"Kafe B", kPlaceB, "Kafe A"}, old_panel, {"Kafe B", "e-2", kPlaceB}, false, true},
        {"text changed in the same element", {"Kafe B", kPlaceB, "Kafe A"}, old_panel, {"Kafe B", "e-1", kPlaceB}, false, true},
        {"white space differs", {"Kafe  B ", kPlaceB, ""}, old_panel, {"Kafe\nB", "e-2", kPlaceB}, false, true},
        {"a third listing's panel", {"Kafe B", kPlaceB, "Kafe A"}, old_panel, {"Kafe C", "e-3", kPlaceB}, true, false},
        {"first panel of the page", {"Kafe A", kPlaceA, ""}, no_panel, {"Kafe A", "e-1", kPlaceA}, false, true},
        {"title still missing", {"Kafe A", kPlaceA, ""}, no_panel, no_panel, true, false},
        // Two cards in a row with one name: the same element is accepted only at the end of the
        // wait, and only on the card's own address.
        {"look-alike, waiting", {"Kafe A", kPlaceB, "Kafe A"}, old_panel, {"Kafe A", "e-1", kPlaceB}, false, false},
        {"look-alike, out of time", {"Kafe A", kPlaceB, "Kafe A"}, old_panel, {"Kafe A", "e-1", kPlaceB}, true, true},
        {"look-alike, other address", {"Kafe A", kPlaceB, "Kafe A"}, old_panel, {"Kafe A", "e-1", kPlaceA}, true, false},
        {"look-alike re-rendered", {"Kafe A", kPlaceB, "Kafe A"}, old_panel, {"Kafe A", "e-9", kPlaceB}, false, true},
        // A card without name is known by its address.
        {"nameless, new panel", {"", kPlaceB, "Kafe A"}, old_panel, {"Kafe B", "e-2", kPlaceB}, false, true},
        {"nameless, old panel", {"", kPlaceB, "Kafe A"}, old_panel, {"Kafe A", "e-1", kPlaceA}, true, false},
        {"nameless, address not yet", {"", kPlaceB, "Kafe A"}, old_panel, {"Kafe B", "e-2", kPlaceA}, false, false},
        {"nameless without link", {"", "", "Kafe A"}, old_panel, {"Kafe B", "e-2", kPlaceB}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panel_shows_card(c.card, c.before, c.now, c.out_of_time), c.bound) << c.what;
    }
}

// Only the place segment after "/maps/place/" is compared, so scheme, host and what follows the
// name do not matter. A search address never matches.
TEST(PanelBinding, ListingAddressesCompareByTheirPlaceSegment) {
    EXPECT_TRUE(same_listing_url(kPlaceA, kPlaceA));
    EXPECT_TRUE(same_listing_url("https://www.google.com/maps/place/Kafe+A/@41,29,17z?hl=tr", kPlaceA));
    EXPECT_FALSE(same_listing_url(kPlaceA, kPlaceB));
    EXPECT_FALSE(same_listing_url("http://127.0.0.1:9/maps/search/kafe", kPlaceA));
}

// The shipped file must load without a problem and match the default-built MapContract on each
// compared field.
TEST(MapContractFile, TheShippedFileIsTheBuiltInContract) {
    const LoadedContract shipped = load_map_contract(bin_dir() / "map_contract.json");
    EXPECT_EQ(shipped.problem, "");
    const MapContract built_in;
    const MapContract& c = shipped.contract;
    EXPECT_EQ(c.result_list, built_in.result_list);
    EXPECT_EQ(c.result_card, built_in.result_card);
    EXPECT_EQ(c.listing_title, built_in.listing_title);
    EXPECT_EQ(c.console_result_element, built_in.console_result_element);
    EXPECT_EQ(c.end_of_list_xpath(), built_in.end_of_list_xpath());
    EXPECT_EQ(c.console_end_of_list_xpath(), built_in.console_end_of_list_xpath());
    EXPECT_EQ(c.captcha_texts, built_in.captcha_texts);
    EXPECT_EQ(c.no_results_texts, built_in.no_results_texts);
}

// Loading never fails. A missing file gives no problem line. Any other fault gives one line that
// starts with "[WARNING] map_contract.json: ", keeps the valid entries it read, such as
// "a.Qx7card", and uses built-in values for the rest.
TEST(MapContractFile, ABrokenOrPartialFileGivesOneLineAndTheBuiltInValues) {
    TempDir dir;
    const MapContract built_in;
    struct Case {
        const char* what;
        std::string text;
        std::string problem;  // "" for none; else a part of the line
        std::string result_card;
    } cases[] = {
        {"missing file", "", "", built_in.result_card},
        {"not JSON", "{\"result_card\": ", "not readable", built_in.result_card},
        {"not an object", "[1, 2]", "not a JSON object", built_in.result_card},
        {"one entry changed, others missing", R"({"result_card": "a.Qx7card"})", "missing or unusable entries (result_list, ",
         "a.Qx7card"},
        {"wrong types", R"({"result_card": 7, "end_of_list_texts": ["x", 3]})", "result_card", built_in.result_card},
        {"empty selector", R"({"result_card": ""})", "result_card", built_in.result_card},
    };
    for (const auto& c : cases) {
        // The file is removed first so an earlier case's text cannot carry over; the missing-file
        // case writes nothing.
        const auto file = dir / "map_contract.json";
        std::filesystem::remove(file);
        if (std::string(c.what) != "missing file") write_file(file, c.text);
        const LoadedContract loaded = load_map_contract(file);
        if (c.problem.empty()) {
            EXPECT_EQ(loaded.problem, "") << c.what;
        } else {
            EXPECT_EQ(loaded.problem.rfind("[WARNING] map_contract.json: ", 0), 0u) << c.what << ": " << loaded.problem;
            EXPECT_NE(loaded.problem.find(c.problem), std::string::npos) << c.what << ": " << loaded.problem;
            EXPECT_EQ(loaded.problem.find('\n'), std::string::npos) << "one line";
        }
        EXPECT_EQ(loaded.contract.result_card, c.result_card) << c.what;
        // No case gives listing_title, so it always keeps its built-in value.
        EXPECT_EQ(loaded.contract.listing_title, built_in.listing_title) << c.what;
    }
}

// contract_script swaps each known $NAME$ for a double-quoted literal of the contract value,
// escaping inner double quotes. $NOPE$ and a lone "$" stay as they are.
TEST(MapContractFile, PlaceholdersBecomeStringLiteralsOfTheContract) {
    MapContract contract;
    contract.listing_title = "h1[data-x='a\"b']";
    EXPECT_EQ(contract_script("return document.querySelector($TITLE$) + $NOPE$ + '$';", contract),
              "return document.querySelector(\"h1[data-x='a\\\"b']\") + $NOPE$ + '$';");
    EXPECT_EQ(contract_script("$FEED$$CARD$", contract), "\"div[role=\\\"feed\\\"]\"\"a.hfpxzc\"");
    // End texts with quotes still make valid literals.
    contract.end_of_list_texts = {"can't", "plain"};
    // A single quote inside a double-quoted literal needs no escape.
    EXPECT_NE(contract.end_of_list_xpath().find("\"can't\""), std::string::npos);
    contract.console_end_of_list_texts = {};
    // An empty text list gives an XPath that matches nothing.
    EXPECT_EQ(contract.console_end_of_list_xpath(), "//*[false()]");
}

// The probe is a JSON object that describes the loaded page. base describes a page showing
// nothing, and each case overrides a few fields.
TEST(SearchPageCheck, TellsResultsPlacesNothingAndSomethingElseApart) {
    const MapContract contract;
    const auto probe = [](json fields) {
        json base = {{"feed", false}, {"cards", 0},      {"feed_links", 0},     {"title", false},
                     {"host", "127.0.0.1:9"}, {"path", "/maps/search/x"}, {"consent_form", false},
                     {"captcha", false}, {"text", ""}};
        base.update(fields);
        return base;
    };
    // seen must name the cause: consent page, captcha, or the selector that no longer matches. A
    // feed with links but no cards names result_card, and text without a feed names result_list.
    struct Case {
        const char* what;
        json probe;
        SearchPage kind;
        std::string seen;  // a part of the description
    } cases[] = {
        {"results", probe({{"feed", true}, {"cards", 12}, {"feed_links", 12}}), SearchPage::Results, ""},
        {"empty list", probe({{"feed", true}, {"text", "Listenin sonuna ulaştınız"}}), SearchPage::NoResults, ""},
        {"single place", probe({{"title", true}}), SearchPage::SinglePlace, ""},
        {"nothing found", probe({{"text", "Google Maps can't find kafe qq"}}), SearchPage::NoResults, ""},
        {"consent host", probe({{"host", "consent.google.com"}, {"path", "/ml"}}), SearchPage::SomethingElse, "consent page"},
        {"consent form", probe({{"consent_form", true}, {"text", "Before you continue"}}), SearchPage::SomethingElse,
         "consent page"},
        {"consent words", probe({{"text", "Devam etmeden önce çerezler"}}), SearchPage::SomethingElse, "consent page"},
        {"captcha address", probe({{"path", "/sorry/index"}}), SearchPage::SomethingElse, "captcha"},
        {"captcha words", probe({{"text", "Our systems have detected UNUSUAL TRAFFIC"}}), SearchPage::SomethingElse, "captcha"},
        {"cards renamed", probe({{"feed", true}, {"feed_links", 8}}), SearchPage::SomethingElse, "result_card: a.hfpxzc"},
        {"list renamed", probe({{"text", "Kafe A Kafe B"}}), SearchPage::SomethingElse, "result_list: div[role=\"feed\"]"},
        // Words of a consent page inside real results do not count.
        {"results mentioning cookies", probe({{"feed", true}, {"cards", 3}, {"text", "Accept all major cards"}}),
         SearchPage::Results, ""},
    };
    for (const auto& c : cases) {
        const SearchPageCheck check = classify_search_page(c.probe, contract);
        EXPECT_EQ(check.kind, c.kind) << c.what << ": " << check.seen;
        if (!c.seen.empty()) {
            EXPECT_NE(check.seen.find(c.seen), std::string::npos) << c.what << ": " << check.seen;
        }
    }
}

TEST(GeneratedEmail, UsesTheHostWithoutPortInLowerCase) {
    const struct {
        const char* website;
        const char* panel;    // the list harvester's made-up address
        const char* console;  // the console reader's, when the site gives none
    } cases[] = {
        {"https://www.Firma.com.tr/iletisim", "info@www.firma.com.tr", "info@firma.com.tr"},
        {"http://127.0.0.1:8080/site3/", "info@127.0.0.1", "info@127.0.0.1"},
        {"https://Shop.Example.org:8443", "info@shop.example.org", "info@shop.example.org"},
        {"https://firma.com", "info@firma.com", "info@firma.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generated_email(c.website), c.panel) << c.website;
        EXPECT_EQ(console_email(c.website, ""), c.console) << c.website;
        EXPECT_EQ(console_email(c.website, "satis@gmail.com"), c.console) << c.website;
    }
}

}  // namespace
}  // namespace qx::test
