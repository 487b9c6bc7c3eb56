#include "harvest/console_harvest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include <QString>

#include "harvest/file_output.h"

namespace qx {
namespace wd = webdriver;

namespace {

const std::string RULE(60, '=');

const char* const FEED = "div[role=\"feed\"]";
const char* const RESULT_ELEMENTS = "div[role=\"feed\"] > div > div > a";
// contains(text(), ...) looks at the element's first text node only.
const char* const END_OF_LIST = "//*[contains(text(), 'daha fazla sonuç') or contains(text(), 'more results')]";
const char* const LIST_HEIGHT = "return arguments[0].scrollHeight";
const char* const SCROLL_TO_END = "arguments[0].scrollTo(0, arguments[0].scrollHeight)";

void line(std::ostream& out, const std::string& text) { out << text << '\n' << std::flush; }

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

wd::Session& browser(GoogleMapsScraper& scraper) {
    if (!scraper.driver) throw wd::InvalidSessionIdError("invalid session id", "no browser: setup_driver was not called", 0);
    return *scraper.driver;
}

}  // namespace

// ---- the list walk -------------------------------------------------------------------------------

ConsoleListWalk::ConsoleListWalk(GoogleMapsScraper& scraper, std::ostream& out, ConsoleHarvestTiming timing,
                                 const std::atomic<bool>* interrupt)
    : scraper_(scraper), out_(out), timing_(timing), interrupt_(interrupt) {}

void ConsoleListWalk::check_interrupt() const {
    if (is_set(interrupt_)) throw HarvestInterrupted{};
}

void ConsoleListWalk::sleep(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        check_interrupt();
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

void ConsoleListWalk::scroll_results(int max_scroll) {
    try {
        wd::Session& driver = browser(scraper_);
        const wd::Element feed = driver.find_element(wd::By::Css, FEED);
        const wd::json args = wd::json::array({feed.to_json()});
        wd::json height = driver.execute_script(LIST_HEIGHT, args);
        int unchanged = 0;
        while (unchanged < max_scroll) {
            check_interrupt();
            driver.execute_script(SCROLL_TO_END, args);
            sleep(timing_.scroll_sleep);
            const wd::json new_height = driver.execute_script(LIST_HEIGHT, args);
            if (!driver.find_elements(wd::By::XPath, END_OF_LIST).empty()) {
                line(out_, "[OK] Tüm sonuçlar yüklendi");
                break;
            }
            unchanged = new_height == height ? unchanged + 1 : 0;
            height = new_height;
            line(out_, "  Scroll edildi... (" + std::to_string(unchanged) + "/" + std::to_string(max_scroll) + ")");
        }
    } catch (const std::exception& error) {
        line(out_, std::string("[UYARI] Scroll hatası: ") + error.what());
    }
}

void ConsoleListWalk::scrape_all_results() {
    try {
        const std::vector<wd::Element> elements = browser(scraper_).find_elements(wd::By::Css, RESULT_ELEMENTS);
        const std::string total = std::to_string(elements.size());
        line(out_, "\n[RAPOR] Toplam " + total + " işletme bulundu");
        for (std::size_t index = 1; index <= elements.size(); ++index) {
            check_interrupt();
            try {
                line(out_, "\n[" + std::to_string(index) + "/" + total + "] İşletme bilgisi alınıyor...");
                BusinessRecord record = scraper_.extract_business_data(elements[index - 1]);
                check_interrupt();
                if (!record.isim.empty()) {
                    line(out_, "  [OK] " + record.isim);
                    line(out_, "    Kategori: " + record.faaliyet_alani);
                    line(out_, "    Telefon: " + record.telefon);
                    line(out_, "    Web: " + record.web_sitesi);
                    scraper_.results.push_back(std::move(record));
                }
            } catch (const std::exception& error) {
                line(out_, std::string("  [X] Hata: ") + error.what());
            }
            if (index % 5 == 0) sleep(timing_.batch_pause);
        }
    } catch (const std::exception& error) {
        line(out_, std::string("[UYARI] Sonuç toplama hatası: ") + error.what());
    }
}

void scroll_results(GoogleMapsScraper& scraper, int max_scroll) { ConsoleListWalk(scraper).scroll_results(max_scroll); }

void scrape_all_results(GoogleMapsScraper& scraper) { ConsoleListWalk(scraper).scrape_all_results(); }

// ---- answers -------------------------------------------------------------------------------------

std::vector<std::string> split_districts(const std::string& answer) {
    std::vector<std::string> districts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = answer.find(',', start);
        const std::string piece = answer.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        districts.push_back(QString::fromStdString(piece).trimmed().toStdString());
        if (comma == std::string::npos) return districts;
        start = comma + 1;
    }
}

OutputFormat choose_output_format(const std::string& answer) {
    QString format = QString::fromStdString(answer).toLower();
    if (format.isEmpty()) format = QStringLiteral("excel");
    return format == QStringLiteral("csv") ? OutputFormat::Csv : OutputFormat::Excel;
}

// ---- the run -------------------------------------------------------------------------------------

std::string finish_console_harvest(const std::vector<BusinessRecord>& results, std::istream& in, std::ostream& out,
                                   const std::atomic<bool>* interrupt) {
    if (is_set(interrupt)) throw HarvestInterrupted{};
    if (results.empty()) {
        line(out, "\n[UYARI] Hiç sonuç bulunamadı!");
        return {};
    }
    line(out, "\n" + RULE);
    line(out, "TOPLAM " + std::to_string(results.size()) + " İŞLETME BULUNDU");
    line(out, RULE);
    std::string answer;
    // Input that ends here keeps the default format: what was harvested is not thrown away.
    ask(in, out, "\nKayıt formatı (excel/csv) [excel]: ", answer);
    if (is_set(interrupt)) throw HarvestInterrupted{};
    return choose_output_format(answer) == OutputFormat::Csv ? save_to_csv(results, {}, out)
                                                             : save_to_excel(results, {}, out);
}

int run_console_harvest(std::istream& in, std::ostream& out, const ConsoleHarvestOptions& options) {
    const std::string interrupted_line = "\n\n[UYARI] Kullanıcı tarafından durduruldu!";
    line(out, RULE);
    line(out, "Google Maps Firma Bilgisi Toplama Aracı");
    line(out, RULE);

    std::string il, district_answer, sektor;
    if (!ask(in, out, "\nİl adı: ", il) || !ask(in, out, "İlçeler (virgülle ayırın): ", district_answer) ||
        !ask(in, out, "Sektör/İş kategorisi (örn: restoran, kuaför, market): ", sektor)) {
        if (is_set(options.interrupt)) {
            line(out, interrupted_line);
            return HARVEST_INTERRUPTED;
        }
        out << '\n' << std::flush;
        return HARVEST_FAILED;
    }
    const std::vector<std::string> districts = split_districts(district_answer);

    int status = HARVEST_OK;
    std::optional<GoogleMapsScraper> scraper;
    try {
        scraper.emplace(options.headless, options.scraper_timing,
                        options.driver_options ? *options.driver_options : DriverManagerOptions::from_config());
        ConsoleListWalk walk(*scraper, out, options.timing, options.interrupt);
        walk.check_interrupt();
        scraper->setup_driver();
        for (const std::string& district : districts) {
            walk.check_interrupt();
            line(out, "\n" + RULE);
            line(out, "İlçe: " + district);
            line(out, RULE);
            scraper->search_location(il, district, sektor);
            walk.check_interrupt();
            walk.scroll_results(options.max_scroll);
            walk.scrape_all_results();
        }
        finish_console_harvest(scraper->results, in, out, options.interrupt);
    } catch (const HarvestInterrupted&) {
        line(out, interrupted_line);
        status = HARVEST_INTERRUPTED;
    } catch (const std::exception& error) {
        line(out, std::string("\n[UYARI] Hata oluştu: ") + error.what());
        status = HARVEST_FAILED;
    } catch (...) {
        line(out, "\n[UYARI] Hata oluştu: unknown error");
        status = HARVEST_FAILED;
    }
    if (scraper) scraper->close();
    return status;
}

// ---- Ctrl+C --------------------------------------------------------------------------------------

namespace {

std::atomic<bool> interrupted{false};
int wake_pipe[2] = {-1, -1};
pid_t owner_pid = 0;

extern "C" void on_interrupt(int) {
    // A process forked from us (the driver's guard) runs this handler until it installs its own;
    // it must not act for us.
    if (::getpid() != owner_pid) return;
    const int saved_errno = errno;
    if (interrupted.exchange(true)) {
        // A second Ctrl+C: end now. The guard still ends browser and driver when we are gone.
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    } else if (wake_pipe[1] >= 0) {
        (void)!::write(wake_pipe[1], "!", 1);
    }
    errno = saved_errno;
}

}  // namespace

void install_interrupt_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
        owner_pid = ::getpid();
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
    });
}

const std::atomic<bool>& interrupt_flag() { return interrupted; }

int interrupt_wake_fd() { return wake_pipe[0]; }

InterruptibleInput::InterruptibleInput(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) { setg(buffer_, buffer_, buffer_); }

InterruptibleInput::int_type InterruptibleInput::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        pollfd watch[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(watch, wake_fd_ >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return traits_type::eof();
        }
        if (wake_fd_ >= 0 && watch[1].revents != 0) return traits_type::eof();
        if (watch[0].revents & POLLNVAL) return traits_type::eof();
        if (watch[0].revents == 0) continue;
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return traits_type::eof();
        }
        if (got == 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }
}

}  // namespace qx
