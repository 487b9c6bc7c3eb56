#include "run/page_answers.h"

#include <thread>

namespace qx {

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

PageAnswers::PageAnswers(RunContext& run, const std::string& tag, WorkerEngine& engine, WorkerPacing& pacing)
    : run_(run), tag_(tag), engine_(engine), pacing_(pacing) {}

bool PageAnswers::answer(const std::string& location, const PageMet& page) {
    RunState& s = run_.state;
    if (run_.params.offer_page_pause && !tries_.paused) {
        // Someone may be at the visible browser: a while to put the page right, then on by itself.
        tries_.paused = true;
        pause_for_page(location, page.seen);
        return s.is_running();
    }
    switch (page.problem) {
    case PageProblem::Consent:
        if (tries_.consent_answers < 2) {
            ++tries_.consent_answers;
            std::optional<std::string> pressed;
            try {
                pressed = engine_.scraper().answer_consent();
            } catch (const std::exception& e) {
                run_.log(tag_, std::string("[PAGE CHECK] The consent page could not be answered: ") + e.what(),
                         LogLevel::Warning);
            }
            if (pressed) {
                run_.log(tag_, "[PAGE CHECK] " + location + ": a consent page, answered with \"" + *pressed +
                                   "\"; the search is made again",
                         LogLevel::Warning);
                return true;
            }
        }
        break;
    case PageProblem::Challenge:
        if (engine_.next_proxy_after_traffic(location, page.seen)) return s.is_running() && !engine_.gone;
        if (tries_.backoffs < run_.timing.challenge_backoff.size()) return answer_challenge(location, page.seen);
        break;
    case PageProblem::Unreadable:
    case PageProblem::None:
        if (engine_.next_proxy_after_failure()) return s.is_running() && !engine_.gone;
        if (!tries_.searched_again) {
            tries_.searched_again = true;
            run_.log(tag_, "[PAGE CHECK] " + location + ": the map showed " + page.seen + "; the search is made once more",
                     LogLevel::Warning);
            return true;
        }
        break;
    }
    return false;
}

bool PageAnswers::answer_challenge(const std::string& location, const std::string& seen) {
    const auto wait = run_.timing.challenge_backoff[tries_.backoffs++];
    run_.log(tag_, "[PAGE CHECK] " + location + ": the map showed " + seen + "; backing off for " +
                       minutes_text(wait) + " with a fresh browser (try " + std::to_string(tries_.backoffs) + " of " +
                       std::to_string(run_.timing.challenge_backoff.size()) + ")",
             LogLevel::Warning);
    if (tries_.backoffs == 1 && !run_.aborting() && run_.events.warning) {
        run_.events.warning(location, "Unusual-traffic page: " + seen, "Backing off with a fresh browser");
    }
    // Once per search met by the map's push-back, not once per try of the same search.
    if (tries_.backoffs == 1) pacing_.step_down();
    if (!engine_.back_off(wait)) engine_.gone = true;
    return run_.state.is_running() && !engine_.gone;
}

void PageAnswers::pause_for_page(const std::string& location, const std::string& seen) {
    RunState& s = run_.state;
    const auto limit = run_.timing.page_pause_limit;
    run_.log(tag_, "[PAGE CHECK] " + location + ": the map showed " + seen, LogLevel::Error);
    run_.log(tag_, "[PAGE CHECK] Run paused: put the page right in the browser window, then RESUME (or STOP); in " +
                       minutes_text(limit) + " the run goes on by itself",
             LogLevel::Warning);
    s.control.pause(true);
    if (run_.events.phase_changed) run_.events.phase_changed();
    if (!run_.aborting() && run_.events.warning) run_.events.warning(location, "Unexpected page: " + seen, "Run paused");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (s.is_paused() && s.is_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(run_.timing.pause_poll);
    }
    if (s.control.phase() == RunPhase::PausedForPage) {
        s.control.resume();
        if (run_.events.phase_changed) run_.events.phase_changed();
        run_.log(tag_, "[PAGE CHECK] Nobody answered the pause: the run goes on by itself", LogLevel::Warning);
    }
    if (s.is_running()) run_.log(tag_, "[PAGE CHECK] Resumed: " + location + " is searched again", LogLevel::Info);
}

}  // namespace qx
