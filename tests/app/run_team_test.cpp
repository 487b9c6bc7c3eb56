// A team on one run: quarrix-run processes of one operator on different workstations (working
// directories, so each has its own installation id) share a run in the fixture's FerretDB, over the
// offline map site with headless Chromium. Every search is done once, the union of the stored
// documents is complete and holds nothing twice; the search of a workstation killed (or frozen) in
// the middle of it is finished by the other once its lease has run out; a workstation with nothing
// to claim waits for the searches held elsewhere, and Ctrl+C ends the wait. The run's start and
// completion messages come from the workstation that shared it; each sends its own errors.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/operator_profile.h"
#include "common/text.h"
#include "fake_gateway.h"
#include "i18n/language_manager.h"
#include "run_test_support.h"
#include "store/store_factory.h"
#include "support/held.h"

namespace qx::test {
namespace {

const std::string kProvince = "Testili";
const std::vector<std::string> kDistricts{"Alpha", "Beta", "Gamma", "Delta"};
const std::vector<std::string> kSectors{"Kasap qxcount8", "Fırın qxcount7"};

QStringList share_args(int lease_seconds) {
    return {"--province", QString::fromStdString(kProvince), "--districts", "Alpha,Beta,Gamma,Delta", "--sectors",
            "Kasap qxcount8,Fırın qxcount7", "--share", "--lease", QString::number(lease_seconds)};
}

std::string query(const std::string& district, const std::string& sector) {
    return sector + ", " + district + ", " + kProvince;
}

// One workstation: quarrix-run in a working directory of its own (its own terminal_id.txt), with
// the team's operator profile.
class Workstation {
public:
    Workstation(const MapSite& site, const CountingDriver& driver, const OperatorProfile& profile) {
        EXPECT_TRUE(save_operator_profile(dir / "operator_profile.json", profile));
        // No website fetches: the listings' websites are made-up domains.
        write_file(dir / "user_settings.json", R"({"data_collection": {"collect_emails": false}})");
        env = QProcessEnvironment::systemEnvironment();
        env.insert("MAPS_BASE_URL", QString::fromStdString(site.base_url()));
        env.insert("CHROMEDRIVER_PATH", QString::fromStdString(driver.options().configured_driver));
    }

    void start(const QStringList& args) {
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QString::fromStdString(dir.path().string()));
        process->start(QString::fromStdString((bin_dir() / "quarrix-run").string()),
                       args + QStringList{"--headless", "--test-waits"} +
                           (args.contains("--browsers") ? QStringList{} : QStringList{"--browsers", "1"}));
        ASSERT_TRUE(process->waitForStarted(10000));
    }
    // Takes the output that has arrived; false once the program has ended and everything is read.
    bool pump(int wait_ms = 20) {
        if (!process) return false;
        const bool running = process->state() == QProcess::Running;
        if (running) process->waitForReadyRead(wait_ms);
        pending += QString::fromUtf8(process->readAllStandardOutput());
        errors += QString::fromUtf8(process->readAllStandardError());
        const int cut = static_cast<int>(pending.lastIndexOf('\n'));
        if (cut >= 0) {
            for (const QString& line : pending.left(cut).split('\n')) lines << line.mid(line.indexOf("] ") + 2);
            pending = pending.mid(cut + 1);
        }
        return running;
    }
    int finish(int seconds = 240) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pump(50) && std::chrono::steady_clock::now() < deadline) {
        }
        process->waitForFinished(10000);
        pump(0);
        if (!pending.isEmpty()) lines << pending;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
    // "Search completed for Alpha - Kasap qxcount8" lines, as map queries, in order.
    std::vector<std::string> searched() const {
        std::vector<std::string> out;
        const QString prefix = QStringLiteral("Search completed for ");
        for (const QString& line : lines) {
            if (!line.startsWith(prefix)) continue;
            const QStringList parts = line.mid(prefix.size()).split(QStringLiteral(" - "));
            if (parts.size() == 2) out.push_back(query(to_std(parts[0]), to_std(parts[1])));
        }
        return out;
    }
    // Listings saved since the last search began.
    int saved_in_last_search() const {
        int saved = 0;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("Search completed for "))) saved = 0;
            else if (line.endsWith(QStringLiteral(" - Saved!"))) ++saved;
        }
        return saved;
    }
    std::string code() const {
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("Shared run code: "))) return to_std(line.mid(17).trimmed());
        }
        return {};
    }
    std::string installation() const { return trim(read_file(dir / "terminal_id.txt")); }
    int count(const QString& line) const { return static_cast<int>(lines.count(line)); }
    std::string log() const { return to_std(lines.join('\n') + "\n--- stderr ---\n" + errors); }

    TempDir dir;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> process;
    QStringList lines;
    QString pending;
    QString errors;
};

class TeamRun : public ::testing::Test {
protected:
    void SetUp() override {
        use_reference_database();
        ASSERT_GT(site.start(), 0);
    }
    // Pumps both workstations until `done` holds (true) or `seconds` pass.
    bool pump_until(Workstation& a, Workstation& b, const std::function<bool()>& done, int seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            a.pump();
            b.pump();
            if (done()) return true;
        }
        return false;
    }
    // Starts the run on `a` and has `b` join it by the code `a` printed.
    void share_and_join(Workstation& a, Workstation& b, int lease_seconds) {
        a.start(share_args(lease_seconds));
        ASSERT_TRUE(pump_until(a, b, [&] { return !a.code().empty(); }, 60)) << a.log();
        b.start({"--join", QString::fromStdString(a.code())});
    }
    std::size_t unit_count() const { return kDistricts.size() * kSectors.size(); }

    AppDirs dirs;
    MapSite site;
    CountingDriver driver;
    OperatorProfile profile{"65e5f6a7b8c9d0e1f2a3b4c5", "team", "Team Lead", "+905321112233", "", ""};
};

TEST_F(TeamRun, TwoWorkstationsSearchEveryUnitOnceAndStoreTheWholeSelectionOnce) {
    Workstation a(site, driver, profile), b(site, driver, profile);
    share_and_join(a, b, 60);
    EXPECT_EQ(a.finish(), 0) << a.log();
    EXPECT_EQ(b.finish(), 0) << b.log();
    EXPECT_NE(a.installation(), b.installation());
    const std::string code = a.code();
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(b.code(), code);
    EXPECT_EQ(a.count(QString::fromStdString("Other workstations join with: quarrix-run --join " + code)), 1);

    // Every unit searched exactly once at the map site, by one workstation or the other, and both
    // took part.
    const auto queries = site.search_queries();
    EXPECT_EQ(queries.size(), unit_count());
    for (const auto& d : kDistricts) {
        for (const auto& s : kSectors) EXPECT_EQ(std::count(queries.begin(), queries.end(), query(d, s)), 1) << d << s;
    }
    EXPECT_GE(a.searched().size(), 1u) << a.log();
    EXPECT_GE(b.searched().size(), 1u) << b.log();
    EXPECT_EQ(a.searched().size() + b.searched().size(), unit_count());

    // The union of what both stored: the whole selection, nothing twice.
    EXPECT_EQ(stored_phones_once(profile.id), expected_phones(site, kProvince, kDistricts, kSectors));
    // The team's progress, as each saw it: the last unit done makes 8 of 8 on one of them.
    const QString all_done = QStringLiteral("[TEAM] 8 of 8 searches done");
    EXPECT_GE(a.count(all_done) + b.count(all_done), 1) << a.log() << b.log();
}

TEST_F(TeamRun, TheUnitOfAWorkstationKilledMidUnitIsFinishedByTheOtherAfterItsLease) {
    Workstation a(site, driver, profile), b(site, driver, profile);
    share_and_join(a, b, 3);
    // Both at work; `a` has finished a unit and is saving listings of its next one.
    ASSERT_TRUE(pump_until(a, b, [&] {
        return !b.searched().empty() && a.searched().size() >= 2 && a.saved_in_last_search() >= 2;
    })) << a.log() << b.log();
    const std::string killed = a.searched().back();
    const auto family = descendants(static_cast<pid_t>(a.process->processId()));
    ::kill(static_cast<pid_t>(a.process->processId()), SIGKILL);
    a.finish(30);

    EXPECT_EQ(b.finish(), 0) << b.log();
    // The killed unit is searched once more, by `b`, and every other one exactly once.
    const auto queries = site.search_queries();
    EXPECT_EQ(queries.size(), unit_count() + 1);
    for (const auto& d : kDistricts) {
        for (const auto& s : kSectors) {
            const auto q = query(d, s);
            EXPECT_EQ(std::count(queries.begin(), queries.end(), q), q == killed ? 2 : 1) << q;
        }
    }
    const auto by_b = b.searched();
    EXPECT_EQ(std::count(by_b.begin(), by_b.end(), killed), 1) << b.log();
    EXPECT_EQ(b.count(QStringLiteral("[TEAM] 8 of 8 searches done")), 1) << b.log();

    // What `a` stored before it died is kept; `b` skipped those listings as duplicates; together
    // the whole selection, nothing twice.
    EXPECT_EQ(stored_phones_once(profile.id), expected_phones(site, kProvince, kDistricts, kSectors));
    // No browser or ChromeDriver of either outlives its program.
    const auto left = still_alive_after(family, 15);
    EXPECT_TRUE(left.empty()) << describe(left);
}

// A workstation frozen mid-unit (a suspended laptop, a stalled machine) past its lease: the other
// takes the unit over, and the frozen one, once it runs again, learns from its next renewal that the
// unit is no longer its own, stops it without marking it, and goes on with the run.
TEST_F(TeamRun, AWorkstationFrozenPastItsLeaseLeavesItsUnitToTheOneThatTookItOver) {
    Workstation a(site, driver, profile), b(site, driver, profile);
    share_and_join(a, b, 3);
    ASSERT_TRUE(pump_until(a, b, [&] { return !b.searched().empty() && a.saved_in_last_search() >= 1; }))
        << a.log() << b.log();
    const std::string frozen = a.searched().back();
    const auto a_pid = static_cast<pid_t>(a.process->processId());
    ::kill(a_pid, SIGSTOP);
    const bool taken_over = pump_until(a, b, [&] {
        const auto by_b = b.searched();
        return std::count(by_b.begin(), by_b.end(), frozen) == 1;
    });
    ::kill(a_pid, SIGCONT);
    ASSERT_TRUE(taken_over) << b.log();

    EXPECT_EQ(a.finish(), 0) << a.log();
    EXPECT_EQ(b.finish(), 0) << b.log();
    EXPECT_EQ(std::count_if(a.lines.begin(), a.lines.end(),
                            [](const QString& l) { return l.endsWith(" was taken over by another workstation; left to it"); }),
              1)
        << a.log();
    // Searched by both, marked once (by `b`); every other unit searched once; nothing stored twice.
    const auto queries = site.search_queries();
    for (const auto& d : kDistricts) {
        for (const auto& s : kSectors) {
            const auto q = query(d, s);
            EXPECT_EQ(std::count(queries.begin(), queries.end(), q), q == frozen ? 2 : 1) << q;
        }
    }
    EXPECT_EQ(stored_phones_once(profile.id), expected_phones(site, kProvince, kDistricts, kSectors));
    EXPECT_GE(a.count(QStringLiteral("[TEAM] 8 of 8 searches done")) + b.count(QStringLiteral("[TEAM] 8 of 8 searches done")),
              1);
}

// A workstation with nothing left to claim waits while another holds a unit under a live lease,
// and Ctrl+C ends the wait at once; the holder finishes the run.
TEST_F(TeamRun, AWorkstationWaitsForUnitsHeldElsewhereAndCtrlCEndsTheWait) {
    Workstation a(site, driver, profile), b(site, driver, profile);
    share_and_join(a, b, 60);
    ASSERT_TRUE(pump_until(a, b, [&] { return !b.searched().empty() && a.saved_in_last_search() >= 1; }))
        << a.log() << b.log();
    const auto a_pid = static_cast<pid_t>(a.process->processId());
    ::kill(a_pid, SIGSTOP);
    const auto waiting = [&] {
        return std::any_of(b.lines.begin(), b.lines.end(), [](const QString& l) {
            return l.startsWith(QStringLiteral("[TEAM] Waiting: 1 search is in progress elsewhere"));
        });
    };
    const bool waited = pump_until(a, b, waiting);
    if (waited) ::kill(static_cast<pid_t>(b.process->processId()), SIGINT);
    const auto interrupted = std::chrono::steady_clock::now();
    const int b_status = waited ? b.finish(60) : -1;
    const auto stop_took = std::chrono::steady_clock::now() - interrupted;
    ::kill(a_pid, SIGCONT);
    ASSERT_TRUE(waited) << b.log();
    EXPECT_EQ(b_status, 130) << b.log();
    // Not the lease (a minute): the wait looks at STOP while it waits.
    EXPECT_LT(stop_took, std::chrono::seconds(30));

    EXPECT_EQ(a.finish(), 0) << a.log();
    EXPECT_EQ(a.count(QStringLiteral("[TEAM] 8 of 8 searches done")), 1) << a.log();
    const auto queries = site.search_queries();
    EXPECT_EQ(queries.size(), unit_count());
    EXPECT_EQ(stored_phones_once(profile.id), expected_phones(site, kProvince, kDistricts, kSectors));
}

// The messages the operator's workstations sent, as the database records them: (terminal, title).
std::multiset<std::pair<std::string, std::string>> sent_messages(const std::string& user_id) {
    const std::unique_ptr<Store> store = make_store();
    std::multiset<std::pair<std::string, std::string>> out;
    const auto title_of = [](const std::string& message) {
        for (const char* key : {"task_started_title", "task_completed_title", "task_error_title",
                                "task_stopped_title", "task_warning_title"}) {
            const std::string title = to_std(get_language_manager().get(std::string("whatsapp_messages.") + key));
            if (!title.empty() && message.find(title) != std::string::npos) return std::string(key);
        }
        return message;
    };
    EXPECT_TRUE(store->connect_quarrix());
    EXPECT_TRUE(held(store->read_operator_documents("whatsapp_sent", user_id, false, [&](nlohmann::ordered_json&& d) {
        EXPECT_EQ(d.value("status", ""), "sent") << d.dump();
        out.emplace(d.value("terminal_id", ""), title_of(d.value("message", "")));
        return true;
    })));
    store->close();
    return out;
}

// The sharing workstation sends the start and the completion of the whole run; a joined one sends
// neither, but its own error (its browser cannot start) goes out from it.
TEST_F(TeamRun, StartAndCompletionComeFromTheSharerAndEachWorkstationSendsItsOwnError) {
    FakeGateway gateway;
    put_gateway(gateway.base_url());
    CountingDriver broken(0);
    Workstation a(site, driver, profile), b(site, broken, profile);
    a.start({"--province", QString::fromStdString(kProvince), "--districts", "Alpha,Beta", "--sectors",
             "Kasap qxcount3", "--share", "--lease", "3"});
    ASSERT_TRUE(pump_until(a, b, [&] { return !a.code().empty(); }, 60)) << a.log();
    b.start({"--join", QString::fromStdString(a.code())});
    EXPECT_EQ(a.finish(), 0) << a.log();
    EXPECT_EQ(b.finish(), 1) << b.log();
    EXPECT_EQ(stored_phones_once(profile.id), expected_phones(site, kProvince, {"Alpha", "Beta"}, {"Kasap qxcount3"}));

    const struct {
        const Workstation& ws;
        std::vector<std::pair<QString, int>> lines;
    } expected[] = {
        {a, {{"WhatsApp notification sent (Task Started)", 1}, {"WhatsApp notification sent (Task Completed)", 1},
             {"WhatsApp error notification sent", 0}}},
        {b, {{"WhatsApp notification sent (Task Started)", 0}, {"WhatsApp notification sent (Task Completed)", 0},
             {"WhatsApp error notification sent", 1}}},
    };
    for (const auto& e : expected) {
        for (const auto& [line, n] : e.lines) EXPECT_EQ(e.ws.count(line), n) << to_std(line) << "\n" << e.ws.log();
    }
    EXPECT_EQ(gateway.request_count(), 3u);
    const std::multiset<std::pair<std::string, std::string>> wanted{{a.installation(), "task_started_title"},
                                                                    {a.installation(), "task_completed_title"},
                                                                    {b.installation(), "task_error_title"}};
    EXPECT_EQ(sent_messages(profile.id), wanted);
}

TEST_F(TeamRun, CodesThatCannotBeJoinedAndStoresWithoutTeamsAreClearMessages) {
    const struct {
        QStringList args;
        bool embedded;
        const char* says;
    } cases[] = {
        {{"--join", "ZZZ999"}, false, "There is no shared run with the code ZZZ999"},
        {{"--join", "ab"}, false, "\"ab\" is not a run code"},
        {{"--join", "ABC234", "--resume"}, false, "--join and --resume do not go together"},
        {share_args(60) << "--resume", false, "--share makes a new run"},
        {share_args(60), true, "team runs (--share, --join) need the MongoDB deployment"},
        {{"--join", "ABC234"}, true, "team runs (--share, --join) need the MongoDB deployment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_std(c.args.join(' ')));
        Workstation ws(site, driver, profile);
        if (c.embedded) {
            for (const QString& key : ws.env.keys()) {
                if (key.startsWith("MONGODB_")) ws.env.remove(key);
            }
        }
        ws.start(c.args);
        EXPECT_EQ(ws.finish(30), 2) << ws.log();
        EXPECT_NE(to_std(ws.errors).find(c.says), std::string::npos) << ws.log();
    }
    EXPECT_EQ(site.search_queries().size(), 0u);
}

}  // namespace
}  // namespace qx::test
