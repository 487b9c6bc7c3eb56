// Pages that are not the map's results, answered without a person and within bounded time: a
// consent page is answered as a privacy-minded person would and the search made again; an
// unusual-traffic page makes the run back off with a fresh browser; a page with neither list nor
// title is searched once more. What still fails is marked failed (a retry may search it again),
// and enough such searches in a row end the run.
#include <thread>

#include "harvest/google_maps_scraper.h"
#include "run/run_worker.h"

namespace qx {

using namespace run_detail;

namespace {

std::string minutes_text(std::chrono::milliseconds wait) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    if (seconds >= 60 && seconds % 60 == 0) {
        const auto minutes = seconds / 60;
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

bool RunController::answer_page_problem(Worker& w, Run& run, const std::string& location, const SectorSearch& found,
                                        PageAttempts& tries) {
    RunState& s = *state_;
    if (run.params.offer_page_pause && !tries.paused) {
        // Someone may be at the visible browser: a while to put the page right, then on by itself.
        tries.paused = true;
        pause_for_page(w, location, found.cause, run.timing);
        return s.is_running();
    }
    switch (found.problem) {
    case PageProblem::Consent:
        if (tries.consent_answers < 2) {
            ++tries.consent_answers;
            std::optional<std::string> pressed;
            try {
                pressed = w.scraper->answer_consent();
            } catch (const std::exception& e) {
                log(w, std::string("[PAGE CHECK] The consent page could not be answered: ") + e.what(), LogLevel::Warning);
            }
            if (pressed) {
                log(w, "[PAGE CHECK] " + location + ": a consent page, answered with \"" + *pressed +
                           "\"; the search is made again",
                    LogLevel::Warning);
                return true;
            }
        }
        break;
    case PageProblem::Challenge:
        if (next_proxy_after_traffic(w, run, location, found.cause)) return s.is_running() && !w.browser_gone;
        if (tries.backoffs < run.timing.challenge_backoff.size()) {
            const auto wait = run.timing.challenge_backoff[tries.backoffs++];
            log(w, "[PAGE CHECK] " + location + ": the map showed " + found.cause + "; backing off for " +
                       minutes_text(wait) + " with a fresh browser (try " + std::to_string(tries.backoffs) + " of " +
                       std::to_string(run.timing.challenge_backoff.size()) + ")",
                LogLevel::Warning);
            if (tries.backoffs == 1 && !aborting() && events_.warning) {
                events_.warning(location, "Unusual-traffic page: " + found.cause, "Backing off with a fresh browser");
            }
            // Once per search met by the map's push-back, not once per try of the same search.
            if (tries.backoffs == 1) step_down_pacing(w, run);
            if (!back_off(w, run, wait)) w.browser_gone = true;
            return s.is_running() && !w.browser_gone;
        }
        break;
    case PageProblem::Unreadable:
    case PageProblem::None:
        if (next_proxy_after_failure(w, run)) return s.is_running() && !w.browser_gone;
        if (!tries.searched_again) {
            tries.searched_again = true;
            log(w, "[PAGE CHECK] " + location + ": the map showed " + found.cause + "; the search is made once more",
                LogLevel::Warning);
            return true;
        }
        break;
    }
    return false;
}

bool RunController::back_off(Worker& w, Run& run, std::chrono::milliseconds wait) {
    RunState& s = *state_;
    try {
        close_engine(*w.slot, *w.scraper);
    } catch (...) {
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    while (s.is_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            run.timing.pause_poll, until - std::chrono::steady_clock::now()));
    }
    if (!s.is_running()) return true;  // the stop ends the run; its browser is closed already
    try {
        setup_engine(*w.slot, *w.scraper);
        return true;
    } catch (const std::exception&) {
        return restart_browser(w, run);
    }
}

void RunController::count_page_failure(Run& run, bool failed_on_page) {
    if (!failed_on_page) {
        page_failures_in_a_row_ = 0;
        return;
    }
    const int in_a_row = ++page_failures_in_a_row_;
    if (in_a_row < run.timing.page_failures_to_end) return;
    end_run(RunEnd::PageProblems,
            "[PAGE CHECK] " + std::to_string(in_a_row) +
                " searches in a row ended on pages that are not the map's results: the run stops; its remaining "
                "searches stay for a resumed run",
            std::to_string(in_a_row) + " searches in a row ended on pages that are not the map's results");
}

void RunController::pause_for_page(const Worker& w, const std::string& location, const std::string& seen,
                                   const RunTiming& timing) {
    RunState& s = *state_;
    log(w, "[PAGE CHECK] " + location + ": the map showed " + seen, LogLevel::Error);
    log(w, "[PAGE CHECK] Run paused: put the page right in the browser window, then RESUME (or STOP); in " +
               minutes_text(timing.page_pause_limit) + " the run goes on by itself",
        LogLevel::Warning);
    s.control.pause(true);
    if (events_.phase_changed) events_.phase_changed();
    if (!aborting() && events_.warning) events_.warning(location, "Unexpected page: " + seen, "Run paused");
    const auto until = std::chrono::steady_clock::now() + timing.page_pause_limit;
    while (s.is_paused() && s.is_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(timing.pause_poll);
    }
    if (s.control.phase() == RunPhase::PausedForPage) {
        s.control.resume();
        if (events_.phase_changed) events_.phase_changed();
        log(w, "[PAGE CHECK] Nobody answered the pause: the run goes on by itself", LogLevel::Warning);
    }
    if (s.is_running()) log(w, "[PAGE CHECK] Resumed: " + location + " is searched again", LogLevel::Info);
}

}  // namespace qx
