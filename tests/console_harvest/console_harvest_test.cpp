// The console harvest in this process against the offline map site: the whole flow with its exact
// console text, the list walk (scrolling, reading, nameless results), the files it writes, no
// results, a failing start and an interrupt. A windowed browser when a display is there (the test
// script runs under Xvfb), headless otherwise.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <sstream>

#include "harvest/console_harvest.h"
#include "harvest/file_output.h"
#include "contract/map_contract.h"
#include "harvest_test_support.h"
#include "output_readers.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// Sixty '=' characters: the rule printed above and below the banner, each district header and the
// closing total.
const std::string kRule(60, '=');
const std::string kBanner = kRule + "\nGoogle Maps Firma Bilgisi Toplama Aracı\n" + kRule + "\n";
// The answers come from a stream and are not echoed, so in the captured output the three prompts
// follow each other directly, with no line break between them.
const std::string kQuestions =
    "\nİl adı: İlçeler (virgülle ayırın): Sektör/İş kategorisi (örn: restoran, kuaför, market): ";

// True when DISPLAY is unset or empty; options() then asks for a headless browser.
bool without_display() {
    const char* display = std::getenv("DISPLAY");
    return !display || !*display;
}

// Short waits, so runs over the offline site finish quickly; every ConsoleListWalk built here and
// options() use them.
ConsoleHarvestTiming quick_console_timing() { return {500ms, 50ms}; }

std::string district_header(const std::string& district) {
    // With an empty district (the trailing-comma case), the middle line reads "İlçe: " followed by
    // nothing.
    return "\n" + kRule + "\nİlçe: " + district + "\n" + kRule + "\n";
}

// The lines of one read result, from its row in the file (column order of the file).
std::string result_lines(std::size_t index, std::size_t total, const std::vector<std::string>& row) {
    // Builds the expected console text from file columns 2 (name), 7 (category), 3 (phone) and 5
    // (web), so a match shows that console and file agree; index is 1-based, e.g. index 1 of 6
    // gives "[1/6]".
    return "\n[" + std::to_string(index) + "/" + std::to_string(total) + "] İşletme bilgisi alınıyor...\n  [OK] " + row[2] +
           "\n    Kategori: " + row[7] + "\n    Telefon: " + row[3] + "\n    Web: " + row[5] + "\n";
}

// Output that runs an action once, when a given text has been written.
class ActionOutput : public std::streambuf {
public:
    // The trigger is searched for in everything written so far, and the action runs on the first
    // write that completes it.
    ActionOutput(std::string trigger, std::function<void()> action) : trigger_(std::move(trigger)), action_(std::move(action)) {}
    const std::string& text() const { return text_; }

protected:
    // No put area is ever set, so every single-character write arrives here; eof is not stored.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) append(std::string(1, traits_type::to_char_type(c)));
        return c;
    }
    // Bulk writes arrive here; returning n reports the whole piece as accepted, so the stream
    // never sets failbit.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        append(std::string(s, static_cast<std::size_t>(n)));
        return n;
    }

private:
    // The search covers the whole accumulated text, so a trigger split across two writes still
    // matches. std::exchange empties action_ before the call, so the action runs at most once,
    // even if it writes to this buffer itself.
    void append(const std::string& piece) {
        text_ += piece;
        if (action_ && text_.find(trigger_) != std::string::npos) std::exchange(action_, nullptr)();
    }
    std::string trigger_;
    std::function<void()> action_;
    std::string text_;
};

// Each test gets the offline site and a temporary working directory, so files written under
// default names land there and nowhere else.
class ConsoleHarvestTest : public testing::Test {
protected:
    void SetUp() override {
        // An ASSERT here stops the test before the body runs.
        ASSERT_TRUE(start_self_contained_site(site));
        old_cwd_ = std::filesystem::current_path();
        // run_console_harvest writes its files relative to the working directory, which files()
        // then lists.
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        // Every browser and driver process the test started must be gone; any that are left are
        // listed in the failure.
        const auto left = wait_for_no_descendants(10);
        EXPECT_TRUE(left.empty()) << describe(left);
    }
    // A fresh option set for each call, so a test can change its copy without affecting later
    // calls.
    ConsoleHarvestOptions options() const {
        ConsoleHarvestOptions o;
        o.headless = without_display();
        o.timing = quick_console_timing();
        o.scraper_timing = quick_timing();
        o.driver_options = local_driver_options();
        return o;
    }
    std::vector<std::string> files() const { return file_names(dir.path()); }

    MapSite site;
    TempDir dir;

private:
    std::filesystem::path old_cwd_;
};

TEST_F(ConsoleHarvestTest, EveryDistrictGoesIntoOneCsvFileAndATrailingCommaSearchesTheProvinceOnce) {
    // The words after the sector steer the offline site; this query yields six listings per
    // search, as the expected report lines show.
    const std::string sector = "Kafe qxlocalweb qxcount6";
    // Answers in prompt order: province, districts, sector, then format; "CSV" in capitals still
    // gives a .csv file.
    std::istringstream in("İstanbul\nKadıköy, Beşiktaş,\n" + sector + "\nCSV\n");
    std::ostringstream out;
    ASSERT_EQ(run_console_harvest(in, out, options()), HARVEST_OK) << out.str();

    // The empty piece after the trailing comma stays: it searches the province without a district.
    const std::vector<std::string> districts = {"Kadıköy", "Beşiktaş", ""};
    std::vector<std::string> queries;
    // Queries are "sector, district, province"; the empty district gives "sector, , İstanbul".
    for (const auto& district : districts) queries.push_back(sector + ", " + district + ", İstanbul");
    // Exactly three searches, in the order the districts were given.
    EXPECT_EQ(site.search_queries(), queries);

    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(std::filesystem::path(written[0]).extension(), ".csv");
    std::string error;
    const Rows rows = read_csv(written[0], &error);
    ASSERT_EQ(error, "");
    // One header row plus 3 districts × 6 listings = 19 rows, all in a single file.
    ASSERT_EQ(rows.size(), 1u + 3 * 6);
    EXPECT_EQ(rows[0][0], "İl");

    // Rows in reading order, district by district; the console shows every one of them.
    std::string expected = kBanner + kQuestions;
    std::size_t r = 1;
    for (std::size_t d = 0; d < districts.size(); ++d) {
        expected += district_header(districts[d]) + "[OK] Tüm sonuçlar yüklendi\n\n[RAPOR] Toplam 6 işletme bulundu\n";
        // The site is asked again for each query's listings, so rows can be compared in list
        // order.
        const auto listings = site.search(queries[d]).listings;
        for (std::size_t k = 0; k < listings.size(); ++k, ++r) {
            const auto& row = rows[r];
            EXPECT_EQ(row[0], "İstanbul");
            EXPECT_EQ(row[1], districts[d]);
            EXPECT_EQ(row[2], listings[k].name);
            EXPECT_EQ(row[3], listings[k].phone_display);
            EXPECT_EQ(row[7], listings[k].category);
            // Column 11 holds the listing's own address on the site.
            EXPECT_EQ(row[11], site.listing_url(listings[k]));
            // Where the e-mail came from, for every row with one.
            ASSERT_EQ(row.size(), 20u);  // the facts after it, empty: this map shows none
            // Column 12 (e-mail origin) is empty exactly when column 6 (e-mail) is.
            if (row[6].empty()) {
                EXPECT_EQ(row[12], "");
            } else {
                EXPECT_TRUE(row[12] == "sitede_bulundu" || row[12] == "uretildi") << row[6] << " " << row[12];
            }
            // Columns 13 to 19 hold the listing facts, which this site never supplies.
            for (std::size_t c = 13; c < row.size(); ++c) EXPECT_EQ(row[c], "") << c;
            expected += result_lines(k + 1, listings.size(), row);
        }
    }
    // After the last district: the grand total (3 × 6 = 18), the format prompt with its default in
    // brackets, then the save line naming the file actually written.
    expected += "\n" + kRule + "\nTOPLAM 18 İŞLETME BULUNDU\n" + kRule + "\n\nKayıt formatı (excel/csv) [excel]: \n[OK] 18 kayıt '" +
                written[0] + "' dosyasına kaydedildi\n";
    // The whole console text is compared byte for byte, prompts included.
    EXPECT_EQ(out.str(), expected);
}

TEST_F(ConsoleHarvestTest, AnEmptyFormatAnswerWritesTheExcelFile) {
    const std::string sector = "Eczane qxlocalweb qxcount3 qxenglish";
    // The fourth answer is an empty line, which picks the default shown in the prompt.
    std::istringstream in("Ankara\nÇankaya\n" + sector + "\n\n");
    std::ostringstream out;
    ASSERT_EQ(run_console_harvest(in, out, options()), HARVEST_OK) << out.str();
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(std::filesystem::path(written[0]).extension(), ".xlsx");
    std::string error;
    const XlsxContent content = read_xlsx(written[0], &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(content.sheet_names, std::vector<std::string>{"Sheet1"});
    const auto listings = site.search(sector + ", Çankaya, Ankara").listings;
    // One header row plus one row per listing.
    ASSERT_EQ(content.rows.size(), 1 + listings.size());
    EXPECT_EQ(content.rows[0][2], "Firma Ünvanı");
    for (std::size_t k = 0; k < listings.size(); ++k) {
        EXPECT_EQ(content.rows[k + 1][0], "Ankara");
        EXPECT_EQ(content.rows[k + 1][1], "Çankaya");
        EXPECT_EQ(content.rows[k + 1][2], listings[k].name);
        EXPECT_EQ(content.rows[k + 1][3], listings[k].phone_display);
    }
}

TEST_F(ConsoleHarvestTest, NoResultsAnywhereWriteNoFileAndWarn) {
    // No space after the comma still gives two districts; the sector asks the site for zero
    // results.
    std::istringstream in("Ankara\nÇankaya,Keçiören\nEczane qxcount0\ncsv\n");
    std::ostringstream out;
    ASSERT_EQ(run_console_harvest(in, out, options()), HARVEST_OK) << out.str();
    const std::string empty_district = "[OK] Tüm sonuçlar yüklendi\n\n[RAPOR] Toplam 0 işletme bulundu\n";
    // With nothing found, the run prints one warning and never asks for a format.
    EXPECT_EQ(out.str(), kBanner + kQuestions + district_header("Çankaya") + empty_district + district_header("Keçiören") +
                             empty_district + "\n[UYARI] Hiç sonuç bulunamadı!\n");
    // Each district is still searched once.
    EXPECT_EQ(site.search_count(), 2);
    EXPECT_TRUE(files().empty());
}

TEST_F(ConsoleHarvestTest, AResultWithoutTitleIsLeftOutOfResultsAndFile) {
    // A short title wait, so the listing whose title is removed is given up on quickly.
    ScraperTiming timing = quick_timing();
    timing.title_wait = 600ms;
    GoogleMapsScraper scraper(true, timing, local_driver_options());
    // The driver must be set up before search_location loads the results page.
    scraper.setup_driver();
    const std::string sector = "Kuaför qxlocalweb qxcount6";
    scraper.search_location("İzmir", "Konak", sector);
    std::ostringstream out;
    ConsoleListWalk walk(scraper, out, quick_console_timing());
    // The walk is driven directly, without run_console_harvest, so the page can be altered between
    // scrolling and reading.
    walk.scroll_results(15);
    // The third listing's panel loses its title.
    scraper.browser().execute_script(
        "const show = window.qxShow;"
        "window.qxShow = i => { show(i); if (i === 2) document.querySelector('h1.DUwDvf').remove(); };");
    // The skip warning is not written to `out`; it reaches the process console, which
    // ConsoleCapture collects from the moment it is built.
    ConsoleCapture console;
    walk.scrape_all_results();
    const std::string text = out.str();
    // The third result prints its progress line and nothing more; the next line in `out` is the
    // fourth one's.
    EXPECT_NE(text.find("\n[3/6] İşletme bilgisi alınıyor...\n\n[4/6] İşletme bilgisi alınıyor...\n"), std::string::npos)
        << text;
    // Its panel never names it: one warning line, and no row from another listing.
    const std::string lines = console.text();
    // First and last occurrence at the same place means the warning appears at most once; the next
    // check makes sure it appears at all.
    EXPECT_EQ(lines.find("  [UYARI] Panel bu işletmeyi göstermiyor, kayıt atlanıyor\n"),
              lines.rfind("  [UYARI] Panel bu işletmeyi göstermiyor, kayıt atlanıyor\n"));
    EXPECT_NE(lines.find("  [UYARI] Panel bu işletmeyi göstermiyor, kayıt atlanıyor\n"), std::string::npos) << lines;

    const auto listings = site.search(sector + ", Konak, İzmir").listings;
    std::vector<std::string> expected_names, names;
    for (const auto& listing : listings) {
        // Every listing except the one that lost its title, in list order.
        if (listing.index != 2) expected_names.push_back(listing.name);
    }
    for (const auto& record : walk.results()) names.push_back(record.isim);
    EXPECT_EQ(names, expected_names);

    std::ostringstream saved;
    // The walk's results written through the same CSV writer the harvest uses; `saved` only takes
    // its status line.
    save_to_csv(walk.results(), "walk.csv", saved);
    std::string error;
    const Rows rows = read_csv("walk.csv", &error);
    names.clear();
    for (std::size_t r = 1; r < rows.size(); ++r) names.push_back(rows[r][2]);
    EXPECT_EQ(names, expected_names);
    // Closing the browser here lets TearDown find no processes left.
    scraper.close();
}

TEST_F(ConsoleHarvestTest, ScrollingEndsAtTheEndTextOrAfterPassesInARowWithoutGrowth) {
    ScraperTiming timing = quick_timing();
    // search_location waits this long for a result list; the single-place case never gets one.
    timing.feed_wait = 300ms;
    GoogleMapsScraper scraper(true, timing, local_driver_options());
    scraper.setup_driver();
    // Removes any end-of-list marker (with its enclosing block) as soon as the page adds it, so
    // scrolling can only stop by passes without growth.
    const char* hide_end_text =
        "const feed = document.querySelector('div[role=\"feed\"]');"
        "new MutationObserver(() => feed.querySelectorAll('.end').forEach(e => e.closest('.m6QErb').remove()))"
        "  .observe(feed, {childList: true, subtree: true});";
    struct Case {
        std::string sector;
        bool hide_end;
        std::string lines;
    } cases[] = {
        // 8 cards at first, 8 more per scroll: the second pass brings the last ones and the end text.
        {"Market qxcount20", false, "  Scroll edildi... (0/3)\n[OK] Tüm sonuçlar yüklendi\n"},
        // Without end text: two passes that grow, then three in a row that do not.
        {"Market qxcount20", true,
         "  Scroll edildi... (0/3)\n  Scroll edildi... (0/3)\n  Scroll edildi... (1/3)\n  Scroll edildi... (2/3)\n"
         "  Scroll edildi... (3/3)\n"},
        // A single place page has no list.
        {"Market qxsingle", false, "[UYARI] Scroll hatası: "},
    };
    // One browser serves all cases; each case starts with a new search.
    for (const auto& c : cases) {
        scraper.search_location("Bursa", "Nilüfer", c.sector);
        // The observer has to be installed after the search has loaded the page and before
        // scrolling starts.
        if (c.hide_end) scraper.browser().execute_script(hide_end_text);
        std::ostringstream out;
        ConsoleListWalk walk(scraper, out, quick_console_timing());
        // 3 is the number of passes in a row without growth that ends scrolling, shown as the "/3"
        // in each line.
        walk.scroll_results(3);
        const std::string text = out.str();
        // A case text ending in a space is only the start of a failure line; the rest comes from
        // the driver, so only a starts-with check (rfind at 0) is made.
        if (c.lines.back() == ' ') {  // a failure line: its text is the driver's
            EXPECT_EQ(text.rfind(c.lines, 0), 0u) << text;
            EXPECT_EQ(text.find("Scroll edildi"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, c.lines) << c.sector;
        }
    }
    // Reading a page without list reads nothing.
    std::ostringstream out;
    // The page left by the last case has no list, and this walk uses the default timing.
    ConsoleListWalk empty_walk(scraper, out);
    empty_walk.scrape_all_results();
    EXPECT_EQ(out.str(), "\n[RAPOR] Toplam 0 işletme bulundu\n");
    EXPECT_TRUE(empty_walk.results().empty());
    scraper.close();
}

TEST_F(ConsoleHarvestTest, AFailingBrowserStartEndsTheRunWithoutFile) {
    ConsoleHarvestOptions o = options();
    // A driver path inside the empty temporary directory, so starting the browser fails.
    o.driver_options->configured_driver = (dir.path() / "no-such-chromedriver").string();
    std::istringstream in("İstanbul\nKadıköy\nKafe\ncsv\n");
    std::ostringstream out;
    EXPECT_EQ(run_console_harvest(in, out, o), HARVEST_FAILED);
    const std::string text = out.str();
    const std::string failure = "\n[UYARI] Hata oluştu: ";
    // The output must begin with banner, prompts and the warning prefix.
    ASSERT_EQ(text.rfind(kBanner + kQuestions + failure, 0), 0u) << text;
    // The +1 covers the final newline, so the driver's failure text is not empty.
    EXPECT_GT(text.size(), (kBanner + kQuestions + failure).size() + 1) << "the failure's text is shown";
    EXPECT_EQ(text.back(), '\n');
    // The site is never reached, and no file is written.
    EXPECT_EQ(site.search_count(), 0);
    EXPECT_TRUE(files().empty());
}

// Every row of a file holds one listing's own fields, each listing once, in list order.
void expect_rows_are_the_listings(const Rows& rows, const std::vector<MapListing>& listings, const MapSite& site) {
    // Row 0 is the header, so listing k sits in row k + 1. The size check comes first so the loop
    // cannot index past the end; an ASSERT here returns from this helper only.
    ASSERT_EQ(rows.size(), 1 + listings.size());
    for (std::size_t k = 0; k < listings.size(); ++k) {
        const auto& row = rows[k + 1];
        const auto& l = listings[k];
        EXPECT_EQ(row[2], l.name) << k;
        EXPECT_EQ(row[3], l.phone_display) << l.name;
        EXPECT_EQ(row[5], l.website) << l.name;
        EXPECT_EQ(row[7], l.category) << l.name;
        EXPECT_EQ(row[8], l.address) << l.name;
        EXPECT_EQ(row[9], l.rating) << l.name;
        EXPECT_EQ(row[11], site.listing_url(l)) << l.name;
    }
}

TEST_F(ConsoleHarvestTest, AnInterruptDuringADistrictClosesTheBrowserAndWritesTheRowsReadSoFar) {
    // Stands in for the Ctrl+C flag; the harvest reads it through options.interrupt.
    std::atomic<bool> interrupt{false};
    // Ctrl+C once the second result is being read.
    ActionOutput buffer("[2/6] İşletme bilgisi alınıyor...", [&] { interrupt = true; });
    std::ostream out(&buffer);
    ConsoleHarvestOptions o = options();
    o.interrupt = &interrupt;
    std::istringstream in("İstanbul\nKadıköy,Üsküdar\nKafe qxlocalweb qxcount6\ncsv\n");
    // The second district is never searched, as the search count below confirms.
    EXPECT_EQ(run_console_harvest(in, out, o), HARVEST_INTERRUPTED);
    // The first listing, read before Ctrl+C, goes to the partial file without the format question.
    const auto written = files();
    ASSERT_EQ(written.size(), 1u) << buffer.text();
    // The last 13 characters are "_partial.xlsx": Excel, since the format question was never
    // asked.
    EXPECT_EQ(written[0].substr(written[0].size() - 13), "_partial.xlsx");
    // The expected end of the output: the interrupted progress line, the stop warning, the
    // partial-file notice and the save line.
    const std::string tail = "[2/6] İşletme bilgisi alınıyor...\n\n\n[UYARI] Kullanıcı tarafından durduruldu!\n"
                             "\n[UYARI] Tarama yarıda kaldı; şimdiye kadar toplanan 1 kayıt kısmi dosyaya yazılıyor\n"
                             "\n[OK] 1 kayıt '" + written[0] + "' dosyasına kaydedildi\n";
    // Guards the substr below against a text shorter than the tail.
    ASSERT_GE(buffer.text().size(), tail.size());
    EXPECT_EQ(buffer.text().substr(buffer.text().size() - tail.size()), tail) << buffer.text();
    EXPECT_EQ(site.search_count(), 1);
    std::string error;
    const XlsxContent content = read_xlsx(written[0], &error);
    ASSERT_EQ(error, "");
    const auto listings = site.search("Kafe qxlocalweb qxcount6, Kadıköy, İstanbul").listings;
    // Only the first listing of the first district.
    expect_rows_are_the_listings(content.rows, {listings.front()}, site);
}

TEST_F(ConsoleHarvestTest, InputThatEndsBeforeTheThreeAnswersStartsNoBrowser) {
    std::istringstream in("İstanbul\nKadıköy\n");
    std::ostringstream out;
    // The input ends before the sector answer, so the run fails right after the prompts.
    EXPECT_EQ(run_console_harvest(in, out, options()), HARVEST_FAILED);
    EXPECT_EQ(out.str(), kBanner + kQuestions + "\n");
    // No request reached the site, and no child process exists even before TearDown's wait.
    EXPECT_EQ(site.request_count(), 0);
    EXPECT_TRUE(descendants(::getpid()).empty());
}

TEST_F(ConsoleHarvestTest, APanelThatRendersLateIsReadForItsOwnListingOnly) {
    // As on the real map: the clicked listing's panel comes 400 ms after the click, and until then
    // the previous listing's panel stays on the page.
    site.options().late_panel_ms = 400;
    const std::string sector = "Kafe qxlocalweb qxcount7 qxlate";
    std::istringstream in("İstanbul\nKadıköy\n" + sector + "\ncsv\n");
    std::ostringstream out;
    // The time is only printed as a figure, not checked.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_console_harvest(in, out, options()), HARVEST_OK) << out.str();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto written = files();
    ASSERT_EQ(written.size(), 1u) << out.str();
    std::string error;
    const Rows rows = read_csv(written[0], &error);
    ASSERT_EQ(error, "");
    // Each row must carry its own listing's fields, never those of the panel still showing from
    // the listing before it.
    expect_rows_are_the_listings(rows, site.search(sector + ", Kadıköy, İstanbul").listings, site);
    // No listing is skipped as unnamed either.
    EXPECT_EQ(out.str().find("[UYARI] Panel bu işletmeyi"), std::string::npos) << out.str();
    std::cout << "[ FIGURE ] late panel (400 ms): 7 listings in " << seconds << " s\n";
}

TEST_F(ConsoleHarvestTest, ABrowserKilledMidDistrictIsRestartedAndTheDistrictReadOnceMore) {
    const std::string sector = "Berber qxlocalweb qxcount6";
    // Fires when the third Konak result starts. An ASSERT inside the lambda returns from the
    // lambda only, leaving the browser alive.
    ActionOutput buffer("[3/6] İşletme bilgisi alınıyor...", [] {
        const auto browsers = browser_main_processes();
        ASSERT_EQ(browsers.size(), 1u) << describe(browsers);
        ::kill(browsers.front(), SIGKILL);
    });
    std::ostream out(&buffer);
    std::istringstream in("İzmir\nKonak, Bornova\n" + sector + "\ncsv\n");
    // The run still succeeds after the browser is killed.
    ASSERT_EQ(run_console_harvest(in, out, options()), HARVEST_OK) << buffer.text();
    const std::string text = buffer.text();
    // Counts occurrences by moving one character past each match, so overlapping ones count too.
    const auto count = [&](const std::string& needle) {
        int n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\n[HATA] Tarayıcı oturumu kayboldu: "), 1) << text;
    EXPECT_EQ(count("[TEKRAR] Tarayıcı yeniden başlatılıyor, ilçe baştan okunacak: Konak\n"), 1) << text;
    // The loss is reported once, as a restart of the district, and not as an error for each
    // result.
    EXPECT_EQ(count("  [X] Hata: "), 0) << text;
    // Konak is searched twice (the first pass is dropped), then Bornova once.
    EXPECT_EQ(site.search_queries(),
              (std::vector<std::string>{sector + ", Konak, İzmir", sector + ", Konak, İzmir", sector + ", Bornova, İzmir"}));

    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    std::string error;
    const Rows rows = read_csv(written[0], &error);
    ASSERT_EQ(error, "");
    auto listings = site.search(sector + ", Konak, İzmir").listings;
    const auto bornova = site.search(sector + ", Bornova, İzmir").listings;
    listings.insert(listings.end(), bornova.begin(), bornova.end());
    // Konak's six rows then Bornova's six: nothing from the killed pass is kept or repeated.
    expect_rows_are_the_listings(rows, listings, site);
}

TEST_F(ConsoleHarvestTest, APageThatIsNotTheMapsResultsStopsTheHarvestWithExitCodeThree) {
    // Each flag makes the site serve a page other than a normal result list.
    for (const std::string flag : {"qxconsent", "qxcaptcha", "qxnewlayout", "qxblankpanel"}) {
        std::istringstream in("Ankara\nÇankaya, Keçiören\nEczane qxcount4 " + flag + "\ncsv\n");
        std::ostringstream out;
        // Output is added to the failure message so the flag can be told apart.
        EXPECT_EQ(run_console_harvest(in, out, options()), HARVEST_PAGE_CHANGED) << flag << "\n" << out.str();
        const std::string text = out.str();
        const std::string line = "\n[HATA] Harita beklenen sayfayı göstermiyor: ";
        const std::size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        // The text after the marker, up to the end of its line, is what the check reports having
        // seen.
        const std::string seen = text.substr(at + line.size(), text.find('\n', at + line.size()) - at - line.size());
        const std::string expected_seen = flag == "qxconsent"     ? "a consent page"
                                          : flag == "qxcaptcha"   ? "captcha"
                                          : flag == "qxnewlayout" ? "result_card: a.hfpxzc"
                                                                  : "page layout changed: ";
        EXPECT_NE(seen.find(expected_seen), std::string::npos) << seen;
        // The second district is never started.
        EXPECT_EQ(text.find("İlçe: Keçiören"), std::string::npos) << "the harvest stops at the first such page";
        // Only the changed panels let results be read (by name) before the check gave up: those
        // go to the partial file; the other pages give nothing to write.
        const auto written = files();
        if (flag == "qxblankpanel") {
            ASSERT_EQ(written.size(), 1u) << text;
            EXPECT_EQ(written[0].substr(written[0].size() - 13), "_partial.xlsx") << "no --format: Excel";
            std::string error;
            // One header row plus three rows read before the check gave up.
            EXPECT_EQ(read_xlsx(written[0], &error).rows.size(), 1u + 3u) << error;
            // Removed so the next flag starts with an empty directory.
            for (const auto& name : written) std::filesystem::remove(name);
        } else {
            EXPECT_TRUE(written.empty()) << flag;
        }
        // Counts start from zero for the next flag.
        site.reset_counts();
    }
}

// Each browser starts with a new profile, so a region that shows the consent wall shows it to
// every console harvest: it is answered as the run answers it (rejecting), and the harvest goes on.
TEST_F(ConsoleHarvestTest, AConsentWallIsAnsweredByRejectingAndTheHarvestGoesOn) {
    const std::string sector = "Eczane qxlocalweb qxcount3 qxconsentonce";
    std::istringstream in("Ankara\nÇankaya\n" + sector + "\ncsv\n");
    std::ostringstream out;
    ASSERT_EQ(run_console_harvest(in, out, options()), HARVEST_OK) << out.str();
    // Exactly one consent answer, and it rejects.
    EXPECT_EQ(site.consent_answers(), std::vector<std::string>{"reject"});
    EXPECT_NE(out.str().find("[PAGE CHECK] Çankaya: a consent page, answered with \"Reject all\"; the search is made again\n"),
              std::string::npos)
        << out.str();
    const auto written = files();
    ASSERT_EQ(written.size(), 1u) << out.str();
    std::string error;
    const Rows rows = read_csv(written[0], &error);
    ASSERT_EQ(error, "");
    // The rows match the listings of the search made again after the answer.
    expect_rows_are_the_listings(rows, site.search(sector + ", Çankaya, Ankara").listings, site);
}

TEST_F(ConsoleHarvestTest, CtrlCDuringTheWaitForTheResultListEndsAtOnce) {
    std::atomic<bool> interrupt{false};
    std::chrono::steady_clock::time_point pressed;
    std::thread presser;
    // Started when the district header is printed; after 300 ms it records the time and sets the
    // flag, by then inside the wait for a result list that never comes.
    ActionOutput buffer("İlçe: Çankaya", [&] {
        presser = std::thread([&] {
            std::this_thread::sleep_for(300ms);
            pressed = std::chrono::steady_clock::now();
            interrupt = true;
        });
    });
    std::ostream out(&buffer);
    ConsoleHarvestOptions o = options();
    o.interrupt = &interrupt;
    // The default wait, so a harvest that ignored the flag would take the whole wait to end.
    o.scraper_timing.feed_wait = ScraperTiming{}.feed_wait;  // the product's 15 s
    // A consent page has no result list: the search waits for one.
    std::istringstream in("Ankara\nÇankaya\nEczane qxcount3 qxconsent\ncsv\n");
    EXPECT_EQ(run_console_harvest(in, out, o), HARVEST_INTERRUPTED) << buffer.text();
    // Taken before join, so the time the thread takes to finish does not count.
    const auto ended = std::chrono::steady_clock::now();
    // Joined before `pressed` is read, so the thread's write is complete.
    presser.join();
    EXPECT_NE(buffer.text().find("[UYARI] Kullanıcı tarafından durduruldu!"), std::string::npos);
    const double seconds = std::chrono::duration<double>(ended - pressed).count();
    std::cout << "[ FIGURE ] Ctrl+C to the end of the harvest: " << seconds << " s\n";
    // Measured from setting the flag to the harvest's return.
    EXPECT_LT(seconds, 5.0) << "the wait for the result list does not watch Ctrl+C";
}

TEST_F(ConsoleHarvestTest, TheContractCheckSaysWhichEntriesHold) {
    std::ostringstream out;
    // The contract check takes a finished query rather than the three answers.
    EXPECT_EQ(run_contract_check("Kafe qxcount5 qxlocalweb, Kadıköy, İstanbul", out, options()), HARVEST_OK) << out.str();
    const std::string text = out.str();
    // The "(5)" after result_card is the number of matching cards found.
    for (const char* line : {"[CHECK] Page contract version 1 (file beside the program)\n", "[CHECK] Page: results\n", "  [OK] result_list  div[role=\"feed\"]\n",
                             "  [OK] result_card  a.hfpxzc (5)\n", "  [OK] listing_title  h1.DUwDvf\n",
                             "  [OK] phone_button  ", "  [OK] address_button  ", "[CHECK] The page contract holds.\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }

    std::ostringstream changed;
    // In the changed layout the card and title selectors find nothing, and the check names both of
    // them.
    EXPECT_EQ(run_contract_check("Kafe qxcount5 qxnewlayout, Kadıköy, İstanbul", changed, options()), HARVEST_PAGE_CHANGED);
    EXPECT_NE(changed.str().find("  [--] result_card  a.hfpxzc (0)\n"), std::string::npos) << changed.str();
    EXPECT_NE(changed.str().find("[CHECK] The page contract does not hold: result_card, listing_title\n"),
              std::string::npos)
        << changed.str();

    // An updated contract mends the changed layout without a new build.
    MapContract updated;
    updated.result_card = "a.Qx7card";
    updated.console_result_element = "div[role=\"feed\"] > div > div > a.Qx7card";
    updated.listing_title = "h1.Qx7title";
    // set_map_contract makes the new selectors apply to later checks and harvests in this process.
    set_map_contract(updated);
    std::ostringstream mended;
    const int status = run_contract_check("Kafe qxcount5 qxnewlayout, Kadıköy, İstanbul", mended, options());
    std::istringstream in("İstanbul\nKadıköy\nKafe qxcount5 qxnewlayout\ncsv\n");
    std::ostringstream harvest_out;
    const int harvest_status = run_console_harvest(in, harvest_out, options());
    // The default contract is restored before the assertions, so a failing ASSERT cannot leave the
    // updated one in place for later tests.
    set_map_contract(MapContract{});
    EXPECT_EQ(status, HARVEST_OK) << mended.str();
    ASSERT_EQ(harvest_status, HARVEST_OK) << harvest_out.str();
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    std::string error;
    expect_rows_are_the_listings(read_csv(written[0], &error), site.search("Kafe qxcount5 qxnewlayout, Kadıköy, İstanbul").listings,
                                 site);
}

}  // namespace
}  // namespace qx::test
