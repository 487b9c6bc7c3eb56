// The longest the main window's UI thread stands still (an event-loop heartbeat's worst lateness)
// in five situations: starting with the database down, a run whose WhatsApp gateway takes
// connections and never answers, opening the history at 100,000 documents, the record export of
// those rows, and quitting during a run. One line per situation, with a breakdown of the calls the
// UI thread makes itself (button handlers, building the window) and what the UI thread was doing
// while it was late (on a CPU, waiting for one, or asleep in which system call) below it.
// Run: ctest --test-dir <build> -L bench -R bench_ui_stall -V
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "embedded_fill.h"
#include "history/widgets/data_history_viewer.h"
#include "run_test_support.h"
#include "store/embedded/embedded_store.h"
#include "config/secure_config.h"
#include "support/silent_server.h"
#include "support/ui_heartbeat.h"

namespace qx::test {
namespace {

constexpr int kDocuments = 100000;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f on %ld cores", one, five, fifteen, sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

void report(const char* scenario, qint64 stall_ms) {
    std::printf("[BENCH] longest UI-thread stall: %-42s %5lld ms (goal <= 100 ms)   load average %s\n", scenario,
                static_cast<long long>(stall_ms), load_average().c_str());
    std::fflush(stdout);
}

void detail(const std::string& text) {
    std::printf("[BENCH]     %s\n", text.c_str());
    std::fflush(stdout);
}

std::string ms(qint64 value) { return std::to_string(value) + " ms"; }

// How long one call holds the UI thread.
qint64 timed(const std::function<void()>& call) {
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.elapsed();
}

// What the UI thread was doing while it was late, seen from another thread through /proc: every
// 5 ms while no beat has come for 50 ms, its scheduler state and, when asleep, the system call it
// sleeps in. Tells a stall that waits (a join, a socket) from one that computes or only waited for
// a CPU on a loaded machine.
class StallWitness {
public:
    StallWitness() : ui_thread_(static_cast<pid_t>(::syscall(SYS_gettid))) {
        beat_.setTimerType(Qt::PreciseTimer);
        beat_.callOnTimeout([this] { beat(); });
        last_beat_ns_ = now_ns();
        last_sched_ = schedstat();
        beat_.start(10);
        sampler_ = std::thread([this] { sample(); });
    }
    ~StallWitness() {
        stopping_ = true;
        if (sampler_.joinable()) sampler_.join();
    }
    // "longest gap 130 ms: on a CPU 10 ms, waiting for one 0 ms, asleep 120 ms; while late: asleep in
    // futex 120 ms, ..." (the sampled states, most first).
    std::string summary() {
        stopping_ = true;
        if (sampler_.joinable()) sampler_.join();
        std::multimap<int, std::string, std::greater<>> ordered;
        for (const auto& [what, samples] : samples_) ordered.emplace(samples, what);
        const auto ms = [](qint64 ns) { return std::to_string(ns / 1000000) + " ms"; };
        std::string text = "longest gap " + ms(worst_.gap) + ": on a CPU " + ms(worst_.cpu) + ", waiting for one " +
                           ms(worst_.waiting) + ", asleep " + ms(worst_.gap - worst_.cpu - worst_.waiting) +
                           "; sampled while late: ";
        for (const auto& [samples, what] : ordered) {
            text += (text.back() == ' ' ? "" : ", ") + what + " " + std::to_string(samples * kSampleMs) + " ms";
        }
        return ordered.empty() ? text + "never 50 ms late" : text;
    }

private:
    static constexpr int kSampleMs = 5;
    // The UI thread's time on a CPU and waiting for one, in ns.
    struct Sched {
        qint64 gap = 0, cpu = 0, waiting = 0;
    };
    static Sched schedstat() {
        std::ifstream in("/proc/thread-self/schedstat");
        Sched s;
        in >> s.cpu >> s.waiting;
        return s;
    }
    void beat() {
        const qint64 now = now_ns();
        const Sched sched = schedstat();
        const Sched gap{now - last_beat_ns_, sched.cpu - last_sched_.cpu, sched.waiting - last_sched_.waiting};
        if (gap.gap > worst_.gap) worst_ = gap;
        last_sched_ = sched;
        last_beat_ns_ = now;
    }
    static qint64 now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::string task_file(const char* name) const {
        std::ifstream in("/proc/self/task/" + std::to_string(ui_thread_) + "/" + name);
        std::string text;
        std::getline(in, text);
        return text;
    }
    static std::string syscall_name(const std::string& number) {
        static const std::map<std::string, std::string> names = {
            {"0", "read"},       {"1", "write"},         {"7", "poll"},   {"23", "select"}, {"35", "nanosleep"},
            {"42", "connect"},   {"74", "fsync"}, {"75", "fdatasync"},   {"61", "wait4 (a child process)"},       {"202", "futex (a lock, join or condition)"},
            {"230", "clock_nanosleep"}, {"232", "epoll_wait"}, {"270", "pselect6"},  {"271", "ppoll"}};
        const auto it = names.find(number);
        return it == names.end() ? "system call " + number : it->second;
    }
    std::string state() const {
        const std::string stat = task_file("stat");
        const auto close = stat.rfind(')');
        const char code = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        if (code == 'R') return "running or waiting for a CPU";
        std::istringstream call(task_file("syscall"));
        std::string number;
        call >> number;
        // "running": it woke between the two reads.
        return number == "running" ? "running or waiting for a CPU" : "asleep in " + syscall_name(number);
    }
    void sample() {
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
            if (now_ns() - last_beat_ns_ > 50'000'000) ++samples_[state()];
        }
    }

    pid_t ui_thread_;
    QTimer beat_;
    std::atomic<qint64> last_beat_ns_{0};
    Sched last_sched_, worst_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, int> samples_;  // the sampler's own until it has been joined
    std::thread sampler_;
};

bool saved_lines_at_least(RunWindow& r, int count) {
    int saved = 0;
    for (const auto& m : r.messages()) saved += m.endsWith(" - Saved!");
    return saved >= count;
}

QPushButton* button(RunWindow& r, const char* name) { return child<QPushButton>(r.w(), name); }

// --- start with the database down --------------------------------------------------------------

enum class Database { Up, Silent, Refusing };

struct StartFigures {
    qint64 building = 0;       // constructing and showing the window
    qint64 stall = 0;          // the heartbeat's worst, building included
    qint64 stall_shown = 0;    // the worst once the window was shown
    qint64 lists_ready = 0;    // until the lists (or the error box) were there
    std::string witness;
};

StartFigures start_window(Database database) {
    AppDirs dirs;
    ScriptedBoxes boxes;
    use_reference_database();
    QuarrixScraperPro::update_check_on_start = false;
    const SilentServer silent;
    if (database != Database::Up) {
        const int port = database == Database::Silent ? silent.port() : free_port();
        ::setenv("MONGODB_HOST", "127.0.0.1", 1);
        ::setenv("MONGODB_PORT", std::to_string(port).c_str(), 1);
    }
    SecureConfig::set_encrypted_data(std::nullopt);

    StartFigures f;
    QElapsedTimer clock;
    clock.start();
    const UiHeartbeat heartbeat;
    StallWitness witness;
    std::unique_ptr<QuarrixScraperPro> window;
    f.building = timed([&] {
        window = std::make_unique<QuarrixScraperPro>(run_tester(), kRunTerminal);
        window->show();
    });
    const UiHeartbeat shown;
    EXPECT_TRUE(wait_for([&] { return !window->loading_lists(); }, 90));
    f.lists_ready = clock.elapsed();
    pump(0.2);
    f.stall = heartbeat.worst_lateness_ms();
    f.stall_shown = shown.worst_lateness_ms();
    f.witness = witness.summary();
    EXPECT_EQ(boxes->message_boxes(), database == Database::Up ? 0u : 1u);
    window.reset();
    return f;
}

TEST(BenchUiStall, StartWithTheDatabaseDown) {
    const struct {
        Database database;
        const char* what;
    } cases[] = {{Database::Up, "database up (for comparison)"},
                 {Database::Silent, "server takes the connection, never answers"},
                 {Database::Refusing, "nothing listens on the port"}};
    qint64 worst = 0;
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        const StartFigures f = start_window(c.database);
        if (c.database != Database::Up) worst = std::max(worst, f.stall);
        lines.push_back(std::string(c.what) + ": stall " + ms(f.stall) + " (building and showing the window " +
                        ms(f.building) + ", after it was shown " + ms(f.stall_shown) + "); lists or error box after " +
                        ms(f.lists_ready) + "\n[BENCH]       " + f.witness);
    }
    report("start with the database down", worst);
    for (const auto& line : lines) detail(line);
}

// --- a run with a gateway that never answers ---------------------------------------------------

TEST(BenchUiStall, RunWithAnUnreachableGateway) {
    const SilentServer gateway;
    ASSERT_GT(gateway.port(), 0);
    RunWindow r(-1, false);
    put_gateway(gateway.url());
    r.open();
    r->show();
    r.choose(1, {"Tamirci qxcount20"});

    const UiHeartbeat heartbeat;
    StallWitness witness;
    const qint64 start = timed([&] { button(r, "start_button")->click(); });
    ASSERT_TRUE(wait_for([&] { return saved_lines_at_least(r, 1); }, 60));
    const qint64 pause = timed([&] { button(r, "pause_button")->click(); });
    pump(0.3);
    const qint64 resume = timed([&] { button(r, "resume_button")->click(); });
    ASSERT_TRUE(wait_for([&] { return saved_lines_at_least(r, 3); }, 60));
    r.boxes->answer(true);  // "Are you sure you want to stop scraping?"
    const qint64 stop = timed([&] { button(r, "stop_button")->click(); });
    ASSERT_TRUE(r.wait_until_idle(90));
    pump(1.0);  // the end of the run, its completion message waiting behind the others
    report("run with an unreachable gateway", heartbeat.worst_lateness_ms());
    detail("button handlers: START " + ms(start) + ", PAUSE " + ms(pause) + ", RESUME " + ms(resume) + ", STOP " +
           ms(stop));
    detail(witness.summary());

    // Leaving while a message still waits for the gateway.
    const UiHeartbeat leaving;
    StallWitness leaving_witness;
    r.boxes->answer(true);  // "Do you want to quit?"
    const qint64 closing = timed([&] { r->on_closing(); });
    const qint64 destroying = timed([&] { r.destroy_window(); });
    pump(0.1);
    detail("then quitting with a message waiting on the gateway: stall " + ms(leaving.worst_lateness_ms()) +
           " (closing " + ms(closing) + ", destroying the window " + ms(destroying) + "); " + leaving_witness.summary());
}

// --- quitting during a run -----------------------------------------------------------------------

TEST(BenchUiStall, QuittingMidRun) {
    RunWindow r;
    r->show();
    r.choose(1, {"Manav qxcount30"});
    button(r, "start_button")->click();
    ASSERT_TRUE(wait_for([&] { return saved_lines_at_least(r, 2); }, 60));
    ASSERT_TRUE(r->worker_active());

    r.boxes->answer(true);  // "Do you want to quit?"
    const UiHeartbeat heartbeat;
    StallWitness witness;
    qint64 closing = -1, destroying = -1;
    // The window's own closing path (its close button), then the process destroys it once its last
    // window has closed, on a later turn of the event loop.
    QObject::connect(&r.w(), &QuarrixScraperPro::closed, &r.w(), [&] {
        QTimer::singleShot(0, [&] { destroying = timed([&] { r.destroy_window(); }); });
    }, Qt::QueuedConnection);
    QTimer::singleShot(20, [&] { closing = timed([&] { r->close(); }); });
    ASSERT_TRUE(wait_for([&] { return !r.has_window(); }, 60));
    pump(0.1);
    report("quitting mid-run", heartbeat.worst_lateness_ms());
    detail("closing (stopping the run, ending the browser and ChromeDriver) " + ms(closing) +
           ", destroying the window " + ms(destroying));
    detail(witness.summary());
}

// --- the history and the record export at 100,000 documents (embedded store) -----------------

// 100,000 documents of the run operator and 1,000 of another in a new embedded store file.
void fill_embedded(const std::filesystem::path& file) {
    EmbeddedStore store(EmbeddedSettings{file.string(), {}});
    ASSERT_TRUE(store.connect_quarrix());
    std::vector<BsonDoc> documents;
    documents.reserve(kDocuments + 1000);
    for (int i = 0; i < kDocuments + 1000; ++i) {
        const bool ours = i < kDocuments;
        documents.push_back(stored_bson(i, ours ? run_tester().id : "other-user", "Firma " + std::to_string(i),
                                        "05" + std::to_string(300000000 + i), true));
    }
    insert_embedded_companies(file.string(), documents);
    store.close();
}

TEST(BenchUiStall, HistoryAndRecordExportAtHundredThousandDocuments) {
    AppDirs dirs;
    ScriptedBoxes boxes;
    QuarrixScraperPro::update_check_on_start = false;
    const auto file = dirs.work() / "quarrix.db";
    fill_embedded(file);
    use_embedded_store(file);
    auto window = std::make_unique<QuarrixScraperPro>(run_tester(), kRunTerminal);
    window->show();
    wait_for_lists(*window);

    {
        const UiHeartbeat heartbeat;
        StallWitness witness;
        QElapsedTimer clock;
        clock.start();
        const qint64 click = timed([&] { child<QPushButton>(*window, "history_button")->click(); });
        auto* viewer = window->findChild<DataHistoryViewer*>();
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(wait_for([&] { return !viewer->busy(); }, 300));
        const qint64 all = clock.elapsed();
        pump(0.2);
        report("opening the history at 100,000 documents", heartbeat.worst_lateness_ms());
        detail("the button's handler " + ms(click) + "; every document shown after " + ms(all));
        detail(witness.summary());
        EXPECT_EQ(viewer->model().filtered_data().size(), static_cast<std::size_t>(kDocuments));
        viewer->close();
        viewer->deleteLater();
        pump(0.2);
    }
    {
        boxes->answer_path(QString::fromStdString((dirs.work() / "records.xlsx").string()));
        const UiHeartbeat heartbeat;
        StallWitness witness;
        QElapsedTimer clock;
        clock.start();
        const qint64 click = timed([&] { child<QPushButton>(*window, "export_button")->click(); });
        ASSERT_TRUE(wait_for([&] { return boxes->message_boxes() > 0; }, 300));
        const qint64 all = clock.elapsed();
        pump(0.2);
        report("record export of 100,000 rows", heartbeat.worst_lateness_ms());
        detail("the button's handler " + ms(click) + "; the file written after " + ms(all));
        detail(witness.summary());
        EXPECT_EQ(boxes->count(DialogKind::Information), 1u) << boxes->shown.back().text.toStdString();
    }
    window.reset();
    ::unsetenv("QUARRIX_DB_PATH");
}

}  // namespace
}  // namespace qx::test
