#pragma once
// The console harvest: the engine run by itself from a terminal. It asks for a province, a list
// of districts and one sector, harvests every district with the console reader, and writes everything to one Excel or CSV file in the working directory.
//
// Input and output are streams (the program passes std::cin and std::cout), the waits are a
// parameter, and Ctrl+C is a flag that the walk polls between steps and inside its sleeps, so the
// whole flow runs in tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "harvest/google_maps_scraper.h"

namespace qx {

// The console walk's waits. The defaults are the product's; tests shorten them.
struct ConsoleHarvestTiming {
    std::chrono::milliseconds scroll_sleep{3000};  // after each scroll to the end of the list
    std::chrono::milliseconds batch_pause{2000};   // after every fifth result read
};

// The console harvest's own list walk, as operations on a harvester whose search has run:
// scroll_results and scrape_all_results. Lines go to `out`, records to `results()`: every record of
// the run, in the order read, without de-duplication.
class ConsoleListWalk {
public:
    explicit ConsoleListWalk(GoogleMapsScraper& scraper, std::ostream& out = std::cout, ConsoleHarvestTiming timing = {},
                             const std::atomic<bool>* interrupt = nullptr);

    // Scrolls the result list until the end-of-list text shows or until `max_scroll` passes in a
    // row left its height unchanged. Failures end the scrolling with a line; only
    // HarvestInterrupted leaves.
    void scroll_results(int max_scroll = 10);
    // Reads every result element of the list with the console reader and appends each record
    // that has a name to `results()`. A failing element is reported and skipped; only
    // HarvestInterrupted leaves.
    void scrape_all_results();

    // Throws HarvestInterrupted when the interrupt flag is set.
    void check_interrupt() const;
    // Sleeps, in short steps that watch the interrupt flag.
    void sleep(std::chrono::milliseconds duration) const;

    std::vector<BusinessRecord>& results() { return results_; }
    const std::vector<BusinessRecord>& results() const { return results_; }

private:
    GoogleMapsScraper& scraper_;
    std::vector<BusinessRecord> results_;
    std::ostream& out_;
    ConsoleHarvestTiming timing_;
    const std::atomic<bool>* interrupt_;
};

// The same operations with the product's waits, lines on std::cout.
void scroll_results(GoogleMapsScraper& scraper, int max_scroll = 10);
void scrape_all_results(GoogleMapsScraper& scraper, std::vector<BusinessRecord>& results);

// The district answer split at every comma, each piece trimmed; empty pieces stay (a trailing
// comma gives one more search, with an empty district).
std::vector<std::string> split_districts(const std::string& answer);

enum class OutputFormat { Excel, Csv };
// "csv" in any letter case gives CSV; everything else, the empty answer included, Excel.
OutputFormat choose_output_format(const std::string& answer);

// The --format option: "xlsx" or "csv" in any letter case; nothing for anything else.
std::optional<OutputFormat> output_format_option(const std::string& value);

// The end of a run: with records the total, the format question (not asked when `format` is given)
// and the file (its name is returned); without records the warning and no file. Throws
// HarvestInterrupted when the flag is set before the file is written, and the writer's failure
// when the file cannot be written. The file goes into `folder` (empty: the current directory, under
// its bare name).
std::string finish_console_harvest(const std::vector<BusinessRecord>& results, std::istream& in, std::ostream& out,
                                   const std::atomic<bool>* interrupt = nullptr,
                                   std::optional<OutputFormat> format = std::nullopt,
                                   const std::filesystem::path& folder = {});

// After a run that did not come to its end: the rows gathered so far, without asking, in
// google_maps_veriler_<date>_<time>_partial.xlsx (or .csv), with a line saying so. Nothing without
// rows. A failure to write is reported on `out`, never thrown. Returns the name written.
std::string save_partial_results(const std::vector<BusinessRecord>& results, OutputFormat format, std::ostream& out,
                                 const std::filesystem::path& folder = {});

struct ConsoleHarvestOptions {
    bool headless = false;                                // default: a visible browser window
    int max_scroll = 15;                                  // passes in a row without growth
    ConsoleHarvestTiming timing{};
    ScraperTiming scraper_timing{};
    std::optional<DriverManagerOptions> driver_options;  // nothing: from the configuration source
    std::shared_ptr<ProxyRotation> proxies;               // --proxies; nothing: the browser goes direct
    const std::atomic<bool>* interrupt = nullptr;         // set by Ctrl+C
    // --format: answers the format question of a normal end, and is the partial file's format
    // (nothing: the question is asked, and a partial file is an Excel file).
    std::optional<OutputFormat> format;
    // Where the file goes; the program gives a whole path, so its line names where the file is.
    std::filesystem::path output_folder;  // empty: the current directory
};

// Exit codes of run_console_harvest.
inline constexpr int HARVEST_OK = 0;            // finished (with or without a file)
inline constexpr int HARVEST_FAILED = 1;        // a failure ended the run, or the input ended early
inline constexpr int HARVEST_PAGE_CHANGED = 3;  // the map showed something other than its results
inline constexpr int HARVEST_INTERRUPTED = 130; // Ctrl+C

// The whole console harvest: banner, the three questions, the browser, every district, the file.
// A district that fails is named and the harvest goes on with the next (the run then ends with
// HARVEST_FAILED). When the page contract gives up, on Ctrl+C and on any other failure, the rows
// gathered so far go to the partial file. The browser is closed in every case.
int run_console_harvest(std::istream& in, std::ostream& out, const ConsoleHarvestOptions& options = {});

// For support: one search for `query` ("sector, district, province"), then a line for every entry
// of the page contract saying whether the page still keeps it. HARVEST_OK when every entry that
// every listing has holds, HARVEST_PAGE_CHANGED when one does not, HARVEST_FAILED when the browser
// or the search failed.
int run_contract_check(const std::string& query, std::ostream& out, const ConsoleHarvestOptions& options = {});

// ---- Ctrl+C for the console program ------------------------------------------------------------

// Installs the SIGINT handler: the first Ctrl+C sets interrupt_flag() and wakes interrupt_wake_fd();
// a second one ends the program at once (the driver's guard process still ends browser and
// driver when we are gone). Harmless twice.
void install_interrupt_handler();
const std::atomic<bool>& interrupt_flag();
// Readable once the interrupt happened; -1 before install_interrupt_handler().
int interrupt_wake_fd();

// Standard input that gives up (end of input) once the interrupt happened, so a question that is
// waiting for an answer does not hold up Ctrl+C.
class InterruptibleInput : public std::streambuf {
public:
    explicit InterruptibleInput(int fd = 0, int wake_fd = interrupt_wake_fd());

protected:
    int_type underflow() override;

private:
    int fd_;
    int wake_fd_;
    char buffer_[4096];
};

}  // namespace qx
