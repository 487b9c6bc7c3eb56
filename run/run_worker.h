#pragma once
// One worker of a run: it takes units (a district and a sector) from the run's queue, searches
// them in its own browser, stores every listing the moment it has been read, answers pages that
// are not the map's results, and restarts its browser when it is lost or after every second
// district. With one browser the run's own thread is its worker; with several, each has a thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "harvest/list_progress.h"
#include "run/page_answers.h"
#include "run/run_context.h"
#include "run/worker_engine.h"
#include "run/worker_pacing.h"

namespace qx {

class LeaseKeeper;

class RunWorker {
public:
    // `name` is the unit's owner in the queue ("W1", "W2", ...); `tag` goes before its log lines
    // ("[W2] "), empty with one browser.
    RunWorker(RunContext& run, std::string name, std::string tag);
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Starts its browser and claims units until none is left, the run stops or its browser is
    // gone. Never throws: what ended it before its units did is in critical().
    void work();
    // Closes its browser (the end of its part of the run).
    void close() { engine_.close(); }

    std::shared_ptr<EngineSlot> slot() const { return engine_.slot(); }
    const std::optional<std::string>& critical() const { return critical_; }

private:
    enum class UnitEnd { Completed, Failed, Released, BrowserGone, Lost };
    enum class SearchOutcome { Done, Failed, BrowserLost, PageProblem };
    // One search across its attempts: the cards it has handled and what became of them, and how
    // many reached the save step.
    struct UnitList {
        ListProgress progress;
        std::int64_t reached = 0;
    };
    struct SectorSearch {
        SearchOutcome outcome = SearchOutcome::Done;
        std::string message;  // the sector's failure line (Failed, BrowserLost)
        std::string cause;    // the failure's own text, or what the page showed (PageProblem)
        std::int64_t collected = 0;
        PageProblem problem = PageProblem::None;
    };

    void log(const std::string& message, LogLevel level = LogLevel::Info) const { run_.log(tag_, message, level); }
    void work_units();
    // The next unit; on a shared queue it waits while other workstations hold units.
    std::optional<RunUnit> next_unit();
    // `lease` (held since the claim on a shared queue) is ended before the unit's last change.
    UnitEnd run_unit(const RunUnit& unit, std::optional<LeaseKeeper>& lease);
    // One search and its list: search, page check, harvest (passing over what `list` holds).
    SectorSearch search_sector(const RunUnit& unit, UnitList& list);
    void store_listing(BusinessRecord& record, const std::string& sector, ListProgress& progress);
    void begin_district(const RunUnit& unit);
    // A district is done for this worker: progress, and every second one a fresh browser.
    void end_district();
    // "[TEAM] N of M searches done" on a shared queue.
    void team_progress() const;
    // The end of a search: its account line and checkpoint entry, the run's totals; a search that
    // skipped too many cards for reasons of the page's is failed (`failure` set).
    void close_account(const RunUnit& unit, const std::string& location, const UnitList& list,
                       std::optional<std::string>& failure, bool read_to_end);
    void sector_failed(const std::string& error_msg, const std::string& error, const std::string& location,
                       const char* recovery_label);
    // A restart the worker asked for; false (its browser gone) when none could be made.
    bool restart_browser();
    // The run's control state for its engine: a stop the program made carries its reason.
    ControlState control_state() const;

    RunContext& run_;
    const std::string name_;
    const std::string tag_;
    WorkerEngine engine_;
    WorkerPacing pacing_;
    PageAnswers pages_;
    LogCallback engine_log_;
    std::optional<std::int64_t> open_district_;  // the district whose units it is working through
    std::int64_t last_district_ = 0;             // the last district it began (from 1)
    int districts_ended_ = 0;                    // its restart cycle
    std::optional<std::string> critical_;        // what ended it before its units did
    // Set by the lease keeper's thread: the unit it works on belongs to another workstation now.
    std::atomic<bool> unit_lost_{false};
};

}  // namespace qx
