#pragma once
// A worker's browser: its engine (ChromeDriver and Chromium) started, restarted after a loss or
// on schedule, sent on to the next proxy, and closed. Another thread may end the engine's
// processes through its slot (quitting): an engine's processes are started and reaped only while
// the slot's lock is held, so the guard process that thread signals is always still ours.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "harvest/google_maps_scraper.h"
#include "run/run_context.h"

namespace qx {

struct EngineSlot {
    std::timed_mutex mutex;
    GoogleMapsScraper* engine = nullptr;
    // Ends the slot's engine's ChromeDriver, browser and everything they started (another thread);
    // the worker's next WebDriver call then fails at once instead of waiting on a page.
    void kill_processes();
};

class WorkerEngine {
public:
    WorkerEngine(RunContext& run, const std::string& tag);

    // Makes the engine and starts its browser; throws when it cannot.
    void start();
    // Closes the browser, pauses, starts it again; on failure a new engine. False when that fails
    // too (the worker's browser is gone).
    bool restart();
    // Closes the browser, waits `wait` (a STOP ends the wait) and starts a fresh one.
    bool back_off(std::chrono::milliseconds wait);
    // The worker is done: its browser closed, its engine dropped.
    void close();
    // Whether the browser session still answers; why not in `why`.
    bool alive(std::string& why);

    // An unusual-traffic page met through a proxy: the browser starts again on the next proxy at
    // once. False (nothing done) without proxies, or when every proxy met such a page lately.
    bool next_proxy_after_traffic(const std::string& location, const std::string& seen);
    // A page that is not the map's: when the browser's proxy no longer carries a connection to the
    // map, it is set aside and the browser starts again on the next one. False when not so.
    bool next_proxy_after_failure();

    GoogleMapsScraper& scraper() { return *scraper_; }
    bool has_scraper() const { return scraper_ != nullptr; }
    std::shared_ptr<EngineSlot> slot() const { return slot_; }

    // Set when a search found the browser session gone: the next search starts a fresh browser
    // instead of failing on the dead one until the next scheduled restart.
    bool lost = false;
    // The browser could not be made again: the worker ends.
    bool gone = false;

private:
    void install(GoogleMapsScraper* engine);
    void setup();
    void close_engine();

    RunContext& run_;
    const std::string& tag_;
    std::shared_ptr<EngineSlot> slot_ = std::make_shared<EngineSlot>();
    std::unique_ptr<GoogleMapsScraper> scraper_;
};

}  // namespace qx
