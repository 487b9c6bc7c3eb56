// The workers of a run: each takes units (a district and a sector) from the run's queue, searches
// them in its browser and restarts the browser when it is lost or every second district.
#include <iostream>
#include <thread>

#include "common/console.h"
#include "harvest/google_maps_scraper.h"
#include "run/run_worker.h"
#include "store/mongodb/lease_keeper.h"
#include "store/store.h"

namespace qx {

using namespace run_detail;

void RunController::sector_failed(const Worker& w, const std::string& error_msg, const std::string& error,
                                  const std::string& location, const char* recovery_label) {
    const auto count = ++state_->error_count_district;
    counters_changed();
    log(w, "[ERROR] " + error_msg, LogLevel::Error);
    log(w, std::string("[RECOVERY] Skipping to next sector... (") + recovery_label + std::to_string(count) + ")",
        LogLevel::Warning);
    if (!aborting() && events_.warning) {
        events_.warning(location, error, "Skipping to next sector");
    }
}

bool RunController::restart_browser(Worker& w, const Run& run) {
    std::string first_error;
    try {
        close_engine(*w.slot, *w.scraper);
        if (run.timing.restart_pause.count() > 0) std::this_thread::sleep_for(run.timing.restart_pause);
        setup_engine(*w.slot, *w.scraper);
        log(w, "[OK] VTA başarıyla yeniden başlatıldı", LogLevel::Success);
        return true;
    } catch (const std::exception& e1) {
        first_error = e1.what();
    }
    const auto chrome_errors = ++state_->error_count_chrome;
    counters_changed();
    log(w, "[ERROR] VTA yeniden başlatılamadı: " + first_error, LogLevel::Error);
    log(w, "[RECOVERY] Yeni VTA instance oluşturuluyor... (VTA hata sayısı: " + std::to_string(chrome_errors) + ")",
        LogLevel::Warning);
    try {
        close_engine(*w.slot, *w.scraper);
    } catch (...) {
    }
    try {
        auto fresh = run.factory(run.params.headless);
        install_engine(*w.slot, fresh.get());
        w.scraper = std::move(fresh);
        setup_engine(*w.slot, *w.scraper);
        log(w, "[OK] Yeni VTA instance başarıyla oluşturuldu", LogLevel::Success);
        return true;
    } catch (const std::exception& e2) {
        log(w, std::string("[CRITICAL] Yeni VTA instance oluşturulamadı: ") + e2.what(), LogLevel::Error);
        log(w, "[STOP] VTA oluşturulamadığı için tarama durduruluyor", LogLevel::Error);
        if (!aborting() && events_.warning) {
            events_.warning("VTA yeniden başlatma", first_error, "VTA oluşturulamadı - Tarama durduruldu");
        }
        return false;
    }
}

RunController::SectorSearch RunController::search_sector(Worker& w, Run& run, const RunUnit& unit, UnitList& list) {
    GoogleMapsScraper& scraper = *w.scraper;
    const std::string what = unit.district_row + " - " + unit.sector;
    std::string why;
    pace_search(w, run, scraper);
    try {
        scraper.search_location(unit.province, unit.district, unit.sector);
        const SearchPageCheck page = scraper.check_search_page();
        if (page.kind == SearchPage::SomethingElse) return {SearchOutcome::PageProblem, {}, page.seen, 0, page.problem};
        log(w, "Search completed for " + what, LogLevel::Success);
    } catch (const std::exception& e) {
        const SearchOutcome outcome = session_alive(scraper, &why) ? SearchOutcome::Failed : SearchOutcome::BrowserLost;
        return {outcome, "Search failed for " + what + ": " + e.what(), e.what(), 0};
    }

    log(w, kRule80, LogLevel::Info);
    log(w, "v2.39 PANEL-BASED EXTRACTION BAŞLIYOR!", LogLevel::Success);
    log(w, kRule80, LogLevel::Info);
    const std::optional<BesideLookups> beside = beside_lookups(w, list.progress);
    const HarvestResult harvest = scraper.collect_all_business_data(
        run.params.max_scroll, run.engine_log,
        [this, &w, &run, &unit, &list](BusinessRecord& record) {
            CardFate fate = CardFate::NotStored;
            saved(save_listing(record, unit.sector, &w, &fate));
            list.progress.note(record.maps_url, fate);
            record_totals(run, true);
        },
        [this, &w] { return control_state(w); }, beside ? &*beside : nullptr, &list.progress);
    list.reached += static_cast<std::int64_t>(harvest.records.size());
    // The harvester ends a list at once when its browser dies, or when the pages stop keeping the
    // contract; either way the list is not done.
    if (!session_alive(scraper, &why)) {
        const std::string error = "browser session lost: " + why;
        return {SearchOutcome::BrowserLost, "Phase 1 collection failed for " + what + ": " + error, error, 0};
    }
    if (!harvest.page_problem.empty()) {
        const PageProblem problem = harvest.problem == PageProblem::None ? PageProblem::Unreadable : harvest.problem;
        return {SearchOutcome::PageProblem, {}, harvest.page_problem, 0, problem};
    }
    // Across the search's attempts: the cards that reached the save step, and those the store took.
    const std::int64_t n = list.reached;
    log(w, "\n" + kRule80, LogLevel::Info);
    log(w, "TOPLAMA TAMAMLANDI: " + std::to_string(n) + " firma toplandı!", LogLevel::Success);
    log(w, kRule80 + "\n", LogLevel::Info);
    log(w, "\n[v2.40 INSTANT SAVE] " + std::to_string(list.progress.account().stored) + " firma zaten işlendi ve kaydedildi!",
        LogLevel::Success);
    log(w, "[v2.40] Tüm veriler email sekansı bitiminde ANINDA MongoDB'e yazıldı.", LogLevel::Info);
    return {SearchOutcome::Done, {}, {}, n};
}

void RunController::begin_district(Worker& w, Run& run, const RunUnit& unit) {
    const std::int64_t district_idx = unit.index / run.sector_count + 1;
    w.open_district = district_idx;
    w.last_district = district_idx;
    if (run.params.all_provinces && static_cast<std::size_t>(district_idx - 1) < run.params.locations.size()) {
        log(w, "Parsed: Province=" + unit.province + ", District=" + unit.district, LogLevel::Info);
    }
    const std::string of = std::to_string(district_idx) + "/" + std::to_string(run.district_count);
    log(w, "\n" + kRule50, LogLevel::District);
    log(w, "DISTRICT [" + of + "]: " + unit.district_row, LogLevel::District);
    log(w, kRule50, LogLevel::District);
    if (events_.district) events_.district(unit.district_row, district_idx, run.district_count, unit.province + " / " + unit.district);
}

void RunController::end_district(Worker& w, Run& run) {
    const std::int64_t district_idx = w.open_district.value_or(w.last_district);
    w.open_district.reset();
    const RunProgress progress = run.queue->progress();
    if (events_.progress && progress.total > 0) {
        events_.progress(static_cast<double>(progress.completed + progress.failed) / progress.total * 100.0);
    }
    // Every second district of this worker, not after the last district, nor when no unit is left.
    if (++w.districts_ended % 2 == 0 && district_idx < run.district_count && progress.pending() > 0 && !aborting()) {
        log(w, "\n[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor...", LogLevel::Info);
        if (!restart_browser(w, run)) {
            w.browser_gone = true;
            return;
        }
        w.browser_lost = false;
    }
}

RunController::UnitEnd RunController::run_unit(Worker& w, Run& run, const RunUnit& unit,
                                               std::optional<LeaseKeeper>& lease) {
    RunState& s = *state_;
    const std::int64_t sector_idx = unit.index % run.sector_count + 1;
    const std::string location = unit.province + " / " + unit.district + " - " + unit.sector;
    log(w, "\n--- SECTOR [" + std::to_string(sector_idx) + "/" + std::to_string(run.sector_count) + "]: " + unit.sector +
               " ---",
        LogLevel::Info);
    // A search whose browser died is searched once more from the start in a new browser (what was
    // stored is skipped as a duplicate); a page that is not the map's results is answered without a
    // person, within bounded time, and searched again or given up.
    int browser_losses = 0;
    PageAttempts page_tries;
    UnitList list;
    bool failed_on_page = false;
    std::optional<std::string> failure;
    std::optional<std::int64_t> collected;
    while (s.is_running() && !w.unit_lost) {
        if (w.browser_lost && !aborting()) {
            log(w, "[RECOVERY] VTA oturumu kayboldu, yeniden başlatılıyor...", LogLevel::Warning);
            if (!restart_browser(w, run)) {
                w.browser_gone = true;
                break;
            }
            w.browser_lost = false;
        }
        SectorSearch result;
        try {
            result = search_sector(w, run, unit, list);
        } catch (const std::exception& e) {
            const std::string error_msg =
                "Critical error processing sector " + unit.sector + " for " + unit.district_row + ": " + e.what();
            const auto count = ++s.error_count_district;
            counters_changed();
            log(w, "[CRITICAL ERROR] " + error_msg, LogLevel::Error);
            print_failure(error_msg, e);
            log(w, "[RECOVERY] Skipping to next sector... (Sector error count: " + std::to_string(count) + ")",
                LogLevel::Warning);
            if (!aborting() && events_.warning) events_.warning(location, e.what(), "Skipping to next sector");
            failure = e.what();
            break;
        }
        if (result.outcome == SearchOutcome::Done) {
            collected = result.collected;
            break;
        }
        if (result.outcome == SearchOutcome::PageProblem) {
            if (answer_page_problem(w, run, location, result, page_tries)) continue;
            if (!s.is_running() || w.browser_gone) break;
            const auto count = ++s.error_count_district;
            counters_changed();
            log(w, "[PAGE CHECK] " + location + " is marked failed (a resumed run with retry searches it again): the map showed " +
                       result.cause,
                LogLevel::Error);
            log(w, "[RECOVERY] Skipping to next sector... (Error count: " + std::to_string(count) + ")", LogLevel::Warning);
            failed_on_page = true;
            failure = "the map showed " + result.cause;
            break;
        }
        // A proxy that died under the search makes the browser fail the navigation itself: it is set
        // aside and the search made again on the next one (each proxy once, so this ends).
        if (result.outcome == SearchOutcome::Failed && next_proxy_after_failure(w, run)) {
            if (!s.is_running() || w.browser_gone) break;
            continue;
        }
        if (result.outcome == SearchOutcome::BrowserLost) {
            w.browser_lost = true;
            if (++browser_losses < 2 && !aborting() && s.is_running()) {
                log(w, "[RECOVERY] " + location + " is searched once more after the browser restart", LogLevel::Warning);
                continue;
            }
        }
        sector_failed(w, result.message, result.cause, location, "Error count: ");
        failure = result.cause;
        break;
    }
    // No renewal may cross the unit's last change.
    lease.reset();
    if (!w.unit_lost) close_account(w, run, unit, location, list, failure, collected.has_value());
    // A unit cut short by STOP (or quitting) is not done: a resumed run searches it again.
    // The counters go with the unit's mark.
    record_totals(run, false);
    if (w.unit_lost) {
        // Its lease ran out (this workstation did not reach the server in time): another workstation
        // has it now and searches it again; what was stored here is skipped there as duplicates.
        log(w, "[TEAM] " + location + " was taken over by another workstation; left to it", LogLevel::Warning);
        return w.browser_gone ? UnitEnd::BrowserGone : UnitEnd::Lost;
    }
    if (w.browser_gone || !s.is_running()) {
        run.queue->release(unit, w.name);
        return w.browser_gone ? UnitEnd::BrowserGone : UnitEnd::Released;
    }
    count_page_failure(run, failed_on_page);
    if (failure) {
        run.queue->fail(unit, w.name, *failure);
        return UnitEnd::Failed;
    }
    run.queue->complete(unit, w.name, collected.value_or(0));
    return UnitEnd::Completed;
}

void RunController::close_account(const Worker& w, Run& run, const RunUnit& unit, const std::string& location,
                                  const UnitList& list, std::optional<std::string>& failure, bool read_to_end) {
    const SearchAccount account = list.progress.account();
    log(w, "[ACCOUNT] " + location + ": " + account.text(), account.skipped() > 0 ? LogLevel::Warning : LogLevel::Info);
    {
        std::lock_guard lock(accounts_mutex_);
        run_account_ += account;
    }
    if (read_to_end && !failure && state_->is_running() && account.too_many_skipped()) {
        const auto count = ++state_->error_count_district;
        counters_changed();
        failure = account.skipped_text() + " of " + std::to_string(account.seen()) + " cards";
        log(w, "[ACCOUNT] " + location + " is marked failed (a resumed run with retry searches it again): " + *failure,
            LogLevel::Error);
        log(w, "[RECOVERY] Skipping to next sector... (Error count: " + std::to_string(count) + ")", LogLevel::Warning);
    }
    run.queue->record_account(unit, account.to_json());
}

std::optional<RunUnit> RunController::next_unit(Worker& w, Run& run) {
    if (auto unit = run.queue->claim(w.name)) return unit;
    if (!run.source.shared()) return std::nullopt;
    const RunProgress progress = run.queue->progress();
    if (progress.in_progress == 0 && progress.pending() == 0) return std::nullopt;
    const std::string held = progress.in_progress == 1 ? " search is" : " searches are";
    log(w, "[TEAM] Waiting: " + std::to_string(progress.in_progress) + held +
               " in progress elsewhere (a unit whose workstation stopped comes back to the queue)",
        LogLevel::Info);
    RunState& s = *state_;
    return claim_or_wait(*run.queue, w.name, run.source.wait_poll, [&s] { return !s.is_running(); });
}

void RunController::team_progress(const Worker& w, const Run& run) {
    if (!run.source.shared()) return;
    const RunProgress p = run.queue->progress();
    std::string line = "[TEAM] " + std::to_string(p.completed) + " of " + std::to_string(p.total) + " searches done";
    if (p.failed > 0) line += ", " + std::to_string(p.failed) + " failed";
    log(w, line, LogLevel::Info);
}

void RunController::work_units(Worker& w, Run& run) {
    RunState& s = *state_;
    while (!w.browser_gone) {
        if (!s.is_running()) {
            // As the nested loops always said it: inside a district the sector loop's line and the
            // district's end; then the district loop's line unless the last district was reached.
            // A stop the program made says why instead of blaming the user.
            const std::optional<std::string> reason = end_reason();
            const std::string stopped = reason ? "Scraping ended by the program: " + *reason : "Scraping stopped by user";
            if (w.open_district) {
                log(w, stopped, LogLevel::Warning);
                end_district(w, run);
            }
            if (w.last_district < run.district_count) log(w, stopped, LogLevel::Warning);
            break;
        }
        while (s.is_paused() && s.is_running()) std::this_thread::sleep_for(run.timing.pause_poll);
        if (!s.is_running()) continue;
        const std::optional<RunUnit> unit = next_unit(w, run);
        if (!unit) {
            if (run.source.shared() && !s.is_running()) continue;  // STOP while waiting
            break;
        }
        // On a shared queue the unit stays this worker's only while its lease is renewed: from the
        // claim on, since a browser restart between districts may outlast a lease.
        w.unit_lost = false;
        std::optional<LeaseKeeper> lease;
        if (run.source.shared()) {
            lease.emplace(*run.queue, *unit, w.name, run.source.renew_every, [&w] { w.unit_lost = true; });
        }
        const std::int64_t district_idx = unit->index / run.sector_count + 1;
        if (w.open_district != district_idx) {
            if (w.open_district) end_district(w, run);
            if (w.browser_gone) {
                lease.reset();
                if (!w.unit_lost) run.queue->release(*unit, w.name);
                break;
            }
            begin_district(w, run, *unit);
        }
        const UnitEnd end = run_unit(w, run, *unit, lease);
        if (end != UnitEnd::Released) team_progress(w, run);
        if (end == UnitEnd::BrowserGone) break;
        if (unit->index % run.sector_count + 1 == run.sector_count) end_district(w, run);
    }
}

void RunController::work(Worker& w, Run& run) {
    try {
        w.scraper = run.factory(run.params.headless);
        install_engine(*w.slot, w.scraper.get());
        setup_engine(*w.slot, *w.scraper);
        work_units(w, run);
    } catch (const std::exception& e) {
        log(w, std::string("CRITICAL ERROR: ") + e.what(), LogLevel::Error);
        print_failure("Run failed", e);
        w.critical = e.what();
    } catch (...) {
        log(w, "CRITICAL ERROR: unknown error", LogLevel::Error);
        std::cerr << "[ERROR] Run failed: unknown error" << std::endl;
        w.critical = "unknown error";
    }
}

void RunController::close_worker(Worker& w) {
    if (!w.scraper) return;
    try {
        close_engine(*w.slot, *w.scraper);
        log(w, "VTA kapatıldı", LogLevel::Info);
    } catch (...) {
    }
    install_engine(*w.slot, nullptr);
    std::lock_guard lock(w.slot->mutex);
    w.scraper.reset();
}

}  // namespace qx
