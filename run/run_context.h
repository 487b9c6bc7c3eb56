#pragma once
// What the workers of one run share with each other and with the controller: the run's plan and
// queue, the controller's state, events and saver, the run-wide answers to the map's push-back
// (pacing steps, page failures in a row) and the searches' accounts added up. The controller's
// run_scraper makes one per run; it outlives the run's workers.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/log_level.h"
#include "common/run_counters.h"
#include "harvest/list_progress.h"
#include "run/run_types.h"
#include "store/save_result.h"

namespace qx {

class ListingSaver;
class Store;

// How a run ended, kept for the controller's end() and end_reason() once the run is over.
class RunEnding {
public:
    void reset();
    // The program ends the run: false (nothing kept) when it gave a reason already; the first stays.
    bool end(RunEnd why, const std::string& line, const std::string& reason);
    void set(RunEnd end) { end_ = end; }
    void set_reason(std::string reason);
    RunEnd end() const { return end_.load(); }
    // Why the program ended the run, in short; nothing for a run that ended by itself or by a stop.
    std::optional<std::string> reason() const;
    // The line of a run that could not go on.
    std::optional<std::string> fatal() const;

private:
    std::atomic<RunEnd> end_{RunEnd::Completed};
    mutable std::mutex mutex_;
    std::optional<std::string> fatal_;
    std::optional<std::string> reason_;
};

// The controller's parts a run uses.
struct RunServices {
    RunState& state;
    Store& store;
    const RunEvents& events;
    ListingSaver& saver;
    RunEnding& ending;
    const std::atomic<bool>& aborting;  // quitting: no more notifications, no restarts
};

class RunContext {
public:
    RunContext(const RunParameters& params, const ScraperFactory& factory, const RunTiming& timing,
               const RunSource& source, RunQueue& queue, RunServices services);
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    const RunParameters& params;
    const ScraperFactory& factory;
    const RunTiming& timing;
    const RunSource& source;
    RunQueue& queue;
    const std::int64_t sector_count;    // at least 1
    const std::int64_t district_count;
    RunState& state;
    Store& store;
    const RunEvents& events;
    ListingSaver& saver;

    // A log line, after the worker's tag ("[W2] "; empty with one browser).
    void log(const std::string& tag, const std::string& message, LogLevel level = LogLevel::Info) const;
    void counters_changed() const;
    bool aborting() const { return aborting_.load(); }
    const std::atomic<bool>& aborting_flag() const { return aborting_; }
    // The run's own counters (a resumed run's totals included) to its source's record.
    void record_totals(bool soon) const;

    // The run cannot go on: its line, the reason kept for the controller, and a stop. The first
    // reason stays.
    void end_run(RunEnd why, const std::string& line, const std::string& reason);
    std::optional<std::string> end_reason() const { return ending_.reason(); }
    // What the store answered a save: a store that cannot be written ends the run.
    void saved(const std::optional<SaveResult>& result);
    // Counts searches that ended on page problems in a row; enough of them end the run.
    void count_page_failure(bool failed_on_page);
    // Speed modes the run has stepped down after traffic pages.
    std::atomic<int>& pacing_steps_down() { return pacing_steps_down_; }
    int pacing_steps() const { return pacing_steps_down_.load(); }

    void add_account(const SearchAccount& account);
    SearchAccount account() const;

private:
    RunEnding& ending_;
    const std::atomic<bool>& aborting_;
    const RunCounters at_start_;  // the state's counters before a resumed run's totals were added
    std::atomic<int> page_failures_in_a_row_{0};
    std::atomic<int> pacing_steps_down_{0};
    mutable std::mutex accounts_mutex_;
    SearchAccount account_;
};

namespace run_detail {

extern const std::string kRule50;
extern const std::string kRule80;

// The failure's type and text on the console, tagged like every diagnostic line.
void print_failure(const std::string& context, const std::exception& error);
// The tag goes after the blank lines a message starts with.
std::string tagged(const std::string& tag, const std::string& message);

}  // namespace run_detail

}  // namespace qx
