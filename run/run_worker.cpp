/*
 * Runs one worker's share of a run: it claims units from the queue, opens and closes districts
 * around them, and searches each one in its own browser, retrying when the browser dies, a proxy
 * fails or a page needs answering. Each listing is stored as the harvester reads it. Each unit
 * ends as completed, failed, released, lost or browser-gone. On a shared queue a LeaseKeeper
 * renews the claim from another thread and sets unit_lost_ when it fails. Everything reads the
 * run's phase through RunState, and control_state() passes it to the harvester so a stop or a lost
 * unit ends a list early.
 */
#include "run/run_worker.h"

#include <iostream>
#include <thread>

#include "run/listing_saver.h"
#include "store/lease_keeper.h"

namespace qx {

using namespace run_detail;

// Members are built in declaration order, so engine_ and pacing_ exist before pages_ takes them;
// engine_log_ forwards the harvester's lines under this worker's tag.
RunWorker::RunWorker(RunContext& run, std::string name, std::string tag)
    : run_(run),
      name_(std::move(name)),
      tag_(std::move(tag)),
      engine_(run_, tag_),
      pacing_(run_, tag_),
      pages_(run_, tag_, engine_, pacing_),
      engine_log_([&run = run_, &tag = tag_](const std::string& message, LogLevel level) { run.log(tag, message, level); }) {}

// Any exception from starting the browser or from the units is caught here and kept in critical_,
// so the worker's thread never ends by throwing.
void RunWorker::work() {
    try {
        engine_.start();
        work_units();
    } catch (const std::exception& e) {
        log(std::string("CRITICAL ERROR: ") + e.what(), LogLevel::Error);
        print_failure("Run failed", e);
        critical_ = e.what();
    } catch (...) {
        log("CRITICAL ERROR: unknown error", LogLevel::Error);
        std::cerr << "[ERROR] Run failed: unknown error" << std::endl;
        critical_ = "unknown error";
    }
}

void RunWorker::work_units() {
    RunState& s = run_.state;
    while (!engine_.gone) {
        if (!s.is_running()) {
            // As the nested loops always said it: inside a district the sector loop's line and the
            // district's end; then the district loop's line unless the last district was reached.
            // A stop the program made says why instead of blaming the user.
            const std::optional<std::string> reason = run_.end_reason();
            const std::string stopped = reason ? "Scraping ended by the program: " + *reason : "Scraping stopped by user";
            if (open_district_) {
                log(stopped, LogLevel::Warning);
                end_district();
            }
            // A stop before the run's final district also logs the line the district loop used to
            // give.
            if (last_district_ < run_.district_count) log(stopped, LogLevel::Warning);
            break;
        }
        while (s.is_paused() && s.is_running()) std::this_thread::sleep_for(run_.timing.pause_poll);
        if (!s.is_running()) continue;
        const std::optional<RunUnit> unit = next_unit();
        if (!unit) {
            // On a shared queue, claim_or_wait gives nothing when a stop ends the wait; the loop
            // goes round so the stop line is logged. Any other empty claim means the work is
            // exhausted.
            if (run_.source.shared() && !s.is_running()) continue;  // STOP while waiting
            break;
        }
        // On a shared queue the unit stays this worker's only while its lease is renewed: from the
        // claim on, since a browser restart between districts may outlast a lease.
        unit_lost_ = false;
        std::optional<LeaseKeeper> lease;
        if (run_.source.shared()) {
            // The callback runs on the keeper's thread; it only sets the atomic flag that the
            // search loop and control_state() read.
            lease.emplace(run_.queue, *unit, name_, run_.source.renew_every, [this] { unit_lost_ = true; });
        }
        // Districts count from 1: with 3 sectors, unit 5 is in district 5/3+1 = 2.
        const std::int64_t district_idx = unit->index / run_.sector_count + 1;
        if (open_district_ != district_idx) {
            // Closing the previous district may restart the browser; if that restart fails, the
            // freshly claimed unit is handed back unless another workstation already holds it.
            if (open_district_) end_district();
            if (engine_.gone) {
                lease.reset();
                if (!unit_lost_) run_.queue.release(*unit, name_);
                break;
            }
            begin_district(*unit);
        }
        const UnitEnd end = run_unit(*unit, lease);
        if (end != UnitEnd::Released) team_progress();
        if (end == UnitEnd::BrowserGone) break;
        if (unit->index % run_.sector_count + 1 == run_.sector_count) end_district();
    }
}

// Without a shared queue an empty claim ends the work. On a shared one it ends only when nothing
// is pending or held elsewhere; otherwise it waits until a unit comes back or the run stops.
std::optional<RunUnit> RunWorker::next_unit() {
    if (auto unit = run_.queue.claim(name_)) return unit;
    if (!run_.source.shared()) return std::nullopt;
    const RunProgress progress = run_.queue.progress();
    if (progress.in_progress == 0 && progress.pending() == 0) return std::nullopt;
    const std::string held = progress.in_progress == 1 ? " search is" : " searches are";
    log("[TEAM] Waiting: " + std::to_string(progress.in_progress) + held +
            " in progress elsewhere (a unit whose workstation stopped comes back to the queue)",
        LogLevel::Info);
    RunState& s = run_.state;
    return claim_or_wait(run_.queue, name_, run_.source.wait_poll, [&s] { return !s.is_running(); });
}

RunWorker::UnitEnd RunWorker::run_unit(const RunUnit& unit, std::optional<LeaseKeeper>& lease) {
    RunState& s = run_.state;
    const std::int64_t sector_idx = unit.index % run_.sector_count + 1;
    const std::string location = unit.province + " / " + unit.district + " - " + unit.sector;
    log("\n--- SECTOR [" + std::to_string(sector_idx) + "/" + std::to_string(run_.sector_count) + "]: " + unit.sector +
            " ---",
        LogLevel::Info);
    // A search whose browser died is searched once more from the start in a new browser (what was
    // stored is skipped as a duplicate); a page that is not the map's results is answered without a
    // person, within bounded time, and searched again or given up.
    int browser_losses = 0;
    // Each pass of this loop is one attempt at the same search; `list` lasts across attempts, so
    // cards stored by an earlier attempt are passed over.
    pages_.begin_search();
    UnitList list;
    bool failed_on_page = false;
    std::optional<std::string> failure;
    std::optional<std::int64_t> collected;
    while (s.is_running() && !unit_lost_) {
        // A browser marked lost by the previous attempt is restarted before the next one; if no
        // restart can be made, the worker's browser is gone.
        if (engine_.lost && !run_.aborting()) {
            log("[RECOVERY] VTA oturumu kayboldu, yeniden başlatılıyor...", LogLevel::Warning);
            if (!restart_browser()) break;
        }
        SectorSearch result;
        try {
            result = search_sector(unit, list);
        } catch (const std::exception& e) {
            const std::string error_msg =
                "Critical error processing sector " + unit.sector + " for " + unit.district_row + ": " + e.what();
            const auto count = ++s.error_count_district;
            run_.counters_changed();
            log("[CRITICAL ERROR] " + error_msg, LogLevel::Error);
            print_failure(error_msg, e);
            log("[RECOVERY] Skipping to next sector... (Sector error count: " + std::to_string(count) + ")",
                LogLevel::Warning);
            if (!run_.aborting() && run_.events.warning) run_.events.warning(location, e.what(), "Skipping to next sector");
            failure = e.what();
            break;
        }
        if (result.outcome == SearchOutcome::Done) {
            collected = result.collected;
            break;
        }
        if (result.outcome == SearchOutcome::PageProblem) {
            // A page answered by pages_ (paused for the operator, or browser replaced) is searched
            // again.
            if (pages_.answer(location, {result.cause, result.problem})) continue;
            if (!s.is_running() || engine_.gone) break;
            const auto count = ++s.error_count_district;
            run_.counters_changed();
            log("[PAGE CHECK] " + location + " is marked failed (a resumed run with retry searches it again): the map showed " +
                    result.cause,
                LogLevel::Error);
            log("[RECOVERY] Skipping to next sector... (Error count: " + std::to_string(count) + ")", LogLevel::Warning);
            failed_on_page = true;
            failure = "the map showed " + result.cause;
            break;
        }
        // A proxy that died under the search makes the browser fail the navigation itself: it is set
        // aside and the search made again on the next one (each proxy once, so this ends).
        if (result.outcome == SearchOutcome::Failed && engine_.next_proxy_after_failure()) {
            // The proxy rotation moves on only to proxies not yet tried, so this retry stops once
            // they are used up.
            if (!s.is_running() || engine_.gone) break;
            continue;
        }
        if (result.outcome == SearchOutcome::BrowserLost) {
            engine_.lost = true;
            // The first browser loss is retried once in a new browser; a second loss, an abort or
            // a stop falls through to the sector's failure.
            if (++browser_losses < 2 && !run_.aborting() && s.is_running()) {
                log("[RECOVERY] " + location + " is searched once more after the browser restart", LogLevel::Warning);
                continue;
            }
        }
        sector_failed(result.message, result.cause, location, "Error count: ");
        failure = result.cause;
        break;
    }
    // No renewal may cross the unit's last change.
    lease.reset();
    // A lost unit is not accounted here: the workstation that took it over records its account.
    if (!unit_lost_) close_account(unit, location, list, failure, collected.has_value());
    // A unit cut short by STOP (or quitting) is not done: a resumed run searches it again.
    // The counters go with the unit's mark.
    run_.record_totals(false);
    if (unit_lost_) {
        // Its lease ran out (this workstation did not reach the server in time): another workstation
        // has it now and searches it again; what was stored here is skipped there as duplicates.
        log("[TEAM] " + location + " was taken over by another workstation; left to it", LogLevel::Warning);
        return engine_.gone ? UnitEnd::BrowserGone : UnitEnd::Lost;
    }
    // A stop or a dead browser leaves the unit neither failed nor done; it is released so a
    // resumed run or another worker takes it again.
    if (engine_.gone || !s.is_running()) {
        run_.queue.release(unit, name_);
        return engine_.gone ? UnitEnd::BrowserGone : UnitEnd::Released;
    }
    // Only units that reached a verdict count toward the run's streak of page failures.
    run_.count_page_failure(failed_on_page);
    if (failure) {
        run_.queue.fail(unit, name_, *failure);
        return UnitEnd::Failed;
    }
    run_.queue.complete(unit, name_, collected.value_or(0));
    return UnitEnd::Completed;
}

RunWorker::SectorSearch RunWorker::search_sector(const RunUnit& unit, UnitList& list) {
    GoogleMapsScraper& scraper = engine_.scraper();
    const std::string what = unit.district_row + " - " + unit.sector;
    std::string why;
    // Pacing waits before the search starts, so every attempt, retries included, is spaced out.
    pacing_.pace(scraper);
    try {
        scraper.search_location(unit.province, unit.district, unit.sector);
        const SearchPageCheck page = scraper.check_search_page();
        if (page.kind == SearchPage::SomethingElse) return {SearchOutcome::PageProblem, {}, page.seen, 0, page.problem};
        log("Search completed for " + what, LogLevel::Success);
    } catch (const std::exception& e) {
        // After a thrown search, a browser that still answers makes it a plain failure (open to a
        // proxy switch); otherwise a browser loss.
        const SearchOutcome outcome = engine_.alive(why) ? SearchOutcome::Failed : SearchOutcome::BrowserLost;
        return {outcome, "Search failed for " + what + ": " + e.what(), e.what(), 0};
    }

    log(kRule80, LogLevel::Info);
    log("v2.39 PANEL-BASED EXTRACTION BAŞLIYOR!", LogLevel::Success);
    log(kRule80, LogLevel::Info);
    const std::optional<BesideLookups> beside = pacing_.beside_lookups(list.progress);
    // Listings are stored one by one as read, and the harvester polls control_state(), so a stop
    // or a lost lease ends the list early.
    const HarvestResult harvest = scraper.collect_all_business_data(
        run_.params.max_scroll, engine_log_,
        [this, &unit, &list](BusinessRecord& record) { store_listing(record, unit.sector, list.progress); },
        [this] { return control_state(); }, beside ? &*beside : nullptr, &list.progress);
    // `reached` adds every attempt's records, so a search retried after a browser loss reports the
    // total across attempts.
    list.reached += static_cast<std::int64_t>(harvest.records.size());
    // The harvester ends a list at once when its browser dies, or when the pages stop keeping the
    // contract; either way the list is not done.
    if (!engine_.alive(why)) {
        const std::string error = "browser session lost: " + why;
        return {SearchOutcome::BrowserLost, "Phase 1 collection failed for " + what + ": " + error, error, 0};
    }
    if (!harvest.page_problem.empty()) {
        // A page problem with text but no kind is treated as Unreadable, so pages_ still has a
        // kind to answer.
        const PageProblem problem = harvest.problem == PageProblem::None ? PageProblem::Unreadable : harvest.problem;
        return {SearchOutcome::PageProblem, {}, harvest.page_problem, 0, problem};
    }
    // Across the search's attempts: the cards that reached the save step, and those the store took.
    const std::int64_t n = list.reached;
    log("\n" + kRule80, LogLevel::Info);
    log("TOPLAMA TAMAMLANDI: " + std::to_string(n) + " firma toplandı!", LogLevel::Success);
    log(kRule80 + "\n", LogLevel::Info);
    log("\n[v2.40 INSTANT SAVE] " + std::to_string(list.progress.account().stored) + " firma zaten işlendi ve kaydedildi!",
        LogLevel::Success);
    log("[v2.40] Tüm veriler email sekansı bitiminde ANINDA MongoDB'e yazıldı.", LogLevel::Info);
    return {SearchOutcome::Done, {}, {}, n};
}

void RunWorker::store_listing(BusinessRecord& record, const std::string& sector, ListProgress& progress) {
    CardFate fate = CardFate::NotStored;
    // `fate` is set by the saver, and progress notes it under the card's URL; a retry of the
    // search skips that card.
    const std::optional<SaveResult> result = run_.saver.save(
        record, sector, [this](const std::string& message, LogLevel level) { log(message, level); }, &fate);
    run_.counters_changed();
    run_.saved(result);
    progress.note(record.maps_url, fate);
    run_.record_totals(true);
}

void RunWorker::begin_district(const RunUnit& unit) {
    const std::int64_t district_idx = unit.index / run_.sector_count + 1;
    open_district_ = district_idx;
    last_district_ = district_idx;
    // The "Parsed" line appears only for ALL PROVINCES rows that have a location entry.
    if (run_.params.all_provinces && static_cast<std::size_t>(district_idx - 1) < run_.params.locations.size()) {
        log("Parsed: Province=" + unit.province + ", District=" + unit.district, LogLevel::Info);
    }
    const std::string of = std::to_string(district_idx) + "/" + std::to_string(run_.district_count);
    log("\n" + kRule50, LogLevel::District);
    log("DISTRICT [" + of + "]: " + unit.district_row, LogLevel::District);
    log(kRule50, LogLevel::District);
    if (run_.events.district) {
        run_.events.district(unit.district_row, district_idx, run_.district_count, unit.province + " / " + unit.district);
    }
}

void RunWorker::end_district() {
    const std::int64_t district_idx = open_district_.value_or(last_district_);
    open_district_.reset();
    const RunProgress progress = run_.queue.progress();
    if (run_.events.progress && progress.total > 0) {
        // Progress counts both done and failed units of the whole queue: 3 completed and 1 failed
        // of 8 gives 50.
        run_.events.progress(static_cast<double>(progress.completed + progress.failed) / progress.total * 100.0);
    }
    // Every second district of this worker, not after the last district, nor when no unit is left.
    if (++districts_ended_ % 2 == 0 && district_idx < run_.district_count && progress.pending() > 0 &&
        !run_.aborting()) {
        log("\n[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor...", LogLevel::Info);
        restart_browser();
    }
}

bool RunWorker::restart_browser() {
    if (!engine_.restart()) {
        engine_.gone = true;
        return false;
    }
    engine_.lost = false;
    return true;
}

void RunWorker::team_progress() const {
    if (!run_.source.shared()) return;
    const RunProgress p = run_.queue.progress();
    std::string line = "[TEAM] " + std::to_string(p.completed) + " of " + std::to_string(p.total) + " searches done";
    if (p.failed > 0) line += ", " + std::to_string(p.failed) + " failed";
    log(line, LogLevel::Info);
}

void RunWorker::close_account(const RunUnit& unit, const std::string& location, const UnitList& list,
                              std::optional<std::string>& failure, bool read_to_end) {
    const SearchAccount account = list.progress.account();
    log("[ACCOUNT] " + location + ": " + account.text(), account.skipped() > 0 ? LogLevel::Warning : LogLevel::Info);
    run_.add_account(account);
    // Only a search read to its end, not yet failed and not stopped, can be failed for skipped
    // cards; the failure then reaches queue.fail in run_unit.
    if (read_to_end && !failure && run_.state.is_running() && account.too_many_skipped()) {
        const auto count = ++run_.state.error_count_district;
        run_.counters_changed();
        failure = account.skipped_text() + " of " + std::to_string(account.seen()) + " cards";
        log("[ACCOUNT] " + location + " is marked failed (a resumed run with retry searches it again): " + *failure,
            LogLevel::Error);
        log("[RECOVERY] Skipping to next sector... (Error count: " + std::to_string(count) + ")", LogLevel::Warning);
    }
    // The account is recorded whether or not the search failed.
    run_.queue.record_account(unit, account.to_json());
}

void RunWorker::sector_failed(const std::string& error_msg, const std::string& error, const std::string& location,
                              const char* recovery_label) {
    const auto count = ++run_.state.error_count_district;
    run_.counters_changed();
    log("[ERROR] " + error_msg, LogLevel::Error);
    log(std::string("[RECOVERY] Skipping to next sector... (") + recovery_label + std::to_string(count) + ")",
        LogLevel::Warning);
    // The warning notification is left out while the run is aborting, though the log lines and the
    // error count still happen.
    if (!run_.aborting() && run_.events.warning) run_.events.warning(location, error, "Skipping to next sector");
}

ControlState RunWorker::control_state() const {
    ControlState control = run_.state.get_control_state();
    // A lost lease stops the harvest even while the run goes on, so this worker leaves the search
    // to the workstation that now holds the unit.
    if (unit_lost_) {
        control.should_stop = true;
        control.stop_reason = "The search was taken over by another workstation";
    } else if (control.should_stop) {
        if (const auto reason = run_.end_reason()) control.stop_reason = "The program ends the run: " + *reason;
    }
    return control;
}

}  // namespace qx
