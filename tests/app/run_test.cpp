// Whole runs from the main window on the offscreen platform: the real engine in headless Chromium
// against the offline map site, the real store in the fixture database with the reference data.
// A ChromeDriver stand-in counts the browser sessions (one driver start per session).
#include <signal.h>
#include <unistd.h>

#include <set>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <thread>

#include <gtest/gtest.h>

#include "common/text.h"
#include "run_test_support.h"
#include "settings/settings_manager.h"
#include "website_fixture.h"

namespace qx::test {
namespace {

// Drives whole scraping runs through the main window and checks what the log, the widgets, the
// driver launch count, the site's search record and the stored documents show afterwards. Each
// test builds a RunWindow and selects districts and sectors with choose. It then either calls run
// and asserts it returns true before reading the results, or clicks START and steers the worker by
// polling the log with wait_for and clicking PAUSE, RESUME or STOP, or by quitting through
// on_closing. Expected listings come from the map site itself through search and with_phone, so
// every check compares against the data the run had to read. The helpers find exact lines,
// prefixes and the run's last line in the collected messages, and list chrom processes among this
// process's descendants.
QString district_row(RunWindow& r, int index) { return child<QListWidget>(r.w(), "district_listbox")->item(index)->text(); }

// Index of the first message equal to `text` at or after `from`; -1 when none.
int index_of(const QStringList& messages, const QString& text, int from = 0) {
    // Starting at `from` lets a caller find a line that must come after a known one, as the
    // worker's own start line is searched only after the button's.
    for (int i = from; i < messages.size(); ++i) {
        if (messages[i] == text) return i;
    }
    // -1 also serves as "absent" in EXPECT_EQ checks, so any caller that indexes the log with the
    // result asserts it is non-negative first.
    return -1;
}

// The run's own last line: the notifications' lines come from their sender thread whenever the
// gateway has answered, so they may follow it.
QString last_run_line(const QStringList& messages) {
    // Walks backwards so the first line without "WhatsApp" is the last one the run itself wrote; a
    // line containing that word anywhere is skipped.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->contains(QStringLiteral("WhatsApp"))) return *it;
    }
    // An empty string when there are no messages or every one is a notification line.
    return {};
}

// True as soon as any message starts with the prefix; used for lines whose tail varies, such as an
// error text or a phone followed by an email.
bool contains_prefix(const QStringList& messages, const QString& prefix) {
    for (const auto& m : messages) {
        if (m.startsWith(prefix)) return true;
    }
    return false;
}

// "chrom" matches both the browser's and the driver's command lines, so one list covers both; the
// quit tests expect it to be empty once the window has closed.
std::vector<pid_t> browser_and_driver_processes() {
    std::vector<pid_t> out;
    for (pid_t pid : descendants(::getpid())) {
        if (process_command_line(pid).find("chrom") != std::string::npos) out.push_back(pid);
    }
    return out;
}

// Three districts by two sectors, run twice in one window: the first run must store each listing
// that has a phone exactly once and show the totals in the log and labels, and the second must
// find every one already stored.
TEST(Run, ThreeDistrictsTwoSectorsStoreEveryListingWithAPhoneAndASecondRunSkipsThemAll) {
    RunWindow r;
    const QStringList sectors{"Kafe qxcount3 qxnophone", "Berber qxcount2"};
    r.choose(3, sectors);
    // Read before the run because it is compared both with each document's "il" field and with the
    // run's current_location afterwards.
    const QString province = child<QComboBox>(r.w(), "province_combo")->currentText();

    // The rows with a phone, and the fields they must arrive with.
    std::map<std::string, std::pair<QString, QString>> expected;  // digits -> (district, sector)
    int without_phone = 0;
    // Builds the expected set by searching the site directly for each district and sector pair
    // before the run; a phone shared by two listings would collapse into one key and make the size
    // check below fail.
    for (int d = 0; d < 3; ++d) {
        for (const QString& sector : sectors) {
            const auto search = r.search(district_row(r, d), sector);
            for (const auto& listing : search.listings) {
                if (listing.phone.empty()) {
                    ++without_phone;
                    continue;
                }
                expected[digits_only(listing.phone)] = {district_row(r, d), sector};
            }
        }
    }
    // The assertion's own arithmetic, 3 districts × (2 + 2), gives 12 keys; the three listings
    // without a phone are counted apart and must never reach the store.
    ASSERT_EQ(expected.size(), 3u * (2 + 2));
    ASSERT_EQ(without_phone, 3);

    // While the run goes on, the status label says so (not the previous run's "Completed").
    QStringList status_during_run;
    // Records the status label each time the run reports a district change, so the list holds the
    // label as it stood at each of the three district starts.
    QObject::connect(&r.w().run(), &qx::ScrapingRun::district_changed, &r.w(), [&] {
        status_during_run << child<QLabel>(r.w(), "status_label")->text();
    });
    // Setting the finished text beforehand proves the run overwrote it with the running text,
    // rather than the label merely lacking the word.
    child<QLabel>(r.w(), "status_label")->setText("Status: Completed");
    ASSERT_TRUE(r.run());
    QStringList log = r.messages();
    EXPECT_EQ(status_during_run, QStringList(3, "Status: Scraping..."));

    // The start, in order.
    const int start = index_of(log, "Starting scraper for 3 districts");
    ASSERT_GE(start, 0) << log.join('\n').toStdString();
    EXPECT_EQ(log[start + 1], "Sectors (2): Kafe qxcount3 qxnophone, Berber qxcount2");
    const int worker = index_of(log, "Starting scraper for 3 districts...", start);
    ASSERT_GT(worker, start);
    EXPECT_EQ(log[worker + 1], "Province: " + province + ", Sectors: Kafe qxcount3 qxnophone, Berber qxcount2");
    // The settings line shows the default settings this run was started with.
    EXPECT_EQ(log[worker + 2], "Settings: Headless=True, Max Scroll=20");
    // The district loop's lines.
    for (int d = 1; d <= 3; ++d) {
        const QString header = QString("DISTRICT [%1/3]: %2").arg(d).arg(district_row(r, d - 1));
        const int at = index_of(log, header);
        ASSERT_GE(at, 0) << header.toStdString();
        EXPECT_EQ(log[at + 1], QString(50, '='));
    }
    // The first sector's header appears once per district, so 3 times; extraction starts once per
    // search, 3 districts × 2 sectors = 6.
    EXPECT_EQ(r.count_of("--- SECTOR [1/2]: Kafe qxcount3 qxnophone ---"), 3);
    EXPECT_EQ(r.count_of("v2.39 PANEL-BASED EXTRACTION BAŞLIYOR!"), 6);
    // The first sector's collection line appears once per district and the write-complete line
    // once per search; the final search's completion line appears once, for the third district.
    EXPECT_EQ(r.count_of(QStringLiteral("TOPLAMA TAMAMLANDI: 3 firma toplandı!")), 3);
    EXPECT_EQ(r.count_of(QStringLiteral("[v2.40] Tüm veriler email sekansı bitiminde ANINDA MongoDB'e yazıldı.")), 6);
    EXPECT_EQ(r.count_of(QString("Search completed for %1 - Berber qxcount2").arg(district_row(r, 2))), 1);
    // One restart, after district 2 of 3.
    const int restart = index_of(log, "[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor...");
    ASSERT_GE(restart, 0);
    EXPECT_GT(restart, index_of(log, QString("DISTRICT [2/3]: %1").arg(district_row(r, 1))));
    EXPECT_LT(restart, index_of(log, QString("DISTRICT [3/3]: %1").arg(district_row(r, 2))));
    EXPECT_EQ(log[restart + 1], QStringLiteral("[OK] VTA başarıyla yeniden başlatıldı"));
    EXPECT_EQ(r.count_of("[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor..."), 1);
    EXPECT_EQ(r.driver->launches(), 2);
    // Listings without a phone count nowhere.
    int no_phone_lines = 0;
    // Each listing without a phone yields exactly one skip line of this shape.
    for (const auto& m : log) no_phone_lines += m.startsWith("  [INSTANT SAVE] ") && m.endsWith(" - Skipped (no phone)");
    EXPECT_EQ(no_phone_lines, 3);
    // The end.
    const int end = index_of(log, "SCRAPING COMPLETED");
    ASSERT_GE(end, 0);
    // The summary sits at fixed offsets after the completion header; the line directly after it is
    // not checked, and 12 collected and 12 saved match the listings with a phone.
    EXPECT_EQ(log[end + 2], "Total Collected: 12");
    EXPECT_EQ(log[end + 3], "Saved to DB: 12");
    EXPECT_EQ(log[end + 4], "Duplicates Skipped: 0");
    // A clean run writes no error-recovery summary, and its last line, notification lines aside,
    // is the browser close line.
    EXPECT_EQ(index_of(log, "ERROR RECOVERY STATISTICS"), -1);
    EXPECT_EQ(last_run_line(log), QStringLiteral("VTA kapatıldı"));
    EXPECT_EQ(child<QLabel>(r.w(), "status_label")->text(), "Status: Completed");
    EXPECT_EQ(child<QProgressBar>(r.w(), "progress_bar")->value(), 100);
    EXPECT_EQ(child<QLabel>(r.w(), "stat_total_collected")->text(), "12");
    EXPECT_EQ(child<QLabel>(r.w(), "stat_total_saved_to_db")->text(), "12");
    EXPECT_EQ(child<QLabel>(r.w(), "stat_duplicates_skipped")->text(), "0");
    EXPECT_EQ(child<QLabel>(r.w(), "stat_current_district")->text(), district_row(r, 2) + " (3/3)");
    // The run keeps its last district as its current location after it has ended.
    EXPECT_EQ(r->run().current_location(), province + " / " + district_row(r, 2));
    // The buttons are back.
    EXPECT_TRUE(child<QPushButton>(r.w(), "start_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(r.w(), "pause_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(r.w(), "stop_button")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(r.w(), "province_combo")->isEnabled());

    // Every listing with a phone is stored once: digits-only phone, the searched sector.
    const auto stored = stored_companies();
    ASSERT_EQ(stored.size(), expected.size());
    for (const auto& doc : stored) {
        // The stored phone must be one of the digits-only keys, and the stored district and sector
        // must be those of the search that found that phone.
        const std::string phone = doc["telefon"];
        ASSERT_TRUE(expected.count(phone)) << doc.dump();
        EXPECT_EQ(phone.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(QString::fromStdString(doc["faaliyet_alani"]), expected[phone].second);
        EXPECT_EQ(QString::fromStdString(doc["ilce"]), expected[phone].first);
        EXPECT_EQ(QString::fromStdString(doc["il"]), province);
        EXPECT_EQ(doc["user_id"], run_tester().id);
        EXPECT_EQ(doc["terminal_id"], kRunTerminal);
    }
    // A saved line shows the stored, digits-only phone.
    const QString first_phone = QString::fromStdString(stored.front()["telefon"].get<std::string>());
    // stored.front() only picks a phone; the saved line must show it digits-only, followed by the
    // email field.
    EXPECT_TRUE(contains_prefix(log, "       Tel: " + first_phone + ", Email: ")) << first_phone.toStdString();

    // The second run in the same window: the same listings are all duplicates, counted on top.
    r->clear_log();
    ASSERT_TRUE(r.run());
    log = r.messages();
    EXPECT_EQ(stored_companies().size(), expected.size());
    int duplicate_lines = 0;
    for (const auto& m : log) duplicate_lines += m.contains(" - Skipped (duplicate: ");
    // Every one of the 12 listings with a phone gets a duplicate skip line, and the store still
    // holds 12 documents.
    EXPECT_EQ(duplicate_lines, 12);
    const int end2 = index_of(log, "SCRAPING COMPLETED");
    ASSERT_GE(end2, 0);
    EXPECT_EQ(log[end2 + 2], "Total Collected: 12");
    EXPECT_EQ(log[end2 + 3], "Saved to DB: 12");
    EXPECT_EQ(log[end2 + 4], "Duplicates Skipped: 12");
    EXPECT_EQ(child<QLabel>(r.w(), "stat_duplicates_skipped")->text(), "12");
    EXPECT_EQ(child<QLabel>(r.w(), "stat_total_collected")->text(), "12");
    // The second run launches the driver twice more, restarting after district 2 as before,
    // bringing the window's count to 4.
    EXPECT_EQ(r.driver->launches(), 4);
}

// Restarts fall after each even-numbered district that is not the last; each later run in the same
// window adds to the driver count.
TEST(Run, TheBrowserRestartsAfterEveryEvenDistrictBelowTheTotal) {
    RunWindow r;
    // 5 districts: after 2 and 4.
    r.choose(5, {"Eczane qxcount2"});
    ASSERT_TRUE(r.run());
    // Five districts: one start plus restarts after districts 2 and 4 gives 3 launches and two
    // restart lines.
    EXPECT_EQ(r.driver->launches(), 3);
    EXPECT_EQ(r.count_of("[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor..."), 2);
    EXPECT_EQ(r.count_of("Total Collected: 10"), 1);
    // 2 districts: never (not after the last one).
    r->clear_log();
    // Two districts: district 2 is the last, so no restart, and one launch takes the count from 3
    // to 4.
    r.choose(2, {"Fırın qxcount2"});
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.driver->launches(), 4);
    EXPECT_EQ(r.count_of("[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor..."), 0);
    // 1 district: never.
    r->clear_log();
    r.choose(1, {"Kuaför qxcount2"});
    ASSERT_TRUE(r.run());
    // One district: one more launch, count 5, no restart line.
    EXPECT_EQ(r.driver->launches(), 5);
    EXPECT_EQ(r.count_of("[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor..."), 0);
    EXPECT_EQ(r.count_of("Total Collected: 16"), 1);
}

// Stops in district 2 of 4 after its first stored listing; the run must end without a third
// district, still write its completion summary and restore the controls.
TEST(Run, StopDuringTheFirstSectorOfDistrictTwoOfFour) {
    RunWindow r;
    r.choose(4, {"Market qxcount10", "Büfe qxcount2"});
    const QString district2 = district_row(r, 1);
    child<QPushButton>(r.w(), "start_button")->click();
    // Wait for the first listing stored in district 2.
    ASSERT_TRUE(wait_for(
        [&] {
            const QStringList log = r.messages();
            const int at = index_of(log, QString("DISTRICT [2/4]: %1").arg(district2));
            if (at < 0) return false;
            for (int i = at; i < log.size(); ++i) {
                if (log[i].endsWith(" - Saved!")) return true;
            }
            return false;
        },
        90));
    // The answer is set before the click because STOP asks a confirmation question, which the test
    // answers through r.boxes.
    r.boxes->answer(true);
    child<QPushButton>(r.w(), "stop_button")->click();
    // The question, and then the stopping state: START waits for the worker.
    ASSERT_FALSE(r.boxes->shown.empty());
    EXPECT_EQ(r.boxes->shown.back().title, "Confirm");
    EXPECT_EQ(r.boxes->shown.back().text, "Are you sure you want to stop scraping?");
    // Right after the click the state is no longer running, but the worker may still be busy, so
    // the STOPPING... label is checked only while it is.
    EXPECT_FALSE(r->run().state().is_running());
    if (r->worker_active()) {
        EXPECT_FALSE(child<QPushButton>(r.w(), "start_button")->isEnabled());
        EXPECT_EQ(child<QPushButton>(r.w(), "start_button")->text(), "STOPPING...");
    }
    EXPECT_FALSE(child<QPushButton>(r.w(), "stop_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(r.w(), "pause_button")->isEnabled());
    ASSERT_TRUE(r.wait_until_idle(60));
    EXPECT_EQ(child<QPushButton>(r.w(), "start_button")->text(), "START SCRAPING");

    const QStringList log = r.messages();
    // Three stop lines in all; the restart line still appears once and the driver was launched
    // twice.
    EXPECT_EQ(r.count_of("Scraping stopped by user"), 3) << log.join('\n').toStdString();
    EXPECT_EQ(r.count_of("[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor..."), 1);
    EXPECT_EQ(r.driver->launches(), 2);
    EXPECT_EQ(r.count_of("SCRAPING COMPLETED"), 1);
    // District 3's header never appears and the second sector's header appears only for district
    // 1, so nothing past the stop point was searched.
    EXPECT_EQ(index_of(log, "DISTRICT [3/4]: " + district_row(r, 2)), -1);
    EXPECT_EQ(r.count_of("--- SECTOR [2/2]: Büfe qxcount2 ---"), 1);  // district 1 only
    // The first stop line is the button's, before the worker's two.
    const int first = index_of(log, "Scraping stopped by user");
    EXPECT_LT(first, index_of(log, "[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor..."));
    // A stopped run still ends with the finished status and a full progress bar.
    EXPECT_EQ(child<QLabel>(r.w(), "status_label")->text(), "Status: Completed");
    EXPECT_EQ(child<QProgressBar>(r.w(), "progress_bar")->value(), 100);
    EXPECT_TRUE(child<QPushButton>(r.w(), "start_button")->isEnabled());
}

// START, PAUSE, RESUME, STOP and the country and province lists in each state of a run; every
// other control stays usable throughout.
TEST(Run, ButtonsAndLocationListsFollowTheRunState) {
    // Each Expected row names the enabled state of the four run buttons and of the country and
    // province lists; check also requires a fixed set of other controls to stay enabled in every
    // state.
    RunWindow r;
    r.choose(2, {"Market qxcount10"});
    struct Expected {
        const char* state;
        bool start, pause, resume, stop, locations;
    };
    auto check = [&](const Expected& e) {
        SCOPED_TRACE(e.state);
        EXPECT_EQ(child<QPushButton>(r.w(), "start_button")->isEnabled(), e.start);
        EXPECT_EQ(child<QPushButton>(r.w(), "pause_button")->isEnabled(), e.pause);
        EXPECT_EQ(child<QPushButton>(r.w(), "resume_button")->isEnabled(), e.resume);
        EXPECT_EQ(child<QPushButton>(r.w(), "stop_button")->isEnabled(), e.stop);
        EXPECT_EQ(child<QComboBox>(r.w(), "country_combo")->isEnabled(), e.locations);
        EXPECT_EQ(child<QComboBox>(r.w(), "province_combo")->isEnabled(), e.locations);
        for (QWidget* other : std::initializer_list<QWidget*>{
                 child<QListWidget>(r.w(), "district_listbox"), child<QListWidget>(r.w(), "sector_listbox"), child<QLineEdit>(r.w(), "sector_search_entry"), child<QPushButton>(r.w(), "select_all_button"),
                 child<QPushButton>(r.w(), "clear_districts_button"), child<QPushButton>(r.w(), "add_sector_button"), child<QPushButton>(r.w(), "remove_sector_button"), child<QPushButton>(r.w(), "export_button"),
                 child<QPushButton>(r.w(), "history_button"), child<QPushButton>(r.w(), "settings_button"), child<QPushButton>(r.w(), "clear_log_button"), child<QPushButton>(r.w(), "copy_log_button")}) {
            EXPECT_TRUE(other->isEnabled()) << other->objectName().toStdString();
        }
    };
    check({"not running", true, false, false, false, true});

    child<QPushButton>(r.w(), "start_button")->click();
    // Each check follows its click directly, so the click handlers themselves must set the button
    // states, not the worker later.
    check({"running", false, true, false, true, false});
    child<QPushButton>(r.w(), "pause_button")->click();
    check({"paused", false, false, true, true, false});
    child<QPushButton>(r.w(), "resume_button")->click();
    check({"resumed", false, true, false, true, false});

    r.boxes->answer(true);
    child<QPushButton>(r.w(), "stop_button")->click();
    // Once STOP is confirmed the run buttons are off and the location lists usable again at once,
    // before the worker has ended; START is checked only after wait_until_idle.
    EXPECT_FALSE(child<QPushButton>(r.w(), "stop_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(r.w(), "pause_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(r.w(), "resume_button")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(r.w(), "country_combo")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(r.w(), "province_combo")->isEnabled());
    ASSERT_TRUE(r.wait_until_idle(60));
    check({"stopped", true, false, false, false, true});
}

// A driver path inside a directory that does not exist must end the run with a CRITICAL ERROR
// before any district header, with no completion summary, no district error counted, and the
// controls restored.
TEST(Run, ADriverThatDoesNotWorkEndsTheRunWithACriticalError) {
    RunWindow r;
    DriverManagerOptions broken = local_driver_options();
    // Built under the system temp directory so the path is absolute yet cannot exist.
    broken.configured_driver = (std::filesystem::temp_directory_path() / "qx-no-such-dir" / "chromedriver").string();
    r->run().options.driver_options = broken;
    r.choose(2, {"Otel qxcount2"});
    ASSERT_TRUE(r.run(60));
    const QStringList log = r.messages();
    ASSERT_TRUE(contains_prefix(log, "CRITICAL ERROR: CHROMEDRIVER_PATH points to ")) << log.join('\n').toStdString();
    EXPECT_EQ(index_of(log, "SCRAPING COMPLETED"), -1);
    EXPECT_EQ(index_of(log, "DISTRICT [1/2]: " + district_row(r, 0)), -1);
    EXPECT_EQ(last_run_line(log), QStringLiteral("VTA kapatıldı"));
    EXPECT_TRUE(child<QPushButton>(r.w(), "start_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(r.w(), "stop_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(r.w(), "pause_button")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(r.w(), "country_combo")->isEnabled());
    EXPECT_FALSE(r->run().state().is_running());
    EXPECT_EQ(r->run().state().error_count_district, 0);
}

// Every stored document is one listing of the searches, with that listing's own fields, and every
// listing with a phone is stored once.
void expect_stored_exactly(RunWindow& r, const std::vector<std::pair<QString, QString>>& searches) {
    // Keyed by digits-only phone; if two searched listings share a phone, only the later one is
    // kept.
    std::map<std::string, MapListing> wanted;  // digits -> listing
    for (const auto& [district, sector] : searches) {
        for (const auto& listing : r.with_phone(district, sector)) wanted[digits_only(listing.phone)] = listing;
    }
    std::map<std::string, int> seen;
    for (const auto& doc : stored_companies()) {
        const std::string phone = doc["telefon"];
        ++seen[phone];
        const auto it = wanted.find(phone);
        ASSERT_NE(it, wanted.end()) << "stored, but no listing has " << phone;
        EXPECT_EQ(doc["isim"], it->second.name) << phone;
        EXPECT_EQ(doc["adres"], it->second.address) << phone;
        // The stored URL must be the one the site builds for that exact listing, so a document
        // filled from a different listing's panel fails here.
        EXPECT_EQ(doc["maps_url"], r.site.listing_url(it->second)) << phone;
    }
    // Each wanted phone must be seen exactly once, so a missing listing and a stored duplicate
    // both fail, as does any stored phone with no listing above.
    for (const auto& [phone, listing] : wanted) EXPECT_EQ(seen[phone], 1) << listing.name;
}

TEST(Run, OnTheEmbeddedStoreEveryListingIsStoredAndASecondRunSkipsThemAll) {
    // The embedded store file is set before open, so the window and the run write to that file in
    // the work directory.
    RunWindow r(-1, false);
    use_embedded_store(r.dirs.work() / "quarrix.db");
    r.open();
    r.choose(2, {"Kafe qxcount4 qxnophone", "Berber qxcount3"});
    ASSERT_TRUE(r.run());
    const std::vector<std::pair<QString, QString>> searches = {{district_row(r, 0), "Kafe qxcount4 qxnophone"},
                                                               {district_row(r, 0), "Berber qxcount3"},
                                                               {district_row(r, 1), "Kafe qxcount4 qxnophone"},
                                                               {district_row(r, 1), "Berber qxcount3"}};
    expect_stored_exactly(r, searches);
    const auto stored = stored_companies();
    // 2 districts × (3 + 3) phones = 12 documents, each with its own id and creation and update
    // times.
    ASSERT_EQ(stored.size(), 2u * (3 + 3));
    for (const auto& doc : stored) {
        EXPECT_EQ(doc["user_id"], run_tester().id);
        EXPECT_EQ(doc["terminal_id"], kRunTerminal);
        EXPECT_TRUE(doc.contains("_id") && doc.contains("created_at") && doc.contains("updated_at")) << doc.dump();
        const std::string sector = doc["faaliyet_alani"];
        EXPECT_TRUE(sector == "Kafe qxcount4 qxnophone" || sector == "Berber qxcount3") << sector;
    }
    EXPECT_TRUE(std::filesystem::exists(r.dirs.work() / "quarrix.db"));

    // The same selection again: every listing is already held.
    ASSERT_TRUE(r.run());
    // The second run finds all 12 already held, and the store still holds 12.
    EXPECT_EQ(r->run().state().total_saved_to_db, 12);
    EXPECT_EQ(r->run().state().duplicates_skipped, 12);
    EXPECT_EQ(stored_companies().size(), 12u);
}

// Kills the only browser with SIGKILL after the first saved line; the run must restart it, search
// the same location again from the start, pass over what it already handled, and store each
// listing once.
TEST(Run, AKilledBrowserIsRestartedAndItsSearchRunsOnceMoreSoNoListingIsLost) {
    RunWindow r;
    r.choose(1, {"Lokanta qxcount8", "Terzi qxcount3"});
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& m : r.messages()) {
                if (m.endsWith(" - Saved!")) return true;
            }
            return false;
        },
        60));
    // Exactly one browser main process must exist, so the kill hits the run's browser and no
    // other.
    const auto browsers = browser_main_processes();
    ASSERT_EQ(browsers.size(), 1u) << describe(browsers);
    ::kill(browsers.front(), SIGKILL);
    ASSERT_TRUE(r.wait_until_idle(90));

    const QStringList log = r.messages();
    const QString district = district_row(r, 0);
    const QString location = child<QComboBox>(r.w(), "province_combo")->currentText() + " / " + district + " - Lokanta qxcount8";
    // The dead browser ends the search with one line; nothing is read or stored from it.
    int harvest_errors = 0;
    // The dead browser yields exactly one error line, no per-company error and no phone skip
    // lines.
    for (const auto& m : log) harvest_errors += m.contains(QStringLiteral("[HATA] "));
    EXPECT_EQ(harvest_errors, 1) << log.join('\n').toStdString();
    EXPECT_FALSE(contains_prefix(log, QStringLiteral("  → Firma işleme hatası")));
    int no_phone_lines = 0;
    for (const auto& m : log) no_phone_lines += m.endsWith(" - Skipped (no phone)");
    EXPECT_EQ(no_phone_lines, 0);
    // A new browser, and the same search once more from the start.
    const int recovery = index_of(log, QStringLiteral("[RECOVERY] ") + location + " is searched once more after the browser restart");
    ASSERT_GE(recovery, 0) << log.join('\n').toStdString();
    EXPECT_EQ(log[recovery + 1], QStringLiteral("[RECOVERY] VTA oturumu kayboldu, yeniden başlatılıyor..."));
    EXPECT_EQ(log[recovery + 2], QStringLiteral("[OK] VTA başarıyla yeniden başlatıldı"));
    // The first sector completes twice, once killed and once repeated, yet its collection line
    // appears once; the second sector completes normally.
    EXPECT_EQ(r.count_of(QString("Search completed for %1 - Lokanta qxcount8").arg(district)), 2);
    EXPECT_EQ(r.count_of(QStringLiteral("TOPLAMA TAMAMLANDI: 8 firma toplandı!")), 1);
    EXPECT_EQ(r.count_of(QStringLiteral("TOPLAMA TAMAMLANDI: 3 firma toplandı!")), 1);
    // One extra launch for the restart, and no district error or error summary is recorded.
    EXPECT_EQ(r.driver->launches(), 2);
    EXPECT_EQ(r->run().state().error_count_district, 0);
    EXPECT_EQ(index_of(log, "ERROR RECOVERY STATISTICS"), -1);
    // What the first browser handled is passed over the second time (no duplicate check for it);
    // together every listing is there once.
    EXPECT_EQ(r->run().state().total_saved_to_db, 8 + 3);
    // The repeated search stores the rest of the first sector, 8 + 3 saved in all, with none
    // counted as a duplicate.
    EXPECT_EQ(r->run().state().duplicates_skipped, 0);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& m) {
        return m.endsWith(QStringLiteral(" cards this search already handled are passed over"));
    })) << log.join('\n').toStdString();
    expect_stored_exactly(r, {{district, "Lokanta qxcount8"}, {district, "Terzi qxcount3"}});
}

TEST(Run, APanelThatRendersLateIsStoredWithItsOwnListingsData) {
    RunWindow r;
    // The clicked listing's panel comes 400 ms after the click; the old one stays until then.
    r.site.options().late_panel_ms = 400;
    r.choose(2, {"Kafe qxcount6 qxlate"});
    ASSERT_TRUE(r.run());
    // No panel-mismatch line, and each document carries its own listing's name, address and URL,
    // 12 in all.
    EXPECT_FALSE(contains_prefix(r.messages(), QStringLiteral("  → Panel bu firmayı göstermiyor"))) << r.messages().join('\n').toStdString();
    expect_stored_exactly(r, {{district_row(r, 0), "Kafe qxcount6 qxlate"}, {district_row(r, 1), "Kafe qxcount6 qxlate"}});
    EXPECT_EQ(r->run().state().total_saved_to_db, 12);
}

// PAUSE holds the run where it is: no further listing and no next sector until RESUME, which then
// finishes the run with nothing lost.
TEST(Run, PauseHoldsTheRunUntilResume) {
    // Pauses during the first sector, then checks that nothing moves, and that RESUME finishes
    // both sectors with every listing stored once.
    RunWindow r;
    r.choose(1, {"Kuaför qxcount4", "Oto qxcount3"});
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_TRUE(wait_for([&] { return r.messages().contains("--- SECTOR [1/2]: Kuaför qxcount4 ---"); }, 60));
    child<QPushButton>(r.w(), "pause_button")->click();
    // The first wait lets the worker reach its pause check; the counts taken after it must stay
    // the same over the next two seconds.
    pump(2.0);  // the worker reaches its next check and stays there
    const int collected = r->run().state().total_collected;
    const int lines = static_cast<int>(r.messages().size());
    pump(2.0);
    EXPECT_EQ(r->run().state().total_collected, collected);
    EXPECT_EQ(r.messages().size(), lines) << r.messages().mid(lines).join('\n').toStdString();
    // The second sector has not begun while paused, and RESUME is enabled.
    EXPECT_FALSE(r.messages().contains("--- SECTOR [2/2]: Oto qxcount3 ---"));
    EXPECT_TRUE(child<QPushButton>(r.w(), "resume_button")->isEnabled());

    child<QPushButton>(r.w(), "resume_button")->click();
    ASSERT_TRUE(r.wait_until_idle(120));
    expect_stored_exactly(r, {{district_row(r, 0), "Kuaför qxcount4"}, {district_row(r, 0), "Oto qxcount3"}});
}

// A stopped run is offered at the next start; Resume searches only what was not done and the
// stored listings are those of an uninterrupted run.
TEST(Run, AStoppedRunIsOfferedAtTheNextStartAndResumesWhereItStopped) {
    // Stops the run once district 2 has begun, then reopens the window and picks Resume; the
    // resumed run must search only the undone district.
    RunWindow r;
    r.choose(2, {"Kafe qxcount3"});
    const QString first = district_row(r, 0), second = district_row(r, 1);
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_TRUE(wait_for([&] { return contains_prefix(r.messages(), "DISTRICT [2/2]"); }, 90));
    r.boxes->answer(true);
    child<QPushButton>(r.w(), "stop_button")->click();
    ASSERT_TRUE(r.wait_until_idle(60));
    // Snapshot of the site's queries so far; later entries are the resumed run's alone.
    const auto queries_before = r.site.search_queries();

    r.boxes->clear();
    // Button 0 is chosen in advance because opening asks its question at once.
    r.boxes->answer_button(0);  // Resume
    r.open();
    ASSERT_TRUE(wait_for([&] { return !r.boxes->shown.empty(); }, 10));
    EXPECT_EQ(r.boxes->shown[0].kind, DialogKind::Buttons);
    // One of two searches counts as done: district 1 finished before the stop.
    EXPECT_EQ(r.boxes->shown[0].text, "Resume the interrupted run (1 of 2 searches done)");
    ASSERT_TRUE(wait_for([&] { return r->worker_active(); }, 10));
    ASSERT_TRUE(r.wait_until_idle(120));

    expect_stored_exactly(r, {{first, "Kafe qxcount3"}, {second, "Kafe qxcount3"}});
    const auto queries = r.site.search_queries();
    // None of the resumed queries may name the first district, and there must be at least one.
    const std::vector<std::string> resumed(queries.begin() + static_cast<long>(queries_before.size()), queries.end());
    for (const std::string& query : resumed) EXPECT_EQ(query.find(to_std(first)), std::string::npos) << query;
    EXPECT_FALSE(resumed.empty());

    // Finished: nothing is offered any more.
    r.boxes->clear();
    // Reopening after a finished run shows no dialog within half a second.
    r.open();
    pump(0.5);
    EXPECT_TRUE(r.boxes->shown.empty());
}

TEST(Run, AConsentPageInsteadOfResultsPausesTheRunUntilResume) {
    // A consent page instead of results pauses the run with RESUME enabled and PAUSE off; after
    // the page is cleared and RESUME clicked, the same search repeats and the run finishes with
    // every listing stored once.
    RunWindow r;
    r.choose(2, {"Fırın qxcount3"});
    // The browser is shown so the operator could act on the page.
    r.show_browser();
    r.site.set_interstitial("consent");
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_TRUE(wait_for([&] { return contains_prefix(r.messages(), "[PAGE CHECK] "); }, 60));
    ASSERT_TRUE(wait_for([&] { return child<QPushButton>(r.w(), "resume_button")->isEnabled(); }, 10));
    const QStringList log = r.messages();
    const QString district = district_row(r, 0);
    const QString location = child<QComboBox>(r.w(), "province_combo")->currentText() + " / " + district + " - Fırın qxcount3";
    EXPECT_TRUE(contains_prefix(log, "[PAGE CHECK] " + location + ": the map showed a consent page ("))
        << log.join('\n').toStdString();
    EXPECT_TRUE(r->run().state().is_paused());
    EXPECT_FALSE(child<QPushButton>(r.w(), "pause_button")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(r.w(), "stop_button")->isEnabled());
    // Nothing is extracted from the consent page, and after half a second the run is still paused
    // with one search made.
    EXPECT_EQ(r.count_of("v2.39 PANEL-BASED EXTRACTION BAŞLIYOR!"), 0) << "nothing is read from the consent page";
    // Still paused a while later: the run waits for the operator.
    pump(0.5);
    EXPECT_TRUE(r->run().state().is_paused());
    EXPECT_EQ(r.site.search_count(), 1);

    // The operator accepts in the browser, then resumes: the same search again, and the run goes on.
    r.site.set_interstitial("");
    child<QPushButton>(r.w(), "resume_button")->click();
    ASSERT_TRUE(r.wait_until_idle(120));
    EXPECT_EQ(r.count_of("[PAGE CHECK] Resumed: " + location + " is searched again"), 1);
    // Three searches in all: the consent one, its repeat after RESUME, and district 2's.
    EXPECT_EQ(r.site.search_count(), 3);
    EXPECT_EQ(r->run().state().error_count_district, 0);
    expect_stored_exactly(r, {{district, "Fırın qxcount3"}, {district_row(r, 1), "Fırın qxcount3"}});
}

TEST(Run, ACaptchaPageAndAChangedLayoutPauseTheRunAndStopEndsIt) {
    // Each sector makes the map show a different page the run cannot read; each gets a fresh
    // window, must pause the run with RESUME enabled, and must store nothing before STOP ends the
    // run.
    for (const QString& sector : {QStringLiteral("Fırın qxcount3 qxcaptcha"), QStringLiteral("Fırın qxcount5 qxblankpanel"),
                                 QStringLiteral("Fırın qxcount3 qxnewlayout")}) {
        RunWindow r;
        r.choose(1, {sector});
        r.show_browser();
        child<QPushButton>(r.w(), "start_button")->click();
        ASSERT_TRUE(wait_for([&] { return child<QPushButton>(r.w(), "resume_button")->isEnabled(); }, 60)) << r.messages().join('\n').toStdString();
        const QStringList log = r.messages();
        // The captcha and new-layout pages have fixed descriptions; the remaining sector's line is
        // matched only up to "page layout changed: ", as its tail varies.
        const QString seen = sector.contains("captcha")     ? "an unusual-traffic (captcha) page"
                             : sector.contains("newlayout") ? "a result list whose cards the contract no longer finds"
                                                            : "page layout changed: ";
        EXPECT_TRUE(contains_prefix(log, "[PAGE CHECK] " + child<QComboBox>(r.w(), "province_combo")->currentText() + " / " + district_row(r, 0) +
                                             " - " + sector + ": the map showed " + seen))
            << log.join('\n').toStdString();
        r.boxes->answer(true);  // "Are you sure you want to stop scraping?"
        child<QPushButton>(r.w(), "stop_button")->click();
        ASSERT_TRUE(r.wait_until_idle(60));
        EXPECT_TRUE(stored_companies().empty()) << "nothing stored from such pages";
        EXPECT_TRUE(child<QPushButton>(r.w(), "start_button")->isEnabled());
    }
}

// Three districts where the restart after district 2 fails and so does creating a new instance;
// the run must stop before district 3 and still write its summary.
TEST(Run, ABrowserThatCannotBeRestartedEndsTheRunAfterBothAttempts) {
    // The stand-in serves one browser and refuses every later start.
    RunWindow r(1);
    r.choose(3, {"Kırtasiye qxcount2"});
    ASSERT_TRUE(r.run());
    const QStringList log = r.messages();
    const int restart = index_of(log, "[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor...");
    ASSERT_GE(restart, 0) << log.join('\n').toStdString();
    // The four lines after the restart line come in a fixed order: restart error, new instance
    // attempt with its error count of 1, critical failure and the stop line.
    EXPECT_TRUE(log[restart + 1].startsWith(QStringLiteral("[ERROR] VTA yeniden başlatılamadı: ")));
    EXPECT_EQ(log[restart + 2], QStringLiteral("[RECOVERY] Yeni VTA instance oluşturuluyor... (VTA hata sayısı: 1)"));
    EXPECT_TRUE(log[restart + 3].startsWith(QStringLiteral("[CRITICAL] Yeni VTA instance oluşturulamadı: ")));
    EXPECT_EQ(log[restart + 4], QStringLiteral("[STOP] VTA oluşturulamadığı için tarama durduruluyor"));
    EXPECT_EQ(index_of(log, "DISTRICT [3/3]: " + district_row(r, 2)), -1);
    const int end = index_of(log, "SCRAPING COMPLETED");
    ASSERT_GT(end, restart);
    EXPECT_EQ(r.count_of(QStringLiteral("VTA yeniden başlatma hataları kurtarıldı: 1")), 1);
    // One browser error is counted, and the run still ends with the finished status and START
    // enabled.
    EXPECT_EQ(r->run().state().error_count_chrome, 1);
    EXPECT_EQ(child<QLabel>(r.w(), "status_label")->text(), "Status: Completed");
    EXPECT_TRUE(child<QPushButton>(r.w(), "start_button")->isEnabled());
}

TEST(Run, QuittingDuringARunEndsTheBrowserAndTheDriverBeforeTheWindowGoes) {
    // Quits while a long sector is being saved; the window must hide at once and report closed
    // only after the worker, browser and driver are gone.
    RunWindow r;
    r.choose(1, {"Manav qxcount30"});
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& m : r.messages()) {
                if (m.endsWith(" - Saved!")) return true;
            }
            return false;
        },
        60));
    // Browser and driver processes must exist first, so their absence afterwards means the quit
    // ended them.
    ASSERT_FALSE(browser_and_driver_processes().empty());
    bool closed = false;
    QObject::connect(&r.w(), &QuarrixScraperPro::closed, [&] { closed = true; });
    r.boxes->answer(true);  // "Do you want to quit?"
    // on_closing must return true with the quit question answered yes.
    ASSERT_TRUE(r->on_closing());
    // Out of sight at once; closed once the run has ended.
    EXPECT_FALSE(r->isVisible());
    ASSERT_TRUE(wait_for([&] { return closed; }, 10));
    EXPECT_FALSE(r->worker_active());
    EXPECT_FALSE(r->run().state().is_running());
    EXPECT_TRUE(browser_and_driver_processes().empty()) << describe(browser_and_driver_processes());
}

// Quitting at every phase of a run: the window goes out of sight at once, closes once the run has
// ended with its browser and ChromeDriver, and is then destroyed as the process destroys it.
TEST(Run, QuittingAtEveryPhaseOfARunClosesCleanly) {
    // True once any message reports a saved listing; shared by the phases below that wait for a
    // save.
    const auto saved_once = [](RunWindow& r) {
        for (const auto& m : r.messages()) {
            if (m.endsWith(" - Saved!")) return true;
        }
        return false;
    };
    // Each phase's reach function drives a new run to that point and returns whether it got there.
    const struct {
        const char* phase;
        std::function<bool(RunWindow&)> reach;
    } phases[] = {
        {"starting", [](RunWindow& r) { return r->worker_active(); }},
        {"reading a list",
         [](RunWindow& r) { return wait_for([&] { return contains_prefix(r.messages(), "DISTRICT [1/1]"); }, 60); }},
        {"saving", [&](RunWindow& r) { return wait_for([&] { return saved_once(r); }, 60); }},
        {"paused",
         [&](RunWindow& r) {
             if (!wait_for([&] { return saved_once(r); }, 60)) return false;
             child<QPushButton>(r.w(), "pause_button")->click();
             // The paused phase succeeds only if the run reports paused right after the click.
             return r->run().paused();
         }},
        {"stopping",
         [&](RunWindow& r) {
             if (!wait_for([&] { return saved_once(r); }, 60)) return false;
             r.boxes->answer(true);  // "Are you sure you want to stop scraping?"
             child<QPushButton>(r.w(), "stop_button")->click();
             // The stopping phase succeeds only if the run is already stopping after the confirmed
             // STOP.
             return r->run().stopping();
         }},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.phase);
        // A fresh window per phase, so each quit starts from its own run.
        RunWindow r;
        r.choose(1, {"Manav qxcount30"});
        child<QPushButton>(r.w(), "start_button")->click();
        ASSERT_TRUE(phase.reach(r));
        bool closed = false;
        QObject::connect(&r.w(), &QuarrixScraperPro::closed, [&] { closed = true; });
        r.boxes->answer(true);  // "Do you want to quit?"
        ASSERT_TRUE(r->on_closing());
        EXPECT_FALSE(r->isVisible());
        ASSERT_TRUE(wait_for([&] { return closed; }, 20));
        EXPECT_FALSE(r->worker_active());
        // The window is destroyed after it has closed, then events are pumped briefly before the
        // process check.
        r.destroy_window();
        pump(0.2);
        EXPECT_TRUE(browser_and_driver_processes().empty()) << describe(browser_and_driver_processes());
    }
}

// A line keeps the time the worker said it, however long the window took to show it.
TEST(Run, LogLinesKeepTheTimeTheWorkerSaidThem) {
    // Blocks the window's event loop while the worker keeps logging, then checks that lines said
    // during the block carry their earlier time, not the time they were shown.
    RunWindow r;
    r.choose(1, {"Manav qxcount30"});
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_TRUE(wait_for([&] { return contains_prefix(r.messages(), "DISTRICT [1/1]"); }, 60));
    // Entries before this point belong to the run's start and are left out of the timing count.
    const std::size_t before = r->activity_log().entries().size();
    // The window is busy while the worker goes on: until it has stored two more listings, and a
    // second after that.
    const std::int64_t collected = r->run().state().total_collected;
    // Sleeping without pumping events keeps the window busy; the loop waits for two more collected
    // listings or 60 seconds, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r->run().state().total_collected < collected + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The moment the window can show lines again; entries stamped before it were said while it was
    // blocked.
    const QDateTime free_again = QDateTime::currentDateTime();
    pump(0.5);
    const auto entries = r->activity_log().entries();
    ASSERT_GT(entries.size(), before + 1);
    int said_while_busy = 0;
    // An entry counts when its time is more than 500 ms before that moment, which can only hold if
    // the time was taken when the worker said it.
    for (std::size_t i = before; i < entries.size(); ++i) said_while_busy += entries[i].time.msecsTo(free_again) > 500;
    // Times relative to that moment for up to 40 entries, each text cut to 40 characters, printed
    // only if the expectation fails.
    std::string times;
    for (std::size_t i = before; i < entries.size() && i < before + 40; ++i) {
        times += std::to_string(entries[i].time.msecsTo(free_again)) + " " + entries[i].text.left(40).toStdString() + "\n";
    }
    EXPECT_GT(said_while_busy, 0) << times;
    // The run is stopped so the window ends idle.
    r.boxes->answer(true);
    child<QPushButton>(r.w(), "stop_button")->click();
    ASSERT_TRUE(r.wait_until_idle(60));
}

// Quits while the worker is reading a website that answers one byte per second; the window must
// close in under two seconds with the worker and the browser processes gone.
TEST(Run, QuittingWhileTheWorkerReadsADrippingWebsiteEndsAtOnce) {
    RunWindow r;
    // Every listing's website answers one byte a second.
    WebsiteFixture websites;
    // Three pages, one per listing of the sector, each holding an email address and dripped
    // slowly.
    for (int i = 0; i < 3; ++i) {
        websites.set_page("/site" + std::to_string(i) + "/",
                          {.body = "<p>info@firma.com.tr</p>", .kind = SitePage::Kind::Drip, .drip_interval = std::chrono::milliseconds(1000)});
    }
    // Points the listings' websites at the local pages and turns email collection on, so each
    // saved listing starts a website fetch.
    r.site.options().website_base = websites.url();
    get_settings_manager().set("data_collection.collect_emails", true);
    r.choose(1, {"Kafe qxcount3 qxlocalweb"});
    child<QPushButton>(r.w(), "start_button")->click();
    // Waits for the first email-collection line, then half a second more so the quit lands inside
    // a fetch.
    ASSERT_TRUE(wait_for([&] { return r.count_of(QStringLiteral("    → Email toplanıyor...")) > 0; }, 60));
    pump(0.5);  // inside the fetch
    bool closed = false;
    QObject::connect(&r.w(), &QuarrixScraperPro::closed, [&] { closed = true; });
    r.boxes->answer(true);  // "Do you want to quit?"
    // Timed from just before on_closing to the closed signal.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(r->on_closing());
    ASSERT_TRUE(wait_for([&] { return closed; }, 10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    get_settings_manager().set("data_collection.collect_emails", false);
    // The measured time is printed for reference alongside the test result.
    std::cout << "[ FIGURE ] quitting inside a dripping fetch: " << seconds << " s\n";
    // Without aborting the fetch, quitting waits for the worker until the fetch gives up.
    EXPECT_LT(seconds, 2.0) << "quitting waited for the website";
    EXPECT_FALSE(r->worker_active());
    EXPECT_TRUE(browser_and_driver_processes().empty()) << describe(browser_and_driver_processes());
}

TEST(Run, NoDistrictOrNoSectorStartsNothing) {
    // START with no district selected and then with no sector selected must each show one warning
    // and start nothing.
    RunWindow r;
    child<QListWidget>(r.w(), "district_listbox")->clearSelection();
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_EQ(r.boxes->shown.size(), 1u);
    EXPECT_EQ(r.boxes->shown[0].title, "Warning");
    EXPECT_EQ(r.boxes->shown[0].text, "Please select at least one district!");
    // Selects one district again so the second click fails only on the sector.
    r.choose(1, {"Kafe"});
    child<QListWidget>(r.w(), "sector_listbox")->clearSelection();
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_EQ(r.boxes->shown.size(), 2u);
    EXPECT_EQ(r.boxes->shown[1].text, "Please select at least one sector!");
    EXPECT_FALSE(r->worker_active());
    EXPECT_FALSE(r->run().state().is_running());
    // The button's start line never appears, so no run began.
    EXPECT_EQ(r.count_of("Starting scraper for 1 districts"), 0);
}

}  // namespace
}  // namespace qx::test
