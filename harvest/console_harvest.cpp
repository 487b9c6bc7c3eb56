#include "harvest/console_harvest.h"

#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include <QString>
#include <QStringList>

#include "common/platform/process.h"
#include "common/platform/signals.h"
#include "common/text.h"
#include "harvest/file_output.h"
#include "proxy/proxy_rotation.h"
#include "contract/map_contract.h"

namespace qx {
namespace wd = webdriver;

namespace {

const std::string RULE(60, '=');
// Results in a row without a readable panel before the layout counts as changed.
constexpr int kUnreadableInARow = 3;

const char* const LIST_HEIGHT = "return arguments[0].scrollHeight";
const char* const SCROLL_TO_END = "arguments[0].scrollTo(0, arguments[0].scrollHeight)";

void line(std::ostream& out, const std::string& text) { out << printable_text(text) << '\n' << std::flush; }

// One question: the prompt without line end, then one line of input without its line end.
// False when the input has ended.
bool ask(std::istream& in, std::ostream& out, const std::string& prompt, std::string& answer) {
    out << prompt << std::flush;
    answer.clear();
    if (!std::getline(in, answer)) return false;
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return true;
}

bool is_set(const std::atomic<bool>* flag) { return flag && flag->load(); }

}  // namespace

// ---- the list walk -------------------------------------------------------------------------------

ConsoleListWalk::ConsoleListWalk(GoogleMapsScraper& scraper, std::ostream& out, ConsoleHarvestTiming timing,
                                 const std::atomic<bool>* interrupt)
    : scraper_(scraper), out_(out), timing_(timing), interrupt_(interrupt) {}

void ConsoleListWalk::check_interrupt() const {
    if (is_set(interrupt_)) throw HarvestInterrupted{};
}

void ConsoleListWalk::sleep(std::chrono::milliseconds duration) const { sleep_watching(duration, interrupt_); }

void ConsoleListWalk::scroll_results(int max_scroll) {
    try {
        wd::Session& driver = scraper_.browser();
        const wd::Element feed = driver.find_element(wd::By::Css, map_contract().result_list);
        const wd::json args = wd::json::array({feed.to_json()});
        wd::json height = driver.execute_script(LIST_HEIGHT, args);
        // contains(text(), ...) looks at the element's first text node only.
        const std::string end_of_list = map_contract().console_end_of_list_xpath();
        int unchanged = 0;
        while (unchanged < max_scroll) {
            check_interrupt();
            driver.execute_script(SCROLL_TO_END, args);
            sleep(timing_.scroll_sleep);
            const wd::json new_height = driver.execute_script(LIST_HEIGHT, args);
            if (!driver.find_elements(wd::By::XPath, end_of_list).empty()) {
                line(out_, "[OK] Tüm sonuçlar yüklendi");
                break;
            }
            unchanged = new_height == height ? unchanged + 1 : 0;
            height = new_height;
            line(out_, "  Scroll edildi... (" + std::to_string(unchanged) + "/" + std::to_string(max_scroll) + ")");
        }
    } catch (const std::exception& error) {
        if (wd::is_session_lost(error)) throw;
        line(out_, std::string("[UYARI] Scroll hatası: ") + error.what());
    }
}

void ConsoleListWalk::scrape_all_results() {
    try {
        const std::vector<wd::Element> elements =
            scraper_.browser().find_elements(wd::By::Css, map_contract().console_result_element);
        const std::string total = std::to_string(elements.size());
        line(out_, "\n[RAPOR] Toplam " + total + " işletme bulundu");
        int unbound_in_a_row = 0;
        for (std::size_t index = 1; index <= elements.size(); ++index) {
            check_interrupt();
            try {
                line(out_, "\n[" + std::to_string(index) + "/" + total + "] İşletme bilgisi alınıyor...");
                BusinessRecord record = scraper_.extract_business_data(elements[index - 1]);
                check_interrupt();
                // No title bound, or neither phone nor address (every listing has one of them; the
                // website has fall-backs outside the panel's info buttons): unreadable.
                const bool unreadable = record.isim.empty() || (record.telefon.empty() && record.adres.empty());
                unbound_in_a_row = unreadable ? unbound_in_a_row + 1 : 0;
                if (!record.isim.empty()) {
                    line(out_, "  [OK] " + record.isim);
                    line(out_, "    Kategori: " + record.faaliyet_alani);
                    line(out_, "    Telefon: " + record.telefon);
                    line(out_, "    Web: " + record.web_sitesi);
                    results_.push_back(std::move(record));
                }
            } catch (const std::exception& error) {
                if (wd::is_session_lost(error)) throw;
                line(out_, std::string("  [X] Hata: ") + error.what());
            }
            // Result after result without a readable panel: the map's layout is no longer the one
            // the contract describes, and every further row would be empty.
            if (unbound_in_a_row >= kUnreadableInARow) {
                throw PageContractError(
                    "page layout changed: the listing panel shows neither the clicked result (listing_title: " +
                    map_contract().listing_title + ") nor its phone or address (info_buttons: " +
                    map_contract().info_buttons + ")");
            }
            if (index % 5 == 0) sleep(timing_.batch_pause);
        }
    } catch (const PageContractError&) {
        throw;
    } catch (const std::exception& error) {
        if (wd::is_session_lost(error)) throw;
        line(out_, std::string("[UYARI] Sonuç toplama hatası: ") + error.what());
    }
}

void scroll_results(GoogleMapsScraper& scraper, int max_scroll) { ConsoleListWalk(scraper).scroll_results(max_scroll); }

void scrape_all_results(GoogleMapsScraper& scraper, std::vector<BusinessRecord>& results) {
    ConsoleListWalk walk(scraper);
    walk.results() = std::move(results);
    walk.scrape_all_results();
    results = std::move(walk.results());
}

// ---- answers -------------------------------------------------------------------------------------

std::vector<std::string> split_districts(const std::string& answer) {
    std::vector<std::string> districts;
    // Empty pieces stay: an empty district searches the province as a whole.
    for (const QString& piece : QString::fromStdString(answer).split(QLatin1Char(','))) {
        districts.push_back(piece.trimmed().toStdString());
    }
    return districts;
}

OutputFormat choose_output_format(const std::string& answer) {
    QString format = QString::fromStdString(answer).toLower();
    if (format.isEmpty()) format = QStringLiteral("excel");
    return format == QStringLiteral("csv") ? OutputFormat::Csv : OutputFormat::Excel;
}

// ---- the run -------------------------------------------------------------------------------------

std::optional<OutputFormat> output_format_option(const std::string& value) {
    const QString format = QString::fromStdString(value).toLower();
    if (format == QStringLiteral("xlsx")) return OutputFormat::Excel;
    if (format == QStringLiteral("csv")) return OutputFormat::Csv;
    return std::nullopt;
}

namespace {
std::string in_folder(const std::filesystem::path& folder, const std::string& name) {
    return folder.empty() ? name : (folder / name).string();
}
}  // namespace

std::string finish_console_harvest(const std::vector<BusinessRecord>& results, std::istream& in, std::ostream& out,
                                   const std::atomic<bool>* interrupt, std::optional<OutputFormat> format,
                                   const std::filesystem::path& folder) {
    if (is_set(interrupt)) throw HarvestInterrupted{};
    if (results.empty()) {
        line(out, "\n[UYARI] Hiç sonuç bulunamadı!");
        return {};
    }
    line(out, "\n" + RULE);
    line(out, "TOPLAM " + std::to_string(results.size()) + " İŞLETME BULUNDU");
    line(out, RULE);
    if (!format) {
        std::string answer;
        // Input that ends here keeps the default format: what was harvested is not thrown away.
        ask(in, out, "\nKayıt formatı (excel/csv) [excel]: ", answer);
        if (is_set(interrupt)) throw HarvestInterrupted{};
        format = choose_output_format(answer);
    }
    return *format == OutputFormat::Csv ? save_to_csv(results, in_folder(folder, default_output_filename(".csv")), out)
                                        : save_to_excel(results, in_folder(folder, default_output_filename(".xlsx")), out);
}

std::string save_partial_results(const std::vector<BusinessRecord>& results, OutputFormat format, std::ostream& out,
                                 const std::filesystem::path& folder) {
    if (results.empty()) return {};
    line(out, "\n[UYARI] Tarama yarıda kaldı; şimdiye kadar toplanan " + std::to_string(results.size()) +
                  " kayıt kısmi dosyaya yazılıyor");
    try {
        return format == OutputFormat::Csv
                   ? save_to_csv(results, in_folder(folder, default_output_filename("_partial.csv")), out)
                   : save_to_excel(results, in_folder(folder, default_output_filename("_partial.xlsx")), out);
    } catch (const std::exception& error) {
        line(out, std::string("[UYARI] Kısmi dosya yazılamadı: ") + error.what());
        return {};
    }
}

namespace {

// The search and its page check; a consent wall is answered as the run answers it (a rejecting
// button first, by the contract's entries) and the search made again, twice at most.
SearchPageCheck search_past_consent(GoogleMapsScraper& scraper, ConsoleListWalk& walk, std::ostream& out,
                                    const std::string& il, const std::string& district, const std::string& sektor) {
    for (int answers = 0;; ++answers) {
        scraper.search_location(il, district, sektor);
        walk.check_interrupt();
        const SearchPageCheck page = scraper.check_search_page();
        if (page.problem != PageProblem::Consent || answers >= 2) return page;
        const std::optional<std::string> pressed = scraper.answer_consent();
        if (!pressed) return page;
        line(out, "[PAGE CHECK] " + district + ": a consent page, answered with \"" + *pressed +
                      "\"; the search is made again");
        walk.check_interrupt();
    }
}

// An unusual-traffic page through a proxy: the browser starts again on the next proxy at once and
// the search is made again. False without proxies, or when every proxy met such a page lately (the
// harvest then ends there as it does without proxies).
bool next_proxy_after_traffic(GoogleMapsScraper& scraper, std::ostream& out, const std::string& district,
                              const SearchPageCheck& page) {
    const std::shared_ptr<ProxyRotation>& proxies = scraper.proxies();
    const std::optional<Proxy> used = scraper.proxy_in_use();
    if (page.problem != PageProblem::Challenge || !proxies || !used) return false;
    const bool rotated = proxies->traffic_page(*used);
    line(out, ProxyRotation::traffic_page_line(district, page.seen, *used, rotated));
    if (!rotated) return false;
    scraper.setup_driver();
    return true;
}

// One district: search, page check, scrolling, reading. A browser that dies on the way ends the
// attempt at once with one line; the district is then read once more from the start in a new
// browser, and of the two attempts the one that got further keeps its rows. A district that still
// fails is named and keeps its rows (false). A page that is not the map's results ends the harvest.
bool harvest_district(GoogleMapsScraper& scraper, ConsoleListWalk& walk, std::ostream& out, const std::string& il,
                      const std::string& district, const std::string& sektor, int max_scroll) {
    std::vector<BusinessRecord>& rows = walk.results();
    const std::size_t start = rows.size();
    std::size_t attempt_start = start;  // where the rows of the attempt under way begin
    const auto keep_further_attempt = [&] {
        if (attempt_start == start) return;
        if (rows.size() - attempt_start >= attempt_start - start) {
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(start), rows.begin() + static_cast<std::ptrdiff_t>(attempt_start));
        } else {
            rows.resize(attempt_start);
        }
        attempt_start = start;
    };
    for (int attempt = 1;; ++attempt) {
        try {
            SearchPageCheck page = search_past_consent(scraper, walk, out, il, district, sektor);
            while (page.kind == SearchPage::SomethingElse && next_proxy_after_traffic(scraper, out, district, page)) {
                walk.check_interrupt();
                page = search_past_consent(scraper, walk, out, il, district, sektor);
            }
            if (page.kind == SearchPage::SomethingElse) throw PageContractError(page.seen);
            walk.scroll_results(max_scroll);
            walk.scrape_all_results();
            // The complete reading replaces the one a lost browser cut short.
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(start), rows.begin() + static_cast<std::ptrdiff_t>(attempt_start));
            return true;
        } catch (const PageContractError&) {
            keep_further_attempt();
            throw;
        } catch (const HarvestInterrupted&) {
            keep_further_attempt();
            throw;
        } catch (const std::exception& error) {
            const bool lost = wd::is_session_lost(error);
            if (lost) line(out, std::string("\n[HATA] Tarayıcı oturumu kayboldu: ") + error.what());
            if (!lost || attempt >= 2) {
                keep_further_attempt();
                line(out, "\n[HATA] İlçe okunamadı: " + district + " (" + error.what() + "); sonraki ilçeyle devam ediliyor");
                return false;
            }
        }
        attempt_start = rows.size();
        walk.check_interrupt();
        line(out, "[TEKRAR] Tarayıcı yeniden başlatılıyor, ilçe baştan okunacak: " + district);
        scraper.setup_driver();
    }
}

}  // namespace

int run_console_harvest(std::istream& in, std::ostream& out, const ConsoleHarvestOptions& options) {
    const std::string interrupted_line = "\n\n[UYARI] Kullanıcı tarafından durduruldu!";
    line(out, RULE);
    line(out, "Google Maps Firma Bilgisi Toplama Aracı");
    line(out, RULE);

    std::string il, district_answer, sektor;
    if (!ask(in, out, "\nİl adı: ", il) ||
        !ask(in, out, "İlçeler (virgülle ayırın): ", district_answer) ||
        !ask(in, out, "Sektör/İş kategorisi (örn: restoran, kuaför, market): ", sektor)) {
        if (is_set(options.interrupt)) {
            line(out, interrupted_line);
            return HARVEST_INTERRUPTED;
        }
        out << '\n' << std::flush;
        return HARVEST_FAILED;
    }
    il = QString::fromStdString(il).trimmed().toStdString();
    const std::vector<std::string> districts = split_districts(district_answer);

    int status = HARVEST_OK;
    bool finished = false;  // the normal end wrote its file (or found nothing to write)
    std::optional<GoogleMapsScraper> scraper;
    std::optional<ConsoleListWalk> walk;
    try {
        scraper.emplace(options.headless, options.scraper_timing,
                        options.driver_options ? *options.driver_options : DriverManagerOptions::from_config());
        scraper->set_interrupt(options.interrupt);
        scraper->set_proxies(options.proxies);
        walk.emplace(*scraper, out, options.timing, options.interrupt);
        walk->check_interrupt();
        scraper->setup_driver();
        std::vector<std::string> failed;
        for (const std::string& district : districts) {
            walk->check_interrupt();
            line(out, "\n" + RULE);
            line(out, "İlçe: " + district);
            line(out, RULE);
            if (!harvest_district(*scraper, *walk, out, il, district, sektor, options.max_scroll)) failed.push_back(district);
        }
        if (!failed.empty()) {
            std::string names;
            for (const auto& name : failed) names += (names.empty() ? "" : ", ") + name;
            line(out, "\n[UYARI] Okunamayan ilçeler: " + names);
            status = HARVEST_FAILED;
        }
        finish_console_harvest(walk->results(), in, out, options.interrupt, options.format, options.output_folder);
        finished = true;
    } catch (const HarvestInterrupted&) {
        line(out, interrupted_line);
        status = HARVEST_INTERRUPTED;
    } catch (const PageContractError& error) {
        line(out, std::string("\n[HATA] Harita beklenen sayfayı göstermiyor: ") + error.what());
        line(out, "[HATA] Tarama durduruldu; sayfayı tarayıcıda düzeltip yeniden başlatın veya map_contract.json dosyasını güncelleyin.");
        status = HARVEST_PAGE_CHANGED;
    } catch (const std::exception& error) {
        line(out, std::string("\n[UYARI] Hata oluştu: ") + error.what());
        status = HARVEST_FAILED;
    } catch (...) {
        line(out, "\n[UYARI] Hata oluştu: unknown error");
        status = HARVEST_FAILED;
    }
    // Before the browser is closed: a second Ctrl+C during the close must not cost the rows.
    if (!finished && walk) {
        save_partial_results(walk->results(), options.format.value_or(OutputFormat::Excel), out, options.output_folder);
    }
    if (scraper) scraper->close();
    return status;
}

// ---- the contract check -------------------------------------------------------------------------

namespace {

// How many elements each entry of the contract finds on the page, and whether its end text shows.
const char* const CONTRACT_COUNT_SCRIPT = R"JS(
const n = s => { try { return document.querySelectorAll(s).length; } catch (e) { return -1; } };
const end = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
return {
  result_list: n($FEED$), result_card: n($CARD$), console_result_element: n($RESULT_ELEMENT$),
  listing_title: n($TITLE$), phone_button: n($PHONE$), info_row: n($INFO_ROW$), website_link: n($WEBSITE_LINK$),
  address_button: n($ADDRESS$), category_button: n($CATEGORY$), console_category: n($CONSOLE_CATEGORY$),
  rating: n($RATING$), reviews: n($REVIEWS$), info_buttons: n($INFO_BUTTONS$), authority_link: n($AUTHORITY$),
  info_section: n($INFO_SECTION$), end_of_list_texts: end !== null
};
)JS";

const char* const SCROLL_FEED = "const f = document.querySelector(arguments[0]); if (f) f.scrollTo(0, f.scrollHeight);";

const char* page_kind_name(SearchPage kind) {
    switch (kind) {
        case SearchPage::Results: return "results";
        case SearchPage::SinglePlace: return "a single place";
        case SearchPage::NoResults: return "no results";
        default: return "something else";
    }
}

}  // namespace

int run_contract_check(const std::string& query, std::ostream& out, const ConsoleHarvestOptions& options) {
    const MapContract& contract = map_contract();
    std::vector<std::string> parts;
    for (const QString& part : QString::fromStdString(query).split(QLatin1Char(','))) parts.push_back(part.trimmed().toStdString());
    parts.resize(3);
    line(out, "[CHECK] Page contract " + describe_contract(map_contract_in_use()));
    line(out, "[CHECK] Search: " + parts[0] + ", " + parts[1] + ", " + parts[2]);
    std::optional<GoogleMapsScraper> scraper;
    std::vector<std::string> broken;
    try {
        scraper.emplace(options.headless, options.scraper_timing,
                        options.driver_options ? *options.driver_options : DriverManagerOptions::from_config());
        scraper->set_interrupt(options.interrupt);
        scraper->set_proxies(options.proxies);
        scraper->setup_driver();
        scraper->search_location(parts[2], parts[1], parts[0]);
        const SearchPageCheck page = scraper->check_search_page();
        line(out, std::string("[CHECK] Page: ") + page_kind_name(page.kind) + (page.seen.empty() ? "" : ": " + page.seen));
        wd::Session& driver = scraper->browser();
        const std::string count_script = contract_script(CONTRACT_COUNT_SCRIPT, contract);
        const wd::json list = driver.execute_script(count_script, {contract.end_of_list_xpath()});
        // The end text shows once the list has been scrolled to its end.
        bool end_seen = list.value("end_of_list_texts", false);
        for (int pass = 0; pass < 5 && !end_seen && list.value("result_list", 0) > 0; ++pass) {
            driver.execute_script(SCROLL_FEED, {contract.result_list});
            ConsoleListWalk(*scraper, out, options.timing, options.interrupt).sleep(std::chrono::milliseconds(800));
            end_seen = driver.execute_script(count_script, {contract.end_of_list_xpath()}).value("end_of_list_texts", false);
        }
        wd::json panel = wd::json::object();
        const auto elements = driver.find_elements(wd::By::Css, contract.console_result_element);
        if (!elements.empty()) {
            const BusinessRecord first = scraper->extract_business_data(elements.front());
            panel = driver.execute_script(count_script, {contract.end_of_list_xpath()});
            if (first.isim.empty()) panel["listing_title"] = 0;
        }
        const auto report = [&](const std::string& key, const std::string& value, bool holds, bool required) {
            line(out, std::string(holds ? "  [OK] " : "  [--] ") + key + "  " + value);
            if (!holds && required) broken.push_back(key);
        };
        const auto count = [](const wd::json& from, const char* key) { return from.value(key, 0); };
        report("result_list", contract.result_list, count(list, "result_list") > 0, true);
        report("result_card", contract.result_card + " (" + std::to_string(count(list, "result_card")) + ")",
               count(list, "result_card") > 0, true);
        report("console_result_element", contract.console_result_element, count(list, "console_result_element") > 0, true);
        report("end_of_list_texts", contract.end_of_list_xpath(), end_seen, false);
        report("listing_title", contract.listing_title, count(panel, "listing_title") > 0, true);
        for (const auto& [key, value] :
             std::vector<std::pair<const char*, const std::string*>>{{"phone_button", &contract.phone_button},
                                                                    {"info_row", &contract.info_row},
                                                                    {"website_link", &contract.website_link},
                                                                    {"address_button", &contract.address_button},
                                                                    {"category_button", &contract.category_button},
                                                                    {"console_category", &contract.console_category},
                                                                    {"rating", &contract.rating},
                                                                    {"reviews", &contract.reviews},
                                                                    {"info_buttons", &contract.info_buttons},
                                                                    {"authority_link", &contract.authority_link},
                                                                    {"info_section", &contract.info_section}}) {
            // A listing need not have every field; only the address and the info buttons are on every one.
            const bool required = std::string(key) == "address_button" || std::string(key) == "info_buttons";
            report(key, *value, count(panel, key) > 0, required);
        }
    } catch (const HarvestInterrupted&) {
        line(out, "\n\n[UYARI] Kullanıcı tarafından durduruldu!");
        if (scraper) scraper->close();
        return HARVEST_INTERRUPTED;
    } catch (const std::exception& error) {
        line(out, std::string("[CHECK] Failed: ") + error.what());
        if (scraper) scraper->close();
        return HARVEST_FAILED;
    }
    if (scraper) scraper->close();
    if (broken.empty()) {
        line(out, "[CHECK] The page contract holds.");
        return HARVEST_OK;
    }
    std::string names;
    for (const auto& key : broken) names += (names.empty() ? "" : ", ") + key;
    line(out, "[CHECK] The page contract does not hold: " + names);
    return HARVEST_PAGE_CHANGED;
}

// ---- Ctrl+C --------------------------------------------------------------------------------------

namespace {

std::atomic<bool> interrupted{false};
platform::WakePipe wake_pipe;
platform::ProcessId owner_pid = 0;

extern "C" void on_interrupt(int signal_number) {
    // A process forked from us (the driver's guard) runs this handler until it installs its own;
    // it must not act for us.
    if (platform::current_process() != owner_pid) return;
    const int saved_errno = errno;
    if (interrupted.exchange(true)) {
        // A second Ctrl+C: end now. The guard still ends browser and driver when we are gone.
        platform::die_of(signal_number);
    } else {
        // A website fetch of the e-mail discovery ends too, and none starts any more.
        refuse_all_transfers();
        platform::wake(wake_pipe.write_end, '!');
    }
    errno = saved_errno;
}

}  // namespace

void install_interrupt_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::open_wake_pipe(wake_pipe);
        owner_pid = platform::current_process();
        platform::catch_signals({platform::INTERRUPT}, on_interrupt);
    });
}

const std::atomic<bool>& interrupt_flag() { return interrupted; }

int interrupt_wake_fd() { return wake_pipe.read_end; }

InterruptibleInput::InterruptibleInput(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) { setg(buffer_, buffer_, buffer_); }

InterruptibleInput::int_type InterruptibleInput::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const long got = platform::read_unless_woken(fd_, wake_fd_, buffer_, sizeof buffer_);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(buffer_[0]);
}

}  // namespace qx
