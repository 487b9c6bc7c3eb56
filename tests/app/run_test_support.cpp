/*
 * Test helpers for runs of the main window and of quarrix-run over the offline map site.
 * CountingDriver writes a shell script that stands in for ChromeDriver and logs one line per
 * launch, and its options() hand that script to the engine. wait_for and pump drive the Qt event
 * loop so a test can wait on the window without blocking it. The stored_* helpers read back what a
 * run saved, and expected_phones rebuilds the same phone set from the map site, so the two can be
 * compared. RunWindow sets the reference data and map site before open() builds the window and
 * sets its run options.
 */
#include "run_test_support.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "common/text.h"
#include "settings/settings_manager.h"
#include "store/mongodb/mongodb_manager.h"
#include "store/mongodb/mongo.h"
#include "config/secure_config.h"
#include "store/store_factory.h"

namespace qx::test {

// Passed with run_tester() to each window that RunWindow::open builds.
const std::string kRunTerminal = "4c1d2a7e-9b3f-4e21-8d5a-0f6e7c8b9a10";

// Its id is the operator stored_companies reads when no user id is given.
OperatorProfile run_tester() {
    return {"65b2c3d4e5f60718293a4b5c", "runner", "Run Operator", "+905321112233", "r@example.com", "Run Ltd"};
}

// --- ChromeDriver stand-in -------------------------------------------------------------------------

CountingDriver::CountingDriver(int working) {
    script_ = dir_ / "chromedriver";
    count_file_ = dir_ / "launches";
    const std::filesystem::path real = "/usr/bin/chromedriver";
    std::string text = "#!/bin/sh\n";
    // A version probe passes straight through without being counted, so it never counts as a
    // launch.
    text += "if [ \"$1\" = \"--version\" ]; then exec " + real.string() + " \"$@\"; fi\n";
    if (working >= 0) {
        // Earlier launches are counted as lines of the count file; a missing file gives 0. With
        // working=2, the third start sees n=2 and exits 3. Refusals go to a separate .refused
        // file, so they never add to the count.
        text += "n=$(cat '" + count_file_.string() + "' 2>/dev/null | wc -l)\n";
        text += "if [ \"$n\" -ge " + std::to_string(working) + " ]; then echo refused >> '" + count_file_.string() +
                ".refused'; exit 3; fi\n";
    }
    // `exec` replaces the shell, so the PID written here ($$) is the driver's own PID.
    text += "echo $$ >> '" + count_file_.string() + "'\n";
    text += "exec " + real.string() + " \"$@\"\n";
    write_file(script_, text);
    ::chmod(script_.c_str(), 0755);
}

DriverManagerOptions CountingDriver::options() const {
    // Only the driver path differs from the local defaults.
    DriverManagerOptions options = local_driver_options();
    options.configured_driver = script_.string();
    return options;
}

// Counts one launch per line; a missing file reads as 0.
int CountingDriver::launches() const {
    std::ifstream in(count_file_);
    int lines = 0;
    std::string line;
    while (std::getline(in, line)) ++lines;
    return lines;
}

// --- waits ------------------------------------------------------------------------------------------

ScraperTiming run_scraper_timing() {
    ScraperTiming t = ScraperTiming::quick();
    // A listing without its title is given up in seconds here.
    t.title_wait = std::chrono::milliseconds(3000);
    t.title_missing_sleep = std::chrono::milliseconds(100);
    return t;
}

RunTiming run_controller_timing() {
    RunTiming t;
    t.pause_poll = std::chrono::milliseconds(50);
    t.restart_pause = std::chrono::milliseconds(50);
    return t;
}

bool wait_for(const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // After the deadline the condition is checked once more, so a state reached during the
        // last slice still counts as success.
        if (timer.elapsed() > static_cast<qint64>(seconds * 1000)) return done();
        // Events get up to 20 ms, then a 5 ms sleep keeps the loop from spinning.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pump(double seconds) {
    // The condition is never true, so this always runs the full time.
    wait_for([] { return false; }, seconds);
}

std::vector<nlohmann::ordered_json> stored_companies(const std::string& user_id) {
    // Through the store the configuration chooses: the fixture database, or the embedded file.
    const std::unique_ptr<Store> store = make_store();
    std::vector<nlohmann::ordered_json> found;
    // When no connection is made, the read is replaced by a failed status. The callback returns
    // true for each document and appends it to `found`.
    const Status read = store->connect_quarrix()
                            ? store->read_operator_documents("companies", user_id.empty() ? run_tester().id : user_id,
                                                             true,
                                                             [&](nlohmann::ordered_json&& document) {
                                                                 found.push_back(std::move(document));
                                                                 return true;
                                                             })
                            : fail("no connection");
    // The failure is recorded but does not abort the test; whatever was read is still returned.
    if (!read) ADD_FAILURE() << "cannot read the stored companies: " << read.error();
    store->close();
    return found;
}

std::set<std::string> stored_phones_once(const std::string& user_id) {
    std::map<std::string, int> seen;
    for (const auto& doc : stored_companies(user_id)) ++seen[doc["telefon"].get<std::string>()];
    std::set<std::string> phones;
    for (const auto& [phone, n] : seen) {
        // A phone stored more than once fails the test, yet it appears only once in the set.
        EXPECT_EQ(n, 1) << phone << " stored " << n << " times";
        phones.insert(phone);
    }
    return phones;
}

std::vector<std::string> reference_districts(const std::string& province) {
    const auto data = nlohmann::json::parse(read_file(std::filesystem::path(QX_SOURCE_DIR) / "store/data/turkey_regions.json"));
    // If no province matches, id stays -1 and the result is empty. If several match, the last one
    // wins.
    std::int64_t id = -1;
    for (const auto& p : data["provinces"]) {
        if (p["name"] == province) id = p["sql_id"].get<std::int64_t>();
    }
    std::vector<std::string> out;
    for (const auto& d : data["districts"]) {
        if (d["province_id"].get<std::int64_t>() == id) out.push_back(d["name"].get<std::string>());
    }
    return out;
}

std::set<std::string> expected_phones(const MapSite& site, const std::string& province,
                                      const std::vector<std::string>& districts,
                                      const std::vector<std::string>& sectors) {
    std::set<std::string> phones;
    for (const auto& d : districts) {
        for (const auto& s : sectors) {
            // The query has the same "sector, district, province" order as RunWindow::search.
            // Phones are reduced to digits so they compare with the stored form.
            for (const auto& listing : site.search(s + ", " + d + ", " + province).listings) {
                if (!listing.phone.empty()) phones.insert(digits_only(listing.phone));
            }
        }
    }
    return phones;
}

std::vector<pid_t> still_alive_after(std::vector<pid_t> pids, double seconds) {
    // The PIDs are polled every 100 ms until none is alive or the deadline passes. An empty list
    // returns at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!pids.empty() && std::chrono::steady_clock::now() < until) {
        std::erase_if(pids, [](pid_t pid) { return !process_alive(pid); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pids;
}

bool process_alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const auto close = stat.rfind(')');
    // The command name in parentheses may itself contain ')', so the last one is used. The state
    // letter sits two characters after it, and zombie (Z) or dead (X) counts as not alive.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

void use_embedded_store(const std::filesystem::path& file) {
    // Every MongoDB setting and the encrypted configuration are cleared, so only the file path
    // below remains.
    for (const char* key : {"MONGODB_URI", "MONGODB_HOST", "MONGODB_PORT", "MONGODB_USERNAME", "MONGODB_PASSWORD",
                            "MONGODB_REGIONA_DB", "MONGODB_QUARRIX_DB"}) {
        ::unsetenv(key);
    }
    SecureConfig::set_encrypted_data(std::nullopt);
    ::setenv("QUARRIX_DB_PATH", file.c_str(), 1);
}

void put_gateway(const std::string& evo_server) {
    MongoDBManager manager;
    const auto db = manager.quarrix_database();
    // ASSERT_TRUE returns from this function early when it fails.
    ASSERT_TRUE(db);
    nlohmann::ordered_json doc = {
        {"is_active", true}, {"instance_name", "qx-run"}, {"evo_server", evo_server}, {"apicode", "run-test-key"}};
    ASSERT_TRUE(db->collection("whatsapp_api").insert_one(doc));
    manager.close();
}

// --- the window ---------------------------------------------------------------------------------

RunWindow::RunWindow(int driver_working, bool make_window)
    : driver(std::make_unique<CountingDriver>(driver_working)) {
    // The reference data and map site must be in place before open() builds the window.
    use_reference_database();
    QuarrixScraperPro::update_check_on_start = false;
    // A start that returns zero or less fails the test, but construction goes on.
    EXPECT_GT(site.start(), 0);
    use_map_site(site);
    if (make_window) open();
}

// The window is released before the site, driver and folders it uses.
RunWindow::~RunWindow() { window_.reset(); }

void RunWindow::open() {
    window_ = std::make_unique<QuarrixScraperPro>(run_tester(), kRunTerminal);
    // The lists must be filled before the settings and run options below are changed.
    wait_for_lists(*window_);
    // No website fetches: the listings' websites are made-up domains.
    get_settings_manager().set("data_collection.collect_emails", false);
    // One browser unless a test asks for more (the default sizes them for the machine).
    get_settings_manager().set("performance.browser_count", 1);
    // These options go onto the window's run object, so they must be set before START is pressed.
    window_->run().options.scraper_timing = run_scraper_timing();
    window_->run().options.run_timing = run_controller_timing();
    window_->run().options.driver_options = driver->options();
    // The window's runs keep the tests' short fixed waits (the speed modes have tests of their own).
    window_->run().options.pacing = {};
}

void RunWindow::show_browser() { child<QCheckBox>(*window_, "headless_checkbox")->setChecked(false); }

void RunWindow::choose(int district_count, const QStringList& sectors) {
    auto* districts = child<QListWidget>(*window_, "district_listbox");
    districts->clearSelection();
    // With too few rows, the assertion returns here and leaves the selection cleared.
    ASSERT_GE(districts->count(), district_count);
    for (int i = 0; i < district_count; ++i) districts->item(i)->setSelected(true);
    child<QListWidget>(*window_, "sector_listbox")->clear();
    child<QListWidget>(*window_, "sector_listbox")->addItems(sectors);
    child<QListWidget>(*window_, "sector_listbox")->selectAll();
}

bool RunWindow::wait_until_idle(double seconds) {
    // The window counts as idle only when the worker has ended, the run is no longer running and
    // START is enabled again.
    return wait_for([this] { return !window_->worker_active() && !window_->run().state().is_running() && child<QPushButton>(*window_, "start_button")->isEnabled(); },
                    seconds);
}

bool RunWindow::run(double seconds) {
    child<QPushButton>(*window_, "start_button")->click();
    // Returns false when the run is still busy after `seconds`.
    return wait_until_idle(seconds);
}

QStringList RunWindow::messages() const { return log_messages(child<QPlainTextEdit>(*window_, "log_text")); }

// Counts only whole-message matches.
int RunWindow::count_of(const QString& message) const { return static_cast<int>(messages().count(message)); }

MapSearch RunWindow::search(const QString& district, const QString& sector) const {
    // The province is the combo's current text, so the query matches what the window itself
    // searched.
    return site.search(to_std(sector) + ", " + to_std(district) + ", " + to_std(child<QComboBox>(*window_, "province_combo")->currentText()));
}

std::vector<MapListing> RunWindow::with_phone(const QString& district, const QString& sector) const {
    std::vector<MapListing> out;
    for (const auto& listing : search(district, sector).listings) {
        if (!listing.phone.empty()) out.push_back(listing);
    }
    return out;
}

}  // namespace qx::test
