#include "harvest/list_harvest.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/console.h"
#include "harvest/listing_readers.h"
#include "contract/map_contract.h"
#include "harvest/panel_binding.h"
#include "settings/settings_manager.h"

namespace qx {
namespace {

namespace wd = webdriver;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// Reads every card's link and name, then scrolls the list to its end: one round trip for what
// would be two attribute reads per card and a scroll. Links are the absolute addresses.
const char* const GATHER_AND_SCROLL = R"JS(
const feed = arguments[0];
const cards = Array.from(document.querySelectorAll($CARD$), a => {
  const raw = a.getAttribute('href');
  return [raw ? a.href : '', a.getAttribute('aria-label')];
});
feed.scrollTo(0, feed.scrollHeight);
return cards;
)JS";

const char* const READ_HEIGHT = "return arguments[0].scrollHeight";

// The list height after the scroll and whether the end-of-list text is on the page.
const char* const HEIGHT_AND_END = R"JS(
const end = document.evaluate(arguments[1], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
return [arguments[0].scrollHeight, end !== null];
)JS";

const char* const GATHER_ONLY = R"JS(
return Array.from(document.querySelectorAll($CARD$), a => {
  const raw = a.getAttribute('href');
  return [raw ? a.href : '', a.getAttribute('aria-label')];
});
)JS";

// Whether the list is on the page, the first card whose link is arguments[0] (brought to the middle
// of the view when it is to be clicked), where a mouse click on it lands (the centre of its part
// inside the view, and whether the card or something in it is what the page has there; nothing
// when it has no visible box), and the panel heading as it is before the click.
const char* const FIND_CARD = R"JS(
const url = arguments[0], needFeed = arguments[1];
const feed = document.querySelector($FEED$);
let card = null, point = null;
for (const a of document.querySelectorAll($CARD$)) {
  const raw = a.getAttribute('href');
  if (raw && a.href === url) { card = a; break; }
}
if (card && (feed || !needFeed)) {
  card.scrollIntoView({block: 'center'});
  const r = card.getBoundingClientRect();
  const left = Math.max(r.left, 0), top = Math.max(r.top, 0);
  const right = Math.min(r.right, window.innerWidth), bottom = Math.min(r.bottom, window.innerHeight);
  if (right - left >= 1 && bottom - top >= 1) {
    const x = Math.floor((left + right) / 2), y = Math.floor((top + bottom) / 2);
    const hit = document.elementFromPoint(x, y);
    point = {x: x, y: y, hit: hit !== null && (hit === card || card.contains(hit))};
  }
}
const h = document.querySelector($TITLE$);
return {feed: feed !== null, card: card, point: point, heading: h, heading_text: h ? h.innerText : null};
)JS";

const char* const SCRIPT_CLICK = "arguments[0].click();";

// Cards in a row before the layout counts as changed: panels that show none of the contract's
// fields, or (more, since a slow page looks the same for a while) no title at all.
constexpr int kBlankPanelsInARow = 3;
constexpr int kUntitledPanelsInARow = 5;

struct Card {
    std::string url;
    std::string name;
    bool has_label = false;
};

class Harvest {
public:
    Harvest(const ListHarvestEngine& engine, int max_scroll, const LogCallback& log, const SaveCallback& save,
            const ControlCallback& control, const BesideLookups* beside, ListProgress* progress)
        : engine_(engine),
          beside_(beside && beside->submit && beside->wait && beside->find_email ? beside : nullptr),
          timing_(engine.timing),
          max_scroll_(max_scroll),
          log_(log),
          save_(save),
          control_(control),
          contract_(map_contract()),
          gather_and_scroll_(contract_script(GATHER_AND_SCROLL, contract_)),
          gather_only_(contract_script(GATHER_ONLY, contract_)),
          find_card_(contract_script(FIND_CARD, contract_)),
          end_of_list_(contract_.end_of_list_xpath()),
          progress_(progress),
          unreadable_panels_(progress ? progress->unreadable_panels() : 0) {}

    HarvestResult run();
    ~Harvest() { drain(); }
    Harvest(const Harvest&) = delete;
    Harvest& operator=(const Harvest&) = delete;

private:
    void log(const std::string& message, LogLevel level = LogLevel::Info) {
        if (log_) {
            log_(message, level);
        } else {
            console_line(std::string("[") + level_name(level) + "] " + message);
        }
    }
    void sleep(std::chrono::milliseconds duration) {
        if (duration.count() > 0) std::this_thread::sleep_for(duration);
    }
    wd::Session& driver() {
        if (!engine_.browser) throw wd::InvalidSessionIdError("invalid session id", "no browser session", 0);
        return *engine_.browser;
    }
    // True when the run is to end now (with its log line). A failing callback throws.
    bool stop_requested();
    void gather(const json& cards);
    void phase1();
    void phase2();
    void process_card(std::size_t index);
    // After the click: the panel once it shows the clicked card; nothing when it never does.
    std::optional<PanelSnapshot> wait_for_panel(const Card& card, const PanelTitle& before, std::string* read_error);
    // Counts panels that show none of the contract's fields; several in a row mean the map's page
    // layout has changed, and the list ends with that finding instead of empty records.
    void note_panel(const PanelSnapshot* panel, bool title_seen);
    // The page check, asked when the list shows trouble: a page that is not the map's results
    // (consent, traffic, neither list nor title) ends the list with that finding. Nothing else is
    // concluded from it; a check that itself fails says nothing.
    void check_page();
    // The list is gone and a reload did not bring it back: it cannot be read to its end.
    [[noreturn]] void list_lost(const std::string& what);
    [[noreturn]] void end_list(PageProblem problem, const std::string& finding);
    // A card given up for a reason of the page's, not the listing's own.
    void skip(const Card& card, CardFate fate) {
        if (progress_) progress_->note(card.url, fate);
    }
    // The e-mail step: an address found on the website, or one made up from it.
    void add_email(BusinessRecord& record, const std::function<WebsiteFinds(const std::string&)>& find);
    void save_record(BusinessRecord& record);
    // Hands the listing's lookup and save to the beside lookups.
    void finish_beside(std::size_t index, BusinessRecord record);
    void keep(std::size_t index, BusinessRecord record) {
        std::lock_guard lock(finished_mutex_);
        final_businesses_.emplace(index, std::move(record));
    }
    // Waits for the lookups in flight; their listings are saved when it returns.
    void drain() {
        if (beside_) beside_->wait();
    }
    HarvestResult result() {
        drain();
        HarvestResult out{{}, page_problem_, problem_};
        std::lock_guard lock(finished_mutex_);
        for (auto& [index, record] : final_businesses_) out.records.push_back(record);
        return out;
    }

    const ListHarvestEngine& engine_;
    const BesideLookups* const beside_;
    const ScraperTiming timing_;
    const int max_scroll_;
    const LogCallback& log_;
    const SaveCallback& save_;
    const ControlCallback& control_;
    // The page contract of this list and the page scripts made from it.
    const MapContract& contract_;
    const std::string gather_and_scroll_, gather_only_, find_card_, end_of_list_;
    ListProgress* const progress_;

    std::vector<Card> collected_cards_;
    std::set<std::string> known_urls_;
    std::mutex finished_mutex_;
    std::map<std::size_t, BusinessRecord> final_businesses_;  // by card index: card order
    std::string last_successful_sector_;
    std::string previous_name_;
    int unreadable_panels_;
    bool title_seen_ = false;  // the last panel wait saw a title element at all
    bool stopped_ = false;
    std::string page_problem_;
    PageProblem problem_ = PageProblem::None;
};

// A failure that means the browser is gone ends the whole list at once: every later step would
// fail the same way, and a record read from a dead page must never reach the save callback.
// Call only inside a handler.
void rethrow_if_session_lost(const std::exception& error) {
    if (wd::is_session_lost(error)) throw;
}

// A user's click on the card at the point the card lookup found, refused like the element click
// command when the card had no visible box or something else lay on top of it. Should the page
// change before the click lands, the panel check after it notices. One round trip where the element
// click command takes a dozen.
// The stop's line: the user's words for a user's stop, the program's own reason otherwise.
std::string stop_line(const ControlState& state) {
    if (state.stop_reason.empty()) return "[STOP] Kullanıcı tarafından durduruldu";
    return "[STOP] " + state.stop_reason;
}

void click_card(wd::Session& session, const json& point) {
    if (!point.is_object()) {
        throw wd::ElementNotInteractableError("element not interactable", "the card has no visible box", 0);
    }
    if (!point.value("hit", false)) {
        throw wd::ElementClickInterceptedError("element click intercepted", "another element lies on the card", 0);
    }
    session.click_at(point.at("x").get<int>(), point.at("y").get<int>());
}

}  // namespace


std::string generated_email(const std::string& web_sitesi) {
    std::string host = web_sitesi;
    for (const std::string scheme : {"https://", "http://"}) {
        for (std::size_t at = host.find(scheme); at != std::string::npos; at = host.find(scheme)) host.erase(at, scheme.size());
    }
    host = host.substr(0, host.find('/'));
    // A port is no part of a mail domain, and mail domains are case-free.
    return "info@" + unicode_lower(host.substr(0, host.find(':')));
}

namespace {

bool Harvest::stop_requested() {
    if (!control_) return false;
    ControlState state = control_();
    if (state.should_stop) {
        log(stop_line(state), LogLevel::Warning);
        return true;
    }
    // A pause waits for the lookups in flight first, so that what was read is stored.
    if (state.should_pause) drain();
    while (state.should_pause) {
        sleep(timing_.pause_poll);
        state = control_();
        if (state.should_stop) {
            log(stop_line(state), LogLevel::Warning);
            return true;
        }
    }
    return false;
}

void Harvest::check_page() {
    if (!engine_.check_page) return;
    SearchPageCheck page;
    try {
        page = engine_.check_page();
    } catch (const std::exception& error) {
        rethrow_if_session_lost(error);
        return;
    }
    if (page.kind != SearchPage::SomethingElse) return;
    end_list(page.problem == PageProblem::None ? PageProblem::Unreadable : page.problem, page.seen);
}

void Harvest::list_lost(const std::string& what) {
    end_list(PageProblem::Unreadable, "the result list lost (" + what + ")");
}

void Harvest::end_list(PageProblem problem, const std::string& finding) {
    problem_ = problem;
    page_problem_ = finding;
    throw PageContractError(page_problem_);
}

void Harvest::gather(const json& cards) {
    if (!cards.is_array()) return;
    for (const auto& card : cards) {
        if (!card.is_array() || card.size() != 2 || !card[0].is_string()) continue;
        const std::string url = card[0].get<std::string>();
        if (url.empty() || known_urls_.count(url)) continue;
        const std::string label = card[1].is_string() ? card[1].get<std::string>() : std::string();
        known_urls_.insert(url);
        collected_cards_.push_back({url, label.empty() ? "Bilinmeyen" : label, !label.empty()});
    }
}

void Harvest::phase1() {
    wd::Session& session = driver();
    const auto deadline = clock_type::now() + timing_.list_wait;
    wd::Element feed;
    for (;;) {
        const auto found = session.find_elements(wd::By::Css, contract_.result_list);
        if (!found.empty()) {
            feed = found.front();
            break;
        }
        if (clock_type::now() >= deadline) {
            throw wd::TimeoutError("timeout",
                                   "timeout: no result list (" + contract_.result_list + ") within " +
                                       std::to_string(timing_.list_wait.count() / 1000) + " s",
                                   0);
        }
        sleep(timing_.poll_interval);
    }
    json height = session.execute_script(READ_HEIGHT, {feed.to_json()});

    int scroll_count = 0;
    int consecutive_no_change = 0;
    while (scroll_count < max_scroll_) {
        if (stop_requested()) {
            stopped_ = true;
            return;
        }
        gather(session.execute_script(gather_and_scroll_, {feed.to_json()}));
        sleep(timing_.scroll_sleep);
        // The list's own signal: it grew or shows its end text; polled for at most the signal wait.
        const auto signal_deadline = clock_type::now() + timing_.scroll_signal_wait;
        json probe = session.execute_script(HEIGHT_AND_END, {feed.to_json(), end_of_list_});
        while (!probe.at(1).get<bool>() && probe.at(0) == height && clock_type::now() < signal_deadline) {
            sleep(timing_.poll_interval);
            probe = session.execute_script(HEIGHT_AND_END, {feed.to_json(), end_of_list_});
        }
        const json new_height = probe.at(0);
        if (probe.at(1).get<bool>()) break;
        if (new_height == height) {
            if (++consecutive_no_change >= 3) {
                log("  → Liste sonuna ulaşıldı (yükseklik değişmedi)", LogLevel::Success);
                break;
            }
        } else {
            consecutive_no_change = 0;
        }
        height = new_height;
        ++scroll_count;
    }
    // The last scroll may have brought cards that no pass gathered yet.
    gather(session.execute_script(gather_only_));
    if (progress_) progress_->saw_list();

    log("\n[FAZ 1 TAMAMLANDI] " + std::to_string(collected_cards_.size()) + " firma kartı toplandı!", LogLevel::Success);
    log("\n[FAZ 2] Panel-based veri toplama (DOĞRU SELECTOR'LAR)...", LogLevel::Info);
}

std::optional<PanelSnapshot> Harvest::wait_for_panel(const Card& card, const PanelTitle& before,
                                                     std::string* read_error) {
    const ClickedCard clicked{card.has_label ? card.name : std::string(), card.url, previous_name_};
    const auto deadline = clock_type::now() + timing_.panel_grace;
    for (;;) {
        PanelSnapshot panel;
        try {
            panel = read_panel(driver());
        } catch (const std::exception& error) {
            rethrow_if_session_lost(error);
            *read_error = error.what();
            return std::nullopt;
        }
        const bool out_of_time = clock_type::now() >= deadline;
        title_seen_ = panel.heading.has_value();
        if (panel_shows_card(clicked, before, {panel.heading, panel.heading_element, panel.url}, out_of_time)) {
            return panel;
        }
        if (out_of_time) return std::nullopt;
        sleep(timing_.poll_interval);
    }
}

void Harvest::note_panel(const PanelSnapshot* panel, bool title_seen) {
    // A title that names another listing is a slow page, not a changed one: it neither counts nor
    // clears the count.
    if (!panel && title_seen) return;
    const bool readable = panel && (!panel->phone_labels.empty() || !panel->info_rows.empty() ||
                                    !panel->website_links.empty() || !panel->address_labels.empty() ||
                                    !panel->category_texts.empty());
    unreadable_panels_ = readable ? 0 : unreadable_panels_ + 1;
    if (progress_) progress_->set_unreadable_panels(unreadable_panels_);
    if (unreadable_panels_ < (panel ? kBlankPanelsInARow : kUntitledPanelsInARow)) return;
    // Panels that stay blank may be a page that replaced the map: that finding comes first.
    check_page();
    const std::string what = panel ? "the listing panel shows none of its fields (phone, website, address, category)"
                                   : "the listing panel never shows the clicked card (title " + contract_.listing_title + ")";
    end_list(PageProblem::Unreadable, "page layout changed: " + what);
}

void Harvest::process_card(std::size_t index) {
    const Card& card = collected_cards_[index];
    const std::size_t total = collected_cards_.size();
    log("\n[" + std::to_string(index + 1) + "/" + std::to_string(total) + "] " + first_chars(card.name, 50) + "...", LogLevel::Info);
    wd::Session& session = driver();
    const bool need_feed = index > 0;

    // The card lookup; nothing when the page refuses it (reported as a click failure below).
    const auto look_up = [&]() -> std::optional<json> {
        try {
            return session.execute_script(find_card_, {card.url, need_feed});
        } catch (const std::exception& error) {
            rethrow_if_session_lost(error);
            return std::nullopt;
        }
    };
    std::optional<json> located = look_up();
    if (located && need_feed && !located->value("feed", false)) {
        log("  → Feed kaybedildi, yenileniyor...", LogLevel::Warning);
        check_page();  // a page that replaced the map is not reloaded blindly
        session.refresh();
        sleep(timing_.reload_sleep);
        if (session.find_elements(wd::By::Css, contract_.result_list).empty()) {
            check_page();
            list_lost("no " + contract_.result_list + " after a reload");
        }
        located = look_up();
    }
    if (!located) {
        check_page();
        log("  → Tıklama hatası, atlanıyor", LogLevel::Error);
        skip(card, CardFate::ClickFailure);
        return;
    }
    const json& found = *located;
    const wd::Element element = session.as_element(found.value("card", json()));
    if (!element.valid()) {
        check_page();
        log("  → Kart bulunamadı, atlanıyor", LogLevel::Warning);
        skip(card, CardFate::ClickFailure);
        return;
    }
    const PanelTitle before = PanelTitle::from_json(found);

    try {
        sleep(timing_.before_click);
        try {
            click_card(session, found.value("point", json()));
        } catch (const wd::WebDriverError& error) {
            rethrow_if_session_lost(error);
            session.execute_script(SCRIPT_CLICK, {element.to_json()});
        }
        log("  → Tıklandı! Panel yükleniyor (2 sn)...", LogLevel::Success);
        sleep(timing_.after_click);
    } catch (const std::exception& error) {
        rethrow_if_session_lost(error);
        check_page();
        log("  → Tıklama hatası, atlanıyor", LogLevel::Error);
        skip(card, CardFate::ClickFailure);
        return;
    }

    std::string read_error;
    const std::optional<PanelSnapshot> panel = wait_for_panel(card, before, &read_error);
    previous_name_ = card.has_label ? card.name : std::string();
    // A panel that does not come may be a page that replaced the map: nothing is read from it.
    if (!panel) check_page();
    if (read_error.empty()) note_panel(panel ? &*panel : nullptr, title_seen_);
    if (!panel && read_error.empty()) {
        log("  → Panel bu firmayı göstermiyor, atlanıyor", LogLevel::Warning);
        skip(card, CardFate::OtherListing);
        return;
    }

    BusinessRecord record;
    record.il = engine_.il;
    record.ilce = engine_.ilce;
    record.isim = card.name;
    // A card without label names its listing only on the panel it opened (bound to the card by
    // its address above).
    if (!card.has_label && panel && panel->heading && !title_name(*panel->heading).empty()) {
        record.isim = title_name(*panel->heading);
    }
    record.maps_url = card.url;

    const PanelRead read{panel ? &*panel : nullptr, read_error};
    read_phone(read, record, log_);
    read_website(read, record, log_);
    read_address(read, record, log_);
    read_category(read, record, log_, last_successful_sector_);
    read_facts(read, card.url, record, log_);

    if (beside_) {
        finish_beside(index, std::move(record));
        return;
    }
    if (!record.web_sitesi.empty()) {
        log("    → Email toplanıyor...", LogLevel::Info);
        add_email(record, engine_.find_email);
    }
    save_record(record);
    keep(index, std::move(record));
}

void Harvest::add_email(BusinessRecord& record, const std::function<WebsiteFinds(const std::string&)>& find) {
    try {
        WebsiteFinds finds = find ? find(record.web_sitesi) : WebsiteFinds{};
        const std::string& email = finds.email;
        if (!finds.social_links.empty()) {
            record.facts.social_links = std::move(finds.social_links);
            log("    ✓ Sosyal medya: " + std::to_string(record.facts.social_links.size()) + " hesap", LogLevel::Success);
        }
        if (!email.empty()) {
            record.email = email;
            record.email_origin = EmailOrigin::found_on_site;
            log("    ✓ Email: " + record.email, LogLevel::Success);
        } else if (get_settings_manager().is_email_making_up_enabled()) {
            record.email = generated_email(record.web_sitesi);
            record.email_origin = EmailOrigin::made_up;
            log("    ✓ Email (generated): " + record.email, LogLevel::Success);
        } else {
            log("    • Email: none on the website (making up addresses is off)", LogLevel::Info);
        }
    } catch (const std::exception&) {
        log("    ✗ Email hatası", LogLevel::Error);
    }
}

void Harvest::save_record(BusinessRecord& record) {
    if (!save_) return;
    try {
        save_(record);
    } catch (const std::exception& error) {
        log("  → Veritabanı kayıt hatası: " + first_chars(error.what(), 40), LogLevel::Error);
    } catch (...) {
        log("  → Veritabanı kayıt hatası: unknown error", LogLevel::Error);
    }
}

void Harvest::finish_beside(std::size_t index, BusinessRecord record) {
    // The filters and the duplicate check come first: no lookup for a listing that is not stored.
    if (beside_->admit && !beside_->admit(record)) {
        keep(index, std::move(record));
        return;
    }
    if (record.web_sitesi.empty()) {
        save_record(record);
        keep(index, std::move(record));
        return;
    }
    log("    → Email toplanıyor...", LogLevel::Info);
    auto held = std::make_shared<BusinessRecord>(std::move(record));
    beside_->submit([this, index, held] {
        add_email(*held, beside_->find_email);
        save_record(*held);
        keep(index, std::move(*held));
    });
}

void Harvest::phase2() {
    if (progress_) {
        const auto done = std::count_if(collected_cards_.begin(), collected_cards_.end(),
                                        [this](const Card& card) { return progress_->handled(card.url); });
        if (done > 0) {
            log("  → " + std::to_string(done) + " cards this search already handled are passed over", LogLevel::Info);
        }
    }
    for (std::size_t index = 0; index < collected_cards_.size(); ++index) {
        if (progress_ && progress_->handled(collected_cards_[index].url)) continue;
        if (stop_requested()) {
            stopped_ = true;
            return;
        }
        try {
            process_card(index);
        } catch (const std::exception& error) {
            rethrow_if_session_lost(error);
            if (dynamic_cast<const PageContractError*>(&error)) throw;
            check_page();
            log("  → Firma işleme hatası: " + first_chars(error.what(), 50), LogLevel::Error);
            skip(collected_cards_[index], CardFate::ProcessingError);
        }
    }
}

HarvestResult Harvest::run() {
    try {
        phase1();
        if (stopped_) return result();
    } catch (const std::exception& error) {
        log(std::string("\n[HATA] ") + error.what(), LogLevel::Error);
        // A list this search has read from before, now missing, is a list not read to its end.
        try {
            check_page();
            if (progress_ && progress_->list_seen()) list_lost("no result list when the search was read again");
        } catch (const PageContractError&) {
        } catch (const std::exception& again) {
            rethrow_if_session_lost(again);
        }
        return {{}, page_problem_, problem_};
    }
    try {
        phase2();
        if (stopped_) return result();
    } catch (const std::exception& error) {
        log(std::string("\n[HATA] ") + error.what(), LogLevel::Error);
        return result();
    }
    HarvestResult done = result();
    const std::string rule(80, '=');
    log("\n" + rule, LogLevel::Info);
    log("TAMAMLANDI: " + std::to_string(done.records.size()) + " firma!", LogLevel::Success);
    log(rule + "\n", LogLevel::Info);
    return done;
}

}  // namespace

HarvestResult collect_all_business_data_v240(const ListHarvestEngine& engine, int max_scroll,
                                             const LogCallback& log_callback, const SaveCallback& save_callback,
                                             const ControlCallback& control_callback, const BesideLookups* beside,
                                             ListProgress* progress) {
    return Harvest(engine, max_scroll, log_callback, save_callback, control_callback, beside, progress).run();
}

}  // namespace qx
