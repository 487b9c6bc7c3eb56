#pragma once
// What the run tests share: a ChromeDriver stand-in that counts browser sessions, short waits, a
// main window with the offline map site and the reference data, and waiting on the event loop.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QStringList>

#include <nlohmann/json.hpp>

#include "app/widgets/quarrix_scraper_pro.h"
#include "app_test_support.h"
#include "harvest_test_support.h"

namespace qx::test {

// A script in place of ChromeDriver that execs the machine's driver and writes one line per start
// (each start of the driver is one browser session of the engine). With `working` >= 0 every start
// after the first `working` ones fails at once (exit status 3).
class CountingDriver {
public:
    explicit CountingDriver(int working = -1);
    DriverManagerOptions options() const;
    int launches() const;

private:
    TempDir dir_;
    std::filesystem::path script_;
    std::filesystem::path count_file_;
};

// The engine's waits for runs against the offline map site.
ScraperTiming run_scraper_timing();
// The controller's waits: short pauses and browser restarts.
RunTiming run_controller_timing();

// Processes events until `done` answers true or `seconds` pass; answers done().
bool wait_for(const std::function<bool()>& done, double seconds);
// Processes events for a while.
void pump(double seconds);

// Every document of an operator (the run tests' one by default) in the `companies` collection of
// the store in use.
std::vector<nlohmann::ordered_json> stored_companies(const std::string& user_id = {});
// The stored phones of an operator; a phone stored twice fails the test.
std::set<std::string> stored_phones_once(const std::string& user_id);
// Every listing with a phone of the searches "<sector>, <district>, <province>", by its stored
// (digits-only) phone.
// The province's districts as the shipped reference data names them.
std::vector<std::string> reference_districts(const std::string& province);
std::set<std::string> expected_phones(const MapSite& site, const std::string& province,
                                      const std::vector<std::string>& districts,
                                      const std::vector<std::string>& sectors);
// The process exists and is no zombie.
bool process_alive(pid_t pid);
// Waits up to `seconds` for these processes to end; those still alive then.
std::vector<pid_t> still_alive_after(std::vector<pid_t> pids, double seconds);
// Points the application at an embedded store file, with no database server configured.
void use_embedded_store(const std::filesystem::path& file);
// Makes the gateway at `evo_server` (no trailing slash) the active WhatsApp gateway of the store in use.
void put_gateway(const std::string& evo_server);

// The operator of the run tests.
OperatorProfile run_tester();
extern const std::string kRunTerminal;

// One main window on the map site with the reference data, e-mail discovery off, the engine on a
// CountingDriver, short waits.
class RunWindow {
public:
    explicit RunWindow(int driver_working = -1, bool make_window = true);
    ~RunWindow();

    void open();
    QuarrixScraperPro& w() { return *window_; }
    // Destroys the window, as the process does once its last window has closed.
    void destroy_window() { window_.reset(); }
    bool has_window() const { return window_ != nullptr; }
    QuarrixScraperPro* operator->() { return window_.get(); }

    // Selects the first `district_count` districts of the chosen province and puts exactly these
    // sectors into the sector list, all selected.
    void choose(int district_count, const QStringList& sectors);
    // Runs with a visible browser (on the test's virtual display): someone may be watching it.
    void show_browser();
    // Presses START and waits until the worker has ended and the window has its buttons back.
    bool run(double seconds = 120);
    bool wait_until_idle(double seconds = 120);
    // Messages of the activity log (without the time stamps).
    QStringList messages() const;
    int count_of(const QString& message) const;
    // The queries the map site answered for a district row and sector.
    MapSearch search(const QString& district, const QString& sector) const;
    // Listings of a search that have a phone number.
    std::vector<MapListing> with_phone(const QString& district, const QString& sector) const;

    AppDirs dirs;
    ScriptedBoxes boxes;
    MapSite site;
    std::unique_ptr<CountingDriver> driver;

private:
    std::unique_ptr<QuarrixScraperPro> window_;
};

}  // namespace qx::test
