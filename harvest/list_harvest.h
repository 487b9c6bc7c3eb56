#pragma once
// The list harvester: after a map search, phase 1 scrolls the result list and gathers every card's
// link and name; phase 2 opens each card, reads its detail panel, looks for an e-mail address on
// its website and hands the finished record to the save callback at once.
#include <functional>
#include <string>

#include "harvest/harvest_types.h"
#include "harvest/list_progress.h"
#include "harvest/webdriver.h"
#include "store/business_record.h"

namespace qx {

// What the list harvester needs of its engine, handed over explicitly.
struct ListHarvestEngine {
    webdriver::Session* browser = nullptr;  // the open session; none ends the call as a fatal failure
    ScraperTiming timing;
    std::string il;    // the search's province and district, written into every record
    std::string ilce;
    // The website e-mail discovery; empty when nothing suitable.
    std::function<WebsiteFinds(const std::string& url)> find_email;
    // The page check a search start uses, asked whenever the list is lost, a card cannot be found
    // or clicked, or a panel does not come; empty: nothing is asked.
    std::function<SearchPageCheck()> check_page;
};

// With `progress` (a search read again after a page problem), cards it holds as handled are passed
// over, and every card skipped here is noted in it; the save callback and `beside->admit` note the
// fate of the cards they are handed.
HarvestResult collect_all_business_data_v240(const ListHarvestEngine& engine, int max_scroll = 10,
                                             const LogCallback& log_callback = {},
                                             const SaveCallback& save_callback = {},
                                             const ControlCallback& control_callback = {},
                                             const BesideLookups* beside = nullptr,
                                             ListProgress* progress = nullptr);

// The e-mail address made up when a website gives none: "info@" and the website's host, without
// its port, lower-cased.
std::string generated_email(const std::string& web_sitesi);

}  // namespace qx
