// The listing facts off page snippets, without a browser: coordinates and ids from addresses,
// hours from the week's table or its summary, the closed status from the panel's text, and the
// contract entries they come from.
#include <gtest/gtest.h>

#include "contract/map_contract.h"
#include "harvest/listing_facts_reader.h"
#include "harvest/listing_readers.h"
#include "store/listing_facts.h"

namespace qx::test {
namespace {

// Holds a full place address whose data part carries the feature id, coordinates and place id that
// the address cases below expect, so several tests share one known source.
const std::string kWhole =
    "https://www.google.com/maps/place/Kafe+A/data=!4m7!3m6!1s0x14cab9bd6e1f0b33:0x2f0c5a27d8a6f7c1!8m2"
    "!3d41.0082376!4d28.9783589!16s%2Fg%2F11c1q2w3e4!19sChIJM1r_Jvy5yhQRwfem2CdaDC8?hl=tr";

// Each case fills a fresh ListingFacts from a page address and a card link and checks the four
// values. So a value left empty or unset by one case can never carry over into the next.
TEST(PlaceAddress, CoordinatesAndIdsComeFromThePageAddressElseTheCardLink) {
    // A case expects a missing coordinate as nullopt and a missing id as an empty string.
    struct Case {
        const char* what;
        std::string page, card;
        std::optional<double> latitude, longitude;
        std::string feature_id, place_id;
    } cases[] = {
        {"whole data part in the page address", kWhole, "", 41.0082376, 28.9783589,
         "0x14cab9bd6e1f0b33:0x2f0c5a27d8a6f7c1", "ChIJM1r_Jvy5yhQRwfem2CdaDC8"},
        {"page address without data part: the card's link", "https://www.google.com/maps/place/Kafe+A/?hl=tr", kWhole,
         41.0082376, 28.9783589, "0x14cab9bd6e1f0b33:0x2f0c5a27d8a6f7c1", "ChIJM1r_Jvy5yhQRwfem2CdaDC8"},
        {"percent-encoded colon, southern and western place",
         "/maps/place/X/data=!4m6!3m5!1s0x9a3%3A0xbc1!8m2!3d-33.8688197!4d-151.2092955", "", -33.8688197, -151.2092955,
         "0x9a3:0xbc1", ""},
        {"a place page's map centre when the data part has no coordinates",
         "https://www.google.com/maps/place/Kafe+A/@41.01,28.97,17z/data=!4m2!3m1!1s0xab:0xcd", "", 41.01, 28.97,
         "0xab:0xcd", ""},
        {"a search page's centre is no place's", "https://www.google.com/maps/search/kafe/@41.01,28.97,12z", "",
         std::nullopt, std::nullopt, "", ""},
        {"latitude without longitude", "/maps/place/X/data=!3d41.1!1s0x1:0x2", "", std::nullopt, std::nullopt, "0x1:0x2", ""},
        {"out of range is no coordinate", "/maps/place/X/data=!3d141.1!4d28.9", "", std::nullopt, std::nullopt, "", ""},
        {"the fixture's old form: a query, no feature id", "/maps/place/Kafe+A/data=!4m2!3m1!1sKafe%2C+Kad%C4%B1k%C3%B6y!2i0",
         "", std::nullopt, std::nullopt, "", ""},
        {"nothing at all", "", "", std::nullopt, std::nullopt, "", ""},
    };
    const MapContract contract;
    for (const auto& c : cases) {
        ListingFacts facts;
        // The page address is read first, and the card link is read only when the page address has
        // no data part. In the second case the page address ends at "/?hl=tr", yet every value
        // still comes from kWhole given as the card.
        read_place_address(c.page, c.card, facts, contract);
        EXPECT_EQ(facts.latitude, c.latitude) << c.what;
        EXPECT_EQ(facts.longitude, c.longitude) << c.what;
        EXPECT_EQ(facts.feature_id, c.feature_id) << c.what;
        EXPECT_EQ(facts.place_id, c.place_id) << c.what;
    }
}

// A pattern set on the contract replaces the built-in one, and its first capture group is what
// gets stored.
TEST(PlaceAddress, TheContractsPatternsDecide) {
    MapContract contract;
    contract.place_id_pattern = "!99s([A-Za-z0-9]+)";
    ListingFacts facts;
    // The appended "!99sNEWid7" matches only the changed place id pattern. The feature id below
    // still comes from kWhole through the built-in pattern, so changing one pattern leaves the
    // others as they were.
    read_place_address(kWhole + "!99sNEWid7", "", facts, contract);
    EXPECT_EQ(facts.place_id, "NEWid7");
    EXPECT_EQ(facts.feature_id, "0x14cab9bd6e1f0b33:0x2f0c5a27d8a6f7c1");
}

// Expected lines take the form "Day: hours", whether they come from table rows or from the
// one-line summary.
TEST(OpeningHours, TheWeeksTableElseItsSummary) {
    const std::vector<std::string> week = {"Pazartesi: 09:00–18:00", "Salı: 09:00–18:00", "Çarşamba: 09:00–18:00",
                                           "Perşembe: 09:00–18:00", "Cuma: 09:00–18:00", "Cumartesi: 24 saat açık",
                                           "Pazar: Kapalı"};
    const std::string summary =
        "Pazartesi, 09:00–18:00; Salı, 09:00–18:00; Çarşamba, 09:00–18:00; Perşembe, 09:00–18:00; "
        "Cuma, 09:00–18:00; Cumartesi, 24 saat açık; Pazar, Kapalı. Haftalık çalışma saatlerini gizle";
    std::vector<std::pair<std::string, std::string>> rows;
    // Splits each expected line at its first colon into a padded name and its hours. For example,
    // "Pazartesi: 09:00–18:00" becomes the name " Pazartesi\n" and the hours "09:00–18:00". The
    // reader must trim the name to give back the original line.
    for (const auto& day : week) rows.emplace_back(" " + day.substr(0, day.find(':')) + "\n", day.substr(day.find(':') + 2));
    struct Case {
        const char* what;
        // PageFacts is built as table rows, then summary, then panel text. The panel is nullopt
        // throughout this test.
        PageFacts page;
        std::vector<std::string> hours;
    } cases[] = {
        {"table", {rows, std::nullopt, std::nullopt}, week},
        {"table before summary", {rows, "Pazartesi, 10:00–11:00", std::nullopt}, week},
        {"summary only, with the sentence after it", {{}, summary, std::nullopt}, week},
        {"a row without hours is left out", {{{"Pazartesi", " "}, {"Salı", "09:00–12:00"}}, std::nullopt, std::nullopt},
         {"Salı: 09:00–12:00"}},
        {"none", {{}, std::nullopt, std::nullopt}, {}},
        {"an unreadable summary", {{}, "Çalışma saatleri", std::nullopt}, {}},
    };
    const MapContract contract;
    for (const auto& c : cases) {
        ListingFacts facts;
        // When the table has rows, the summary is ignored. The summary is parsed only when there
        // are no rows, and its trailing sentence after the final period is dropped.
        read_hours_and_status(c.page, facts, contract);
        EXPECT_EQ(facts.opening_hours, c.hours) << c.what;
        // Without panel text, reading hours never sets a status.
        EXPECT_EQ(facts.status, "") << c.what;
    }
}

// A status is set only when one of the panel's lines matches a closed text. An open line such as
// "Açık · Kapanış: 18:00" leaves the status empty.
TEST(ClosedStatus, TheClosedLinesOfThePanelInAnyOfTheFourLanguages) {
    struct Case {
        std::optional<std::string> panel;
        const char* status;
    } cases[] = {
        {"Kafe A\nKalıcı olarak kapalı\nAdres: …", STATUS_CLOSED_PERMANENTLY},
        {"Kafe A\nGeçici olarak kapalı", STATUS_CLOSED_TEMPORARILY},
        {"Cafe A\nPERMANENTLY CLOSED", STATUS_CLOSED_PERMANENTLY},
        {"Café A\nVorübergehend geschlossen", STATUS_CLOSED_TEMPORARILY},
        {"Кафе\nЗакрыто навсегда", STATUS_CLOSED_PERMANENTLY},
        {"Kafe A\nAçık · Kapanış: 18:00", ""},
        {std::nullopt, ""},  // no panel around the title: nothing is said
    };
    const MapContract contract;
    for (const auto& c : cases) {
        ListingFacts facts;
        // Only the panel text is given here, so any status found can come from nothing else.
        read_hours_and_status({{}, std::nullopt, c.panel}, facts, contract);
        EXPECT_EQ(facts.status, c.status) << c.panel.value_or("(none)");
    }
}

// read_facts takes a snapshot pointer together with a message, plus the card link, and writes into
// the record's facts.
TEST(PanelFacts, ReadFromTheSnapshotAndMissingWhenThePageCouldNotBeRead) {
    PanelSnapshot panel;
    panel.url = "https://www.google.com/maps/place/Kafe+A/?hl=tr";
    // The row ["bad"] has no hours, and the expected result below keeps only the Pazartesi row. A
    // null summary is accepted.
    panel.facts = PageFacts::from_json(nlohmann::json::parse(
        R"({"hours": [["Pazartesi", "09:00–18:00"], ["bad"]], "summary": null, "panel": "Kafe A\nGeçici olarak kapalı"})"));
    BusinessRecord record;
    std::vector<std::string> lines;
    const LogCallback log = [&](const std::string& line, LogLevel) { lines.push_back(line); };
    // The snapshot's own url has no data part, so the latitude checked below comes from kWhole
    // passed as the card link.
    read_facts({&panel, ""}, kWhole, record, log);
    EXPECT_EQ(record.facts.latitude, 41.0082376);
    EXPECT_EQ(record.facts.opening_hours, std::vector<std::string>{"Pazartesi: 09:00–18:00"});
    EXPECT_EQ(record.facts.status, STATUS_CLOSED_TEMPORARILY);
    // The log callback collects lines, and this test pins a successful read at exactly three of
    // them.
    EXPECT_EQ(lines.size(), 3u);

    BusinessRecord unread;
    lines.clear();
    // With a null snapshot the facts stay at their defaults and nothing is logged, even though a
    // usable card link is given.
    read_facts({nullptr, "no such window"}, kWhole, unread, log);
    EXPECT_EQ(unread.facts, ListingFacts{});
    EXPECT_TRUE(lines.empty());
}

TEST(ListingFactsContract, OptionalEntriesKeepTheirBuiltInValuesAndUnusableOnesAreNamed) {
    const MapContract built_in;
    // A contract with only a version keeps every built-in value, including the default language
    // "tr". Keys that are simply absent are not reported as problems.
    const ParsedContract absent = parse_map_contract(R"({"version": 2})");
    EXPECT_EQ(absent.contract.hours_table, built_in.hours_table);
    EXPECT_EQ(absent.contract.latitude_pattern, built_in.latitude_pattern);
    EXPECT_EQ(absent.contract.language, "tr");
    EXPECT_EQ(absent.problem.find("hours_table"), std::string::npos);
    EXPECT_EQ(absent.problem.find("language"), std::string::npos);

    // The custom raw string delimiter is needed because the pattern's ")" followed by a quote
    // would end a plain R"( literal. The JSON "\\w" becomes the \w that the check below expects.
    const ParsedContract changed = parse_map_contract(
        R"json({"hours_table": "table.new", "language": "en", "closed_permanently_texts": ["Closed for good"],
            "place_id_pattern": "!19s(\\w+)"})json");
    EXPECT_EQ(changed.contract.hours_table, "table.new");
    EXPECT_EQ(changed.contract.language, "en");
    EXPECT_EQ(changed.contract.closed_permanently_texts, std::vector<std::string>{"Closed for good"});
    EXPECT_EQ(changed.contract.place_id_pattern, "!19s(\\w+)");

    struct Bad {
        const char* text;
        const char* key;
    } bad[] = {
        {R"({"latitude_pattern": "!3d(("})", "latitude_pattern"},     // not a valid expression
        {R"({"feature_id_pattern": "!1s0x"})", "feature_id_pattern"},  // no group to take the value from
        {R"({"hours_summary": ""})", "hours_summary"},
        {R"({"closed_temporarily_texts": "Temporarily closed"})", "closed_temporarily_texts"},
    };
    // Every unusable entry must be named in the problem text, whether the fault is a bad
    // expression, a missing capture group, an empty string or an entry of the wrong type.
    for (const auto& b : bad) {
        const ParsedContract parsed = parse_map_contract(b.text);
        EXPECT_NE(parsed.problem.find(b.key), std::string::npos) << b.text << ": " << parsed.problem;
    }
    // An unusable pattern falls back to the built-in value instead of being kept.
    EXPECT_EQ(parse_map_contract(R"({"latitude_pattern": "!3d(("})").contract.latitude_pattern, built_in.latitude_pattern);
}

// The lean browser's window size: off (empty) unless a contract names a usable "W,H".
TEST(ListingFactsContract, TheLeanWindowSizeIsOffUnlessTheContractNamesAUsableSize) {
    // The built-in contract leaves the lean window size empty, which means off.
    EXPECT_EQ(MapContract{}.lean_window_size, "");
    const struct {
        const char* text;
        const char* size;  // nullptr: unusable, named in the problem
    } cases[] = {
        {R"({})", ""},
        {R"({"lean_window_size": ""})", ""},
        {R"({"lean_window_size": "1280,800"})", "1280,800"},
        {R"({"lean_window_size": "320,7680"})", "320,7680"},
        {R"({"lean_window_size": "1280x800"})", nullptr},
        {R"({"lean_window_size": "100,800"})", nullptr},
        {R"({"lean_window_size": "1280,800 --no-sandbox"})", nullptr},
        {R"({"lean_window_size": [1280, 800]})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedContract parsed = parse_map_contract(c.text);
        // A size is accepted only as a bare "W,H" within some range: "320,7680" passes while
        // "100,800" does not. Other separators, extra text after the size, and arrays are all
        // rejected, and the value is then left empty.
        if (c.size) {
            EXPECT_EQ(parsed.contract.lean_window_size, c.size);
            EXPECT_EQ(parsed.problem.find("lean_window_size"), std::string::npos);
        } else {
            EXPECT_EQ(parsed.contract.lean_window_size, "");
            EXPECT_NE(parsed.problem.find("lean_window_size"), std::string::npos) << parsed.problem;
        }
    }
}

TEST(ListingFactsContract, PlaceholdersOfTheFactsSelectors) {
    MapContract contract;
    contract.hours_table = "table.x";
    // The facts script is wrapped with with_page_facts, and then contract_script fills in its
    // placeholders as quoted strings from the contract.
    const std::string script = contract_script(with_page_facts("return {a: 1};"), contract);
    EXPECT_NE(script.find("\"table.x\""), std::string::npos);
    // A built-in selector that was not changed is also inserted, with its inner quotes escaped
    // inside the string.
    EXPECT_NE(script.find("\"div[role=\\\"main\\\"]\""), std::string::npos);
    // After substitution, no placeholder text is left behind.
    EXPECT_EQ(script.find("$HOURS_SUMMARY$"), std::string::npos);
}

TEST(FactText, HowFilesAndTablesShowTheFacts) {
    ListingFacts facts;
    facts.latitude = 41.0082376;
    facts.longitude = -28.5;
    facts.opening_hours = {"Pazartesi: 09:00–18:00", "Salı: Kapalı"};
    facts.social_links = {"https://instagram.com/kafe", "https://facebook.com/kafe"};
    // Numbers print in their short form, so 41.0082376 and -28.5 come out without trailing zeros.
    EXPECT_EQ(fact_text(LATITUDE_KEY, facts), "41.0082376");
    EXPECT_EQ(fact_text(LONGITUDE_KEY, facts), "-28.5");
    // Hours are joined with "; " and social links with a single space. A status or id that is not
    // set gives an empty string.
    EXPECT_EQ(fact_text(HOURS_KEY, facts), "Pazartesi: 09:00–18:00; Salı: Kapalı");
    EXPECT_EQ(fact_text(SOCIAL_KEY, facts), "https://instagram.com/kafe https://facebook.com/kafe");
    EXPECT_EQ(fact_text(STATUS_KEY, facts), "");
    EXPECT_EQ(fact_text(FEATURE_ID_KEY, facts), "");

    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    append_facts(object, facts);
    // Only facts that are set are appended, in this fixed order and under these keys. ordered_json
    // keeps the order in which they were inserted.
    EXPECT_EQ(object.dump(), R"({"enlem":41.0082376,"boylam":-28.5,"calisma_saatleri":["Pazartesi: 09:00–18:00","Salı: Kapalı"],)"
                             R"("sosyal_medya":["https://instagram.com/kafe","https://facebook.com/kafe"]})");
    // Reading the object back gives facts equal to the ones written.
    EXPECT_EQ(facts_from_json(object), facts);
    // Members of another type are left out, not guessed.
    EXPECT_EQ(facts_from_json(nlohmann::ordered_json::parse(R"({"enlem": "41.0", "durum": 3, "sosyal_medya": "x"})")),
              ListingFacts{});
}

}  // namespace
}  // namespace qx::test
