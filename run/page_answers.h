#pragma once
// Pages that are not the map's results, answered without a person and within bounded time: a
// consent page is answered as a privacy-minded person would and the search made again; an
// unusual-traffic page makes the run back off with a fresh browser; a page with neither list nor
// title is searched once more. What still fails is marked failed (a retry may search it again),
// and enough such searches in a row end the run (RunContext::count_page_failure).
#include <cstddef>
#include <string>

#include "harvest/harvest_types.h"
#include "run/run_context.h"
#include "run/worker_engine.h"
#include "run/worker_pacing.h"

namespace qx {

// The page a search met instead of the map's results.
struct PageMet {
    std::string seen;  // what the page showed
    PageProblem problem = PageProblem::None;
};

class PageAnswers {
public:
    PageAnswers(RunContext& run, const std::string& tag, WorkerEngine& engine, WorkerPacing& pacing);

    // A new search: nothing tried yet.
    void begin_search() { tries_ = {}; }
    // Answers the page within bounded time; true when the search is to be made again, false when
    // it is given up (marked failed).
    bool answer(const std::string& location, const PageMet& page);

private:
    // The map showed something other than its results: say what, pause the run, tell the operator,
    // and wait for RESUME or STOP.
    void pause_for_page(const std::string& location, const std::string& seen);
    bool answer_challenge(const std::string& location, const std::string& seen);

    // What one search has tried.
    struct Tries {
        int consent_answers = 0;
        std::size_t backoffs = 0;
        bool searched_again = false;
        bool paused = false;
    };

    RunContext& run_;
    const std::string& tag_;
    WorkerEngine& engine_;
    WorkerPacing& pacing_;
    Tries tries_;
};

}  // namespace qx
