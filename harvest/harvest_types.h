#pragma once
// What the list harvester and its callers (run controller, console harvest) exchange.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log_level.h"
#include "store/business_record.h"

namespace qx {

// Raised by the console harvest's waits once its interrupt flag (Ctrl+C) is seen. Deliberately not
// a std::exception, so that the "catch every failure and go on" guards let it through.
struct HarvestInterrupted {};

// Sleeps in 50 ms steps; throws HarvestInterrupted as soon as `interrupt` (when given) is set.
inline void sleep_watching(std::chrono::milliseconds duration, const std::atomic<bool>* interrupt) {
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (interrupt && interrupt->load()) throw HarvestInterrupted{};
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

// The map's page no longer keeps the contract the engine reads: a consent or captcha page instead of
// results, or a layout whose lists and panels the contract's selectors no longer find.
class PageContractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a search met when it is not the map's results (a page check's SomethingElse), as the run
// answers it.
enum class PageProblem {
    None,
    Consent,     // a cookie consent page: answered, then the search is repeated
    Challenge,   // an unusual-traffic (captcha) page: the run backs off with a fresh browser
    Unreadable,  // neither result list nor listing title (or panels that never render)
};

// What a search opened, as the page check tells it.
enum class SearchPage {
    Results,      // a result list with cards
    SinglePlace,  // one place's page (a single hit)
    NoResults,    // the map found nothing
    SomethingElse // a consent or captcha page, or a page the contract's selectors no longer find
};
struct SearchPageCheck {
    SearchPage kind = SearchPage::Results;
    std::string seen;  // for SomethingElse: what the page is, naming the contract entry that failed
    PageProblem problem = PageProblem::None;
};
// Built anew at every call of the control callback; a flag left out counts as false.
struct ControlState {
    ControlState() = default;
    ControlState(bool stop, bool pause, std::string reason = {})
        : should_stop(stop), should_pause(pause), stop_reason(std::move(reason)) {}

    bool should_stop = false;   // no run active, or a stop was requested
    bool should_pause = false;  // the run is paused
    // Why the program stops the run, in its own words; empty for a person's stop.
    std::string stop_reason;
};

// Called once per finished listing. It may change the record (the store writes the digits-only
// phone numbers, the dates and the ids into it); the changed record is what the result holds.
// A failure is reported by throwing.
using SaveCallback = std::function<void(BusinessRecord& record)>;
using ControlCallback = std::function<ControlState()>;

// What one list harvest did: every record that reached the save step, in card order (on a stop or a
// fatal failure, those finished until then), and, when the list ended because the map's pages no
// longer keep the page contract, what broke it.
struct HarvestResult {
    std::vector<BusinessRecord> records;
    std::string page_problem;  // empty while the pages keep the contract
    // What the page check made of the page that ended the list (Unreadable for a broken layout or
    // a lost list); None while page_problem is empty.
    PageProblem problem = PageProblem::None;
};

// What the e-mail search found on a business's website: the address ("" for none) and the
// business's own social profiles on the pages it fetched (at most one per platform).
struct WebsiteFinds {
    std::string email;
    std::vector<std::string> social_links;
};

// E-mail lookups beside the browser: the harvester hands each admitted listing's lookup and save to
// `submit` and goes on to the next card. Without them, lookups run one after another on its thread.
struct BesideLookups {
    // Runs `job` on another thread; may block while as many lookups as allowed are in flight.
    std::function<void(std::function<void()> job)> submit;
    // Returns once every submitted job has ended.
    std::function<void()> wait;
    // Before the lookup: false when the listing will not be stored (it logged why); then neither a
    // lookup nor the save callback is made for it.
    std::function<bool(BusinessRecord& record)> admit;
    // One lookup on an HTTP session of its own (safe on any thread); empty when nothing suitable.
    std::function<WebsiteFinds(const std::string& url)> find_email;
};

// The engine's waits. The defaults are the product's; tests shorten them.
struct ScraperTiming {
    // Map search.
    std::chrono::milliseconds feed_wait{15000};           // for div[role="feed"] after the search
    std::chrono::milliseconds feed_missing_sleep{3000};   // after that wait ran out
    std::chrono::milliseconds page_load_sleep{0};         // after the result list came (a speed mode's pause)
    // List harvesting.
    std::chrono::milliseconds list_wait{10000};           // phase 1: for the result list
    std::chrono::milliseconds scroll_sleep{500};          // after each scroll
    // After scroll_sleep: how long the list may take to grow or show its end text (polled).
    std::chrono::milliseconds scroll_signal_wait{0};
    std::chrono::milliseconds pause_poll{500};            // while paused
    std::chrono::milliseconds before_click{200};          // card in view -> click
    std::chrono::milliseconds after_click{2000};          // click -> read the panel
    std::chrono::milliseconds panel_grace{1000};          // further wait for the panel to show the card
    std::chrono::milliseconds reload_sleep{2000};         // after reloading a page that lost its list
    // Console reader.
    std::chrono::milliseconds title_wait{10000};          // for the listing title after a click
    std::chrono::milliseconds title_missing_sleep{3000};  // after that wait ran out
    std::chrono::milliseconds reader_click_pause{0};      // click -> title wait (a speed mode's pause)
    // Polling step of every explicit wait.
    std::chrono::milliseconds poll_interval{100};

    // The waits of runs against the local fixture map site (quarrix-run --test-waits, the tests): a
    // page on this machine answers in milliseconds, so the product's waits would only make them slow.
    // The listing waits (panel, title) stay the product's: the fixture's late panels need them.
    static ScraperTiming quick() {
        using std::chrono::milliseconds;
        ScraperTiming t;
        t.feed_wait = milliseconds(3000);
        t.feed_missing_sleep = milliseconds(100);
        t.list_wait = milliseconds(3000);
        t.scroll_sleep = milliseconds(120);
        t.pause_poll = milliseconds(50);
        t.before_click = milliseconds(0);
        t.after_click = milliseconds(40);
        t.reload_sleep = milliseconds(300);
        t.poll_interval = milliseconds(25);
        return t;
    }
};

}  // namespace qx
