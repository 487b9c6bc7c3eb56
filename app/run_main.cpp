// quarrix-run: an unattended run over the window's run controller and store, for schedules (cron,
// a systemd timer) and headless workstations. Prints the run's log lines to standard output and
// ends with the end-of-run block.
//
// A team's run (MongoDB deployments): --share puts the selection's searches in the database and
// prints the run's code; the operator's other workstations (same operator profile, each its own
// installation id) add themselves with --join CODE. Every workstation claims searches under a lease
// and shows the team's progress; the searches of one that dies come back after its lease.
//
// Exit status: 0 a completed run; 1 a run that ended with an error or with searches left undone
// (also a store that cannot be written: its searches wait in the checkpoint); 2 bad arguments (or no
// operator profile, or a run code that cannot be joined); 3 the store cannot be reached; 130 Ctrl+C,
// SIGTERM or SIGHUP (after the run has stopped cleanly; a second one ends the browsers at once).
// After Ctrl+C the run's last WhatsApp messages get one gateway time-out in all; a second Ctrl+C
// drops them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QTime>

#include "app/activity_log_format.h"
#include "app/operator_profile.h"
#include "common/platform/signals.h"
#include "common/program_start.h"
#include "common/text.h"
#include "contract/contract_update.h"
#include "notify/notification_sender.h"
#include "notify/run_notifications.h"
#include "notify/whatsapp_manager.h"
#include "proxy/proxy_rotation.h"
#include "run/local_run_queue.h"
#include "run/run_controller.h"
#include "settings/settings_manager.h"
#include "store/lease_keeper.h"
#include "store/team_run.h"
#include "store/store_factory.h"
#include "store/task_manager.h"

namespace {

using namespace qx;

const char* const USAGE =
    "usage: quarrix-run --province NAME --districts A,B,...|all --sectors S1,S2,... [options]\n"
    "       quarrix-run --resume [--retry-failed] [options]\n"
    "       quarrix-run --province NAME --districts ... --sectors ... --share [--lease SECONDS] [options]\n"
    "       quarrix-run --join CODE [options]\n"
    "  --province NAME     province as the reference data names it\n"
    "  --districts LIST    comma-separated district names, or all (every district of the province)\n"
    "  --sectors LIST      comma-separated sectors\n"
    "  --browsers N|auto   browsers at once; auto sizes them for the machine's cores and free\n"
    "                      memory (default: the settings', else auto)\n"
    "  --max-scroll N      scroll passes per list (default 20)\n"
    "  --speed MODE        rapid, fast, slow or turtle (default: the settings' speed mode)\n"
    "  --resume            go on with the interrupted run of the task checkpoint\n"
    "  --retry-failed      with --resume: search the failed searches again too\n"
    "  --checkpoint FILE   the task checkpoint (default tasklist.json)\n"
    "  --share             make the run a team's shared run and print its code (MongoDB deployments)\n"
    "  --lease SECONDS     with --share: how long a search stays a silent workstation's (default 60)\n"
    "  --join CODE         join a team's shared run by its code (MongoDB deployments)\n"
    "  --headless          browsers without a window\n"
    "  --full-page         the browsers load the whole page, images included (default: the settings'\n"
    "                      performance.lean_browser, on unless turned off, leaves images out)\n"
    "  --proxies FILE      proxies the browsers take turns on, one a line: http://host:port,\n"
    "                      https://host:port, socks4://host:port or socks5://host:port (blank lines\n"
    "                      and lines that begin with # are passed over); default: the settings'\n"
    "                      network.proxies, else none (direct). A proxy that cannot be reached is\n"
    "                      set aside; an unusual-traffic page sends the browser to the next one.\n"
    "                      Proxies that need a user name and password are refused. Website e-mail\n"
    "                      lookups always go direct.\n"
    "  --no-notify         send no WhatsApp messages for this run (after Ctrl+C the last ones get\n"
    "                      10 s in all; a second Ctrl+C drops them)\n"
    "The operator is the working directory's operator_profile.json (quarrix-admin profile makes it);\n"
    "the store and the map address come from the configuration, as for the window.\n"
    "Exit status: 0 every search done; 1 searches left undone or failed (a list that could not be read\n"
    "to its end, too many cards skipped, a store that cannot be written; --resume [--retry-failed] goes\n"
    "on with them); 2 bad arguments; 3 the store cannot be reached, or searches in a row ended on pages\n"
    "that are not the map's results; 130 Ctrl+C. A run the program ended says why in its last line:\n"
    "\"quarrix-run: the run was ended by the program: REASON\".\n";

std::atomic<int> interrupts{0};
extern "C" void on_interrupt(int) { interrupts.fetch_add(1); }

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    }
    return out;
}

struct Options {
    std::string province;
    std::string districts;
    std::vector<std::string> sectors;
    int browsers = -1;        // SettingsManager::kAutoBrowsers for auto; -1: the settings'
    int max_scroll = 20;
    bool resume = false;
    bool retry_failed = false;
    bool headless = false;
    bool full_page = false;
    bool test_waits = false;  // short waits for the tests' offline map site
    bool notify = true;
    std::string speed;        // empty: the settings' mode (none with --test-waits)
    std::string checkpoint = "tasklist.json";
    std::string proxies;      // --proxies FILE; empty: the settings' list
    std::string join;
    bool share = false;
    int lease_seconds = 60;
};

// Nothing (and the message on standard error) for arguments that do not make a run.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    const auto fail = [](const std::string& message) -> std::optional<Options> {
        std::cerr << "quarrix-run: " << message << "\n" << USAGE;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        const auto number = [&](int low, int high) -> std::optional<int> {
            const auto v = value();
            if (!v) return std::nullopt;
            try {
                std::size_t used = 0;
                const int n = std::stoi(*v, &used);
                if (used == v->size() && n >= low && n <= high) return n;
            } catch (...) {
            }
            return std::nullopt;
        };
        if (arg == "--headless") o.headless = true;
        else if (arg == "--resume") o.resume = true;
        else if (arg == "--retry-failed") o.retry_failed = true;
        else if (arg == "--test-waits") o.test_waits = true;
        else if (arg == "--full-page") o.full_page = true;
        else if (arg == "--no-notify") o.notify = false;
        else if (arg == "--share") o.share = true;
        else if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            std::exit(0);
        } else if (arg == "--speed") {
            const auto v = value();
            if (!v || !default_speed_mode(*v)) return fail("--speed needs rapid, fast, slow or turtle");
            o.speed = *v;
        } else if (arg == "--province" || arg == "--districts" || arg == "--sectors" || arg == "--checkpoint" ||
                   arg == "--join" || arg == "--proxies") {
            const auto v = value();
            if (!v || v->empty()) return fail(arg + " needs a value");
            if (arg == "--province") o.province = *v;
            else if (arg == "--districts") o.districts = *v;
            else if (arg == "--sectors") o.sectors = split_list(*v);
            else if (arg == "--checkpoint") o.checkpoint = *v;
            else if (arg == "--proxies") o.proxies = *v;
            else o.join = *v;
        } else if (arg == "--browsers") {
            if (i + 1 < argc && std::string(argv[i + 1]) == "auto") {
                ++i;
                o.browsers = SettingsManager::kAutoBrowsers;
                continue;
            }
            const auto n = number(1, SettingsManager::kMaxBrowsers);
            if (!n) {
                return fail("--browsers needs auto or a number from 1 to " + std::to_string(SettingsManager::kMaxBrowsers));
            }
            o.browsers = *n;
        } else if (arg == "--lease") {
            const auto n = number(1, 3600);
            if (!n) return fail("--lease needs a number of seconds from 1 to 3600");
            o.lease_seconds = *n;
        } else if (arg == "--max-scroll") {
            const auto n = number(1, 1000);
            if (!n) return fail("--max-scroll needs a number from 1 to 1000");
            o.max_scroll = *n;
        } else {
            return fail("unknown argument: " + arg);
        }
    }
    if (o.share && (o.resume || !o.join.empty())) return fail("--share makes a new run: not with --resume or --join");
    if (!o.join.empty() && o.resume) return fail("--join and --resume do not go together (--join again to go on)");
    if (!o.join.empty()) return o;
    if (o.resume) return o;
    if (o.province.empty()) return fail("--province is missing");
    if (o.districts.empty()) return fail("--districts is missing");
    if (o.sectors.empty()) return fail("--sectors is missing");
    return o;
}

// The run's WhatsApp messages, as the window sends them, on one sender thread in their order. In a
// team's run only the workstation that shared it sends the start and the completion.
class ConsoleNotifications {
public:
    ConsoleNotifications(const OperatorProfile& profile, const std::string& terminal, LogCallback log,
                         bool whole_run)
        : notifications_(std::make_shared<RunNotifications>(std::optional<nlohmann::ordered_json>(profile.to_json()),
                                                            terminal, std::move(log))),
          whole_run_(whole_run) {}
    ~ConsoleNotifications() {
        if (sender_) sender_->wait_idle();
    }

    // The run has ended: the last messages go out (the completion matters). After an interrupt the
    // whole wait is bounded by one gateway time-out, and a second interrupt drops what is left;
    // either way the messages not sent are counted in the log.
    void finish(const std::atomic<int>& interrupts, std::chrono::milliseconds bound, const LogCallback& log) {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        while (!sender_->wait_idle_for(std::chrono::milliseconds(100))) {
            if (interrupts == 0) continue;
            const auto now = std::chrono::steady_clock::now();
            if (!deadline) deadline = now + bound;
            if (interrupts < 2 && now < *deadline) continue;
            const std::size_t left = sender_->pending();
            // Aborts the send in hand and drops the queue.
            sender_.reset();
            log("WhatsApp: " + std::to_string(left) + (left == 1 ? " message" : " messages") + " not sent: " +
                    (interrupts >= 2 ? std::string("dropped at the second interrupt")
                                     : "the wait after the interrupt ended after " +
                                           std::to_string(bound.count() / 1000) + " s"),
                LogLevel::Warning);
            return;
        }
    }

    void started(const RunParameters& params, const ResumedFrom& resumed) {
        if (!whole_run_) return;
        sender_->post([n = notifications_, province = params.province,
                      count = static_cast<std::int64_t>(params.districts.size()), sectors = sector_summary(params.sectors),
                      resumed] { n->notify_task_started(province, count, sectors, resumed); });
    }
    void stopped(const RunCounters& counters) {
        sender_->post([n = notifications_, counters] { n->notify_task_stopped(counters); });
    }
    void hook_into(RunEvents& events) {
        auto n = notifications_;
        NotificationSender* sender = sender_.get();
        if (whole_run_) {
            events.task_completed = [n, sender](const RunCounters& c, const ResumedFrom& r) {
                sender->post([n, c, r] { n->notify_task_completed(c, r); });
            };
        }
        events.warning = [n, sender](const std::string& location, const std::string& error, const std::string& action) {
            sender->post([n, location, error, action] { n->send_whatsapp_warning(location, error, action); });
        };
        const auto previous = events.task_error;
        events.task_error = [n, sender, previous](const std::string& error) {
            if (previous) previous(error);
            sender->post([n, error] { n->notify_task_error(error); });
        };
    }

private:
    std::shared_ptr<RunNotifications> notifications_;
    bool whole_run_;
    std::unique_ptr<NotificationSender> sender_ = std::make_unique<NotificationSender>();
};

// The district names of the province as the reference data has them.
std::optional<std::vector<std::string>> all_districts(Store& store, const std::string& province) {
    for (const auto& p : store.get_provinces()) {
        if (p.name != province) continue;
        std::vector<std::string> names;
        for (const auto& d : store.get_districts(p.key())) names.push_back(d.name);
        return names;
    }
    return std::nullopt;
}

// What a joined run searches, from its units (index = district × sectors + sector).
RunParameters params_of_units(const std::vector<RunUnit>& units) {
    RunParameters p;
    for (const auto& u : units) {
        if (std::find(p.sectors.begin(), p.sectors.end(), u.sector) == p.sectors.end()) p.sectors.push_back(u.sector);
    }
    const std::size_t per_district = std::max<std::size_t>(1, p.sectors.size());
    for (std::size_t i = 0; i < units.size(); i += per_district) {
        p.districts.push_back(units[i].district_row);
        p.locations.push_back({units[i].province, units[i].district});
    }
    if (!units.empty()) p.province = units.front().province;
    p.all_provinces = std::any_of(units.begin(), units.end(), [&](const RunUnit& u) { return u.province != p.province; });
    return p;
}

// A team's run: created from `params` (--share) or joined (--join, `params` then filled from its
// units). Nothing, with the message on standard error and the exit status in `status`, when it
// cannot be had.
std::shared_ptr<TeamRun> team_run(Store& store, const Options& o, const std::string& user_id,
                                  const std::string& terminal, RunParameters& params, int& status) {
    status = 2;
    try {
        std::shared_ptr<TeamRun> queue =
            o.share ? create_team_run(store, user_id, terminal, plan_units(params), std::chrono::seconds(o.lease_seconds))
                    : join_team_run(store, o.join, user_id, terminal);
        if (!queue) {
            std::cerr << "quarrix-run: the store cannot be reached\n";
            status = 3;
            return nullptr;
        }
        if (!o.share) {
            params = params_of_units(queue->units());
            params.max_scroll = o.max_scroll;
        }
        return queue;
    } catch (const SharedRunError& e) {
        std::cerr << "quarrix-run: " << e.what() << "\n";
        return nullptr;
    }
}

// What a run is made of once the command line has been read.
struct PreparedRun {
    OperatorProfile profile;
    std::string terminal;
    std::shared_ptr<Store> store;
    std::optional<std::string> unwritable;  // the store answers but cannot be written
    std::shared_ptr<TaskManager> tasks;
    RunParameters params;
    RunSource source;
    std::shared_ptr<TeamRun> shared;  // a team's run
};

// The operator, this installation and the store. The exit status when they cannot be had.
std::optional<int> open_store(const Options& options, PreparedRun& run) {
    auto profile = load_operator_profile(operator_profile_path());
    if (!profile) {
        std::cerr << "quarrix-run: no operator profile in " << operator_profile_path().string()
                  << " (make it with quarrix-admin profile, or start the window once)\n";
        return 2;
    }
    run.profile = std::move(*profile);
    run.terminal = load_or_create_installation_id(installation_id_path());
    run.store = make_store();
    const bool team = options.share || !options.join.empty();
    if (team && std::string(run.store->backend()) != "mongodb") {
        std::cerr << "quarrix-run: team runs (--share, --join) need the MongoDB deployment (MONGODB_URI or "
                     "MONGODB_HOST); this workstation keeps its data in the embedded store\n";
        return 2;
    }
    const bool connected = run.store->connect_quarrix();
    run.unwritable = connected ? std::nullopt : run.store->unwritable_reason();
    if (!connected && !run.unwritable) {
        std::cerr << "quarrix-run: the store cannot be reached\n";
        return 3;
    }
    return std::nullopt;
}

// A resumed run from the checkpoint. The exit status when there is none, or nothing is left in it.
std::optional<int> resumed_source(const Options& options, PreparedRun& run) {
    const auto interrupted = find_interrupted_run(*run.tasks);
    if (!interrupted) {
        std::cerr << "quarrix-run: " << options.checkpoint << " holds no interrupted run to resume\n";
        return 2;
    }
    run.params = interrupted->params;
    run.source = resume_run(run.tasks, *interrupted, options.retry_failed);
    if (run.source.queue->progress().pending() > 0) return std::nullopt;
    // Nothing to do: no browser, no message.
    std::cout << "quarrix-run: nothing is left to do in the interrupted run";
    if (interrupted->failed > 0 && !options.retry_failed) {
        std::cout << " (" << interrupted->failed << " failed searches: --resume --retry-failed searches them again)";
    }
    std::cout << std::endl;
    return 0;
}

// A new run of the command line's selection, kept in the checkpoint or shared with a team.
std::optional<int> new_source(const Options& options, PreparedRun& run) {
    RunParameters& params = run.params;
    params.province = options.province;
    if (options.districts == "all") {
        const auto names = all_districts(*run.store, options.province);
        if (!names || names->empty()) {
            std::cerr << "quarrix-run: the reference data has no districts for " << options.province << "\n";
            return 2;
        }
        params.districts = *names;
    } else {
        params.districts = split_list(options.districts);
    }
    params.sectors = options.sectors;
    params.max_scroll = options.max_scroll;
    if (!options.share) {
        run.source = new_run(run.tasks, params);
        return std::nullopt;
    }
    int status = 0;
    run.shared = team_run(*run.store, options, run.profile.id, run.terminal, params, status);
    if (!run.shared) return status;
    return std::nullopt;
}

// Where the run's units come from (a team's run, the checkpoint's, or a new one) and how it paces
// its browsers. The exit status when the run ends here.
std::optional<int> choose_source(const Options& options, PreparedRun& run) {
    run.tasks = std::make_shared<TaskManager>(options.checkpoint);
    if (!options.join.empty()) {
        int status = 0;
        run.shared = team_run(*run.store, options, run.profile.id, run.terminal, run.params, status);
        if (!run.shared) return status;
    } else if (const auto status = options.resume ? resumed_source(options, run) : new_source(options, run)) {
        return status;
    }
    if (run.shared) {
        // A team's run lives in the database, not in this workstation's checkpoint.
        run.source.queue = run.shared;
        run.source.renew_every = LeaseKeeper::period_for(run.shared->lease());
        run.source.wait_poll = std::min<std::chrono::milliseconds>(std::chrono::seconds(2), run.source.renew_every);
    }
    RunParameters& params = run.params;
    params.headless = options.headless;
    params.pacing = options.speed.empty() ? run_pacing_from_settings(get_settings_manager())
                                          : *run_pacing_with_mode(get_settings_manager(), options.speed);
    if (options.test_waits && options.speed.empty()) {
        // The test waits stand for themselves, and lookups go one after another as they did.
        params.pacing.speed_mode = nullptr;
        params.pacing.email_lookups_at_once = 0;
    }
    params.browser_count = options.browsers >= 0 ? options.browsers : get_settings_manager().get_browser_count();
    return std::nullopt;
}

// The exit status of a finished run, with its last lines: what is left undone and why the program
// ended it.
int report(const PreparedRun& run, const RunController& controller, bool run_error) {
    const RunProgress left = run.source.queue->progress();
    const bool undone = left.completed < left.total;
    if (undone) {
        std::cerr << "quarrix-run: " << left.total - left.completed << " of " << left.total << " searches not done; "
                  << (run.shared ? "--join " + run.shared->code() : std::string("--resume")) << " goes on with them\n";
    }
    // A run the program ended says why as its last line (a person's Ctrl+C returned before).
    if (const auto reason = controller.end_reason()) {
        std::cerr << "quarrix-run: the run was ended by the program: " << *reason << "\n";
    }
    if (controller.end() == RunEnd::PageProblems) return 3;
    if (run_error || undone) return 1;
    return 0;
}

// Runs the prepared run on the console until it ends, or Ctrl+C stops it (a second one ends its
// browsers at once); the exit status.
int run_on_console(const Options& options, PreparedRun& run, const ProxyChoice& proxies) {
    std::mutex out_mutex;
    std::atomic<bool> run_error{false};
    RunEvents hooks;
    hooks.log = [&out_mutex](const std::string& message, LogLevel /*level*/) {
        std::lock_guard lock(out_mutex);
        std::cout << log_prefix(QTime::currentTime()).toStdString() << printable_text(message) << std::endl;
    };
    hooks.task_error = [&run_error](const std::string&) { run_error = true; };
    if (run.unwritable) {
        // Nothing could be stored: no browser starts, and the run's searches wait in the checkpoint.
        hooks.log("[STORE] " + run.store->location() + " cannot be written (" + *run.unwritable +
                      "): no search was made; --resume goes on with the run once the store can be written",
                  LogLevel::Error);
        return 1;
    }
    if (run.shared) {
        const RunProgress team = run.shared->progress();
        hooks.log("Shared run code: " + run.shared->code(), LogLevel::Success);
        if (options.share) hooks.log("Other workstations join with: quarrix-run --join " + run.shared->code(), LogLevel::Info);
        hooks.log("[TEAM] " + std::to_string(team.completed) + " of " + std::to_string(team.total) + " searches done",
                  LogLevel::Info);
    }

    // A page contract offered by the update service is taken before the first search.
    if (const auto outcome = refresh_page_contract()) hooks.log(outcome->line, outcome->level);

    std::optional<ConsoleNotifications> messages;
    if (options.notify) {
        messages.emplace(run.profile, run.terminal, hooks.log, options.join.empty());
        messages->hook_into(hooks);
        messages->started(run.params,
                          run.source.resumed ? ResumedFrom{run.source.done_before, run.source.total_units} : ResumedFrom{});
    }

    auto state = std::make_shared<RunState>();
    auto controller = std::make_shared<RunController>(state, run.store, run.profile.id, run.terminal, hooks);
    // HANG_UP: the terminal or the session went away: stop as for TERMINATE.
    platform::catch_signals({platform::INTERRUPT, platform::TERMINATE, platform::HANG_UP}, on_interrupt);
    // A file-size limit makes a write fail (and the run stop cleanly) instead of killing the process.
    platform::ignore_signal(platform::FILE_TOO_LARGE);
    state->control.start();
    const auto rotation =
        proxies.proxies.empty() ? nullptr : std::make_shared<ProxyRotation>(proxies.proxies, hooks.log);
    controller->start(run.params,
                      default_scraper_factory(options.test_waits ? ScraperTiming::quick() : ScraperTiming{}, std::nullopt,
                                              rotation,
                                              options.full_page ? std::optional(BrowserDiet::full_page())
                                                                : std::nullopt),
                      options.test_waits ? RunTiming::quick() : RunTiming{}, run.source);
    bool stopping = false;
    while (!controller->reap(std::chrono::milliseconds(100))) {
        if (interrupts >= 1 && !stopping && state->is_running()) {
            stopping = true;
            if (messages) messages->stopped(state->counters());
            hooks.log("Scraping stopped by user", LogLevel::Warning);
            state->control.stop();
        }
        if (interrupts >= 2) controller->abort(std::chrono::seconds(3));
    }
    // The last messages go out before the program ends.
    if (messages) messages->finish(interrupts, WhatsAppOptions{}.request_timeout, hooks.log);
    messages.reset();
    run.store->close();
    if (stopping) return 130;
    return report(run, *controller, run_error);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto start = qx::start_program(argc, argv, "quarrix-run", USAGE); start.exit_status) return *start.exit_status;
    QCoreApplication app(argc, argv);
    const auto options = parse(argc, argv);
    if (!options) return 2;
    // Before anything is opened: a proxy list that cannot be used is the operator's to mend.
    const ProxyChoice proxies = proxies_to_use(options->proxies, get_settings_manager().get_proxies());
    if (!proxies.errors.empty()) {
        for (const auto& error : proxies.errors) std::cerr << "quarrix-run: " << error << "\n";
        return 2;
    }
    PreparedRun run;
    if (const auto status = open_store(*options, run)) return *status;
    if (const auto status = choose_source(*options, run)) return *status;
    return run_on_console(*options, run, proxies);
}
