#pragma once
// What the browser leaves out of the map page. The lean diet (the default) fetches no images: the
// map's raster tiles and photos are most of what a browser spends per listing, and leaving them out
// changes neither what the map serves nor what the readers see. Nor does the browser preload the web
// pages of its address bar's drop-down (a renderer and 0.8 s of processor time at every browser
// start; a headless browser never shows them). (A bounded disk cache was measured too and saved
// nothing, so it is not part of it.) A smaller window may switch the map to another
// layout, so it comes only from the page contract (`lean_window_size`, empty and so off in the
// shipped contract) once it is known to read right. The full page (the switches as specified) is
// one switch away: `performance.lean_browser` off, or quarrix-run --full-page.
#include <string>
#include <vector>

namespace qx {

struct BrowserDiet {
    bool lean = false;        // images off
    std::string window_size;  // "W,H" for a headless browser; empty: the specified 1920,1080

    // The specified browser.
    static BrowserDiet full_page() { return {}; }
    // The lean diet with the contract's window size.
    static BrowserDiet lean_page();
    // The lean diet unless the settings turn it off.
    static BrowserDiet from_settings();

    // The switches the diet adds to the browser's.
    std::vector<std::string> arguments() const;
    // The browser features it turns off; they join the one --disable-features list.
    std::vector<std::string> disabled_features() const;
};

}  // namespace qx
