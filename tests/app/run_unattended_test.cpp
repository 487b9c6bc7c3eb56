// Runs that nobody watches: quarrix-run on the embedded store over the offline map site meets a
// consent wall, an unusual-traffic page that never goes away, panels that never render, a disk
// that fills up and a store its user may not write. Each ends within its bound with its lines and
// exit status, and stores every listing of the searches that worked.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "common/text.h"
#include "fake_gateway.h"
#include "run_program.h"
#include "store/store_factory.h"

namespace qx::test {
namespace {

const std::string kProvince = "Testili";

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    for (const QString& part : QString::fromStdString(text).split(',', Qt::SkipEmptyParts)) out.push_back(part.toStdString());
    return out;
}

int lines_with(const QStringList& lines, const QString& part) {
    int n = 0;
    for (const auto& line : lines) n += line.contains(part);
    return n;
}

std::set<std::string> phones_of(const MapSite& site, const std::vector<std::string>& districts,
                                const std::vector<std::string>& sectors) {
    return expected_phones(site, kProvince, districts, sectors);
}

QStringList run_args(const std::string& districts, const std::string& sectors) {
    return {"--province", QString::fromStdString(kProvince), "--districts", QString::fromStdString(districts),
            "--sectors", QString::fromStdString(sectors)};
}

// The gateway of the test's own database, as the settings would store it.
void set_gateway(RunProgram& p, const FakeGateway& gateway) {
    QProcess admin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUARRIX_DB_PATH", QString::fromStdString(p.db.string()));
    env.insert("WHATSAPP_API_KEY", "run-test-key");
    admin.setProcessEnvironment(env);
    admin.setWorkingDirectory(QString::fromStdString(p.dirs.work().string()));
    admin.start(QString::fromStdString((bin_dir() / "quarrix-admin").string()),
                {"set-gateway", "--server", QString::fromStdString(gateway.base_url()), "--instance", "qx-run"});
    ASSERT_TRUE(admin.waitForFinished(30000));
    ASSERT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(UnattendedRun, AConsentWallIsAnsweredByRejectingAndEverySearchIsStored) {
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    p.start(run_args("Alpha,Beta", "Kafe qxcount3 qxconsentonce"));
    const int status = p.finish();
    EXPECT_EQ(status, 0) << p.log();
    EXPECT_GE(p.site.consent_walls(), 1);
    for (const auto& answer : p.site.consent_answers()) EXPECT_EQ(answer, "reject");
    EXPECT_EQ(lines_with(p.lines, "a consent page, answered with \"Reject all\"; the search is made again"),
              static_cast<int>(p.site.consent_answers().size()))
        << p.log();
    EXPECT_EQ(stored_phones_once(p.profile.id), phones_of(p.site, {"Alpha", "Beta"}, {"Kafe qxcount3 qxconsentonce"}));
}

// On a page that draws its map from tiles, the default lean browsers fetch none and read every
// listing; --browsers auto sizes the run for the machine and says so; --full-page brings the
// tiles back and reads the same.
TEST(UnattendedRun, LeanBrowsersSizedForTheMachineReadEveryListingWithoutTheMapsTiles) {
    const auto tiles = [](const RunProgram& p) {
        int n = 0;
        for (const auto& target : p.site.raw_targets()) n += target.rfind("/maps/vt", 0) == 0;
        return n;
    };
    const std::string sectors = "Kafe qxcount6 qxcostly qxlate,Berber qxcount5 qxcostly";
    for (const bool full_page : {false, true}) {
        SCOPED_TRACE(full_page ? "--full-page" : "lean");
        AppDirs holder;
        RunProgram p(holder.work() / "store.db");
        p.site.options().late_panel_ms = 400;
        QStringList args = run_args("Alpha,Beta", sectors) + QStringList{"--browsers", "auto"};
        if (full_page) args << "--full-page";
        p.start(args);
        EXPECT_EQ(p.finish(), 0) << p.log();
        const QRegularExpression sized(R"(^\d+ browsers?: \d+ cores?, \d+ GB free$)");
        EXPECT_EQ(std::count_if(p.lines.begin(), p.lines.end(), [&](const QString& l) { return sized.match(l).hasMatch(); }), 1)
            << p.log();
        EXPECT_EQ(stored_phones_once(p.profile.id), phones_of(p.site, {"Alpha", "Beta"}, split_list(sectors)));
        if (full_page) EXPECT_GT(tiles(p), 100);
        else EXPECT_EQ(tiles(p), 0);
    }
}

// Each page problem, its bounded handling and what the run stored of the searches that worked.
TEST(UnattendedRun, PageProblemsAreHandledWithoutAPersonWithinBoundedTime) {
    const struct {
        const char* name;
        std::string districts;
        std::vector<std::string> sectors;
        std::vector<std::string> working;  // the sectors whose listings are all stored
        int exit_status;
        std::vector<std::pair<QString, int>> lines;  // a part of a line and how many lines hold it
    } cases[] = {
        {"a challenge that never goes away",
         "Alpha",
         {"Kafe qxcount2", "Berber qxcount2 qxcaptcha"},
         {"Kafe qxcount2"},
         1,
         {{"backing off for", 3}, {"(try 3 of 3)", 1}, {"is marked failed", 1}}},
        {"panels that never render",
         "Alpha",
         {"Kafe qxcount4 qxblankpanel", "Berber qxcount2"},
         {"Berber qxcount2"},
         1,
         {{"the search is made once more", 1}, {"is marked failed", 1}}},
        {"three searches in a row on a challenge end the run",
         "Alpha,Beta,Gamma,Delta",
         {"Kafe qxcaptcha"},
         {},
         3,
         {{"backing off for", 9},
          {"3 searches in a row ended on pages that are not the map's results: the run stops", 1},
          {"SCRAPING ENDED BY THE PROGRAM: 3 searches in a row ended on pages that are not the map's results", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppDirs holder;
        RunProgram p(holder.work() / "store.db");
        std::string sectors;
        for (const auto& s : c.sectors) sectors += (sectors.empty() ? "" : ",") + s;
        const auto started = std::chrono::steady_clock::now();
        p.start(run_args(c.districts, sectors));
        EXPECT_EQ(p.finish(), c.exit_status) << p.log();
        // Bounded: the short test waits make each case a matter of seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));
        for (const auto& [part, n] : c.lines) EXPECT_EQ(lines_with(p.lines, part), n) << part.toStdString() << "\n" << p.log();
        const auto districts = split_list(c.districts);
        EXPECT_EQ(stored_phones_once(p.profile.id), phones_of(p.site, districts, c.working));
        // The searches that failed stay in the checkpoint for a retry.
        int failed = 0;
        const json checkpoint = p.checkpoint();
        for (const auto& task : checkpoint["tasks"]) failed += task.value("status", "") == "failed";
        EXPECT_GE(failed, 1);
    }
}

// A small tmpfs for the store, filled up in the middle of the run: the run stops at the first
// listing it cannot store, and after room is made a resume completes it.
TEST(UnattendedRun, AStoreThatCannotBeWrittenStopsTheRunAndAResumeCompletesIt) {
    AppDirs holder;
    const auto disk = holder.work() / "disk";
    std::filesystem::create_directories(disk);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    RunProgram p(disk / "store.db");
    const std::vector<std::string> districts{"Alpha", "Beta"};
    const std::vector<std::string> sectors{"Kasap qxcount6", "Fırın qxcount5"};
    p.start(run_args("Alpha,Beta", "Kasap qxcount6,Fırın qxcount5"));
    ASSERT_TRUE(p.read_until([&] { return lines_with(p.lines, " - Saved!") >= 3; })) << p.log();
    {
        const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'f');
        for (std::size_t size : {block.size(), std::size_t{512}, std::size_t{1}}) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(fd);
    }
    EXPECT_EQ(p.finish(), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "[STORE] " + QString::fromStdString((disk / "store.db").string()) + " cannot be written"), 1)
        << p.log();
    // The run stopped at once: no listing after the first that failed was tried.
    const int errors = lines_with(p.lines, " - ERROR: ");
    EXPECT_EQ(errors, 1) << p.log();
    // The program ended the run: it says why in its own words, never as a user's stop.
    const QString store_reason = "the store " + QString::fromStdString((disk / "store.db").string()) + " cannot be written";
    EXPECT_EQ(lines_with(p.lines, "[STOP] The program ends the run: " + store_reason), 1);
    EXPECT_EQ(lines_with(p.lines, "SCRAPING ENDED BY THE PROGRAM: " + store_reason), 1);
    EXPECT_EQ(lines_with(p.lines, "Kullanıcı tarafından durduruldu"), 0);
    EXPECT_EQ(lines_with(p.lines, "Scraping stopped by user"), 0);
    const auto before = stored_phones_once(p.profile.id);
    EXPECT_LT(before.size(), phones_of(p.site, districts, sectors).size());

    std::filesystem::remove(disk / "filler");
    p.start({"--resume"});
    EXPECT_EQ(p.finish(), 0) << p.log();
    EXPECT_EQ(stored_phones_once(p.profile.id), phones_of(p.site, districts, sectors));
}

constexpr uid_t kNobody = 65534;

// Gives `path` (with `below`, everything below it too) to the unprivileged user.
void give_to_nobody(const std::filesystem::path& path, bool below = true) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
    if (!below || std::filesystem::is_symlink(path) || !std::filesystem::is_directory(path)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
}

// quarrix-run as the unprivileged user, whom file modes bind (root ignores them): its working
// folder, its ChromeDriver and a home for the browser are its own; the program's data it may read.
void run_as_nobody(RunProgram& p, const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    fs::permissions(p.dirs.work().parent_path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    give_to_nobody(p.dirs.work());
    give_to_nobody(fs::path(p.driver.options().configured_driver).parent_path());
    give_to_nobody(home);
    p.launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    p.extra_env = {{"HOME", QString::fromStdString(home.string())},
                   {"XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string())},
                   {"XDG_CACHE_HOME", QString::fromStdString((home / ".cache").string())}};
}

// A store file, or its folder, that the run's user may not write: the run stops before its first
// search with one line naming the file and why, keeps every search undone in the checkpoint and
// leaves the file as it was; once the user may write it, a resume completes the run.
TEST(UnattendedRun, AStoreItsUserMayNotWriteStopsTheRunAndAResumeCompletesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the program as another user: needs root";
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        bool folder;  // the folder is locked, the file is the user's; else the other way round
        const char* reason;
    } cases[] = {
        {"a read-only file", false, "read-only"},
        {"a read-only folder", true, "attempt to write a readonly database"},
    };
    const std::vector<std::string> districts{"Alpha", "Beta"};
    const std::vector<std::string> sectors{"Kasap qxcount3", "Fırın qxcount2"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppDirs holder;
        TempDir home;
        const fs::path folder = holder.work() / "store";
        fs::create_directories(folder);
        fs::permissions(holder.work().parent_path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        fs::permissions(holder.work(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        const fs::path file = folder / "store.db";
        RunProgram p(file);
        {
            // The store as an earlier start left it: the reference data, no listings.
            const auto store = make_store();
            ASSERT_TRUE(store->connect_regiona() && store->connect_quarrix());
            store->close();
        }
        run_as_nobody(p, home.path());
        // The user may read the file; it may write either the file or its folder, not both.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        give_to_nobody(c.folder ? file : folder, false);
        const std::string before = read_file(file);

        p.start(run_args("Alpha,Beta", "Kasap qxcount3,Fırın qxcount2"));
        EXPECT_EQ(p.finish(60), 1) << p.log();
        EXPECT_EQ(lines_with(p.lines, "[STORE] " + QString::fromStdString(file.string()) + " cannot be written (" +
                                          c.reason + ")"),
                  1)
            << p.log();
        EXPECT_TRUE(p.site.search_queries().empty());
        const json checkpoint = p.checkpoint();
        ASSERT_EQ(checkpoint["tasks"].size(), districts.size() * sectors.size()) << checkpoint.dump();
        for (const auto& task : checkpoint["tasks"]) EXPECT_EQ(task.value("status", ""), "pending") << task.dump();
        EXPECT_TRUE(read_file(file) == before) << "the store file changed";
        EXPECT_FALSE(fs::exists(file.string() + "-wal") && fs::file_size(file.string() + "-wal") > 0);

        give_to_nobody(folder);
        p.start({"--resume"});
        EXPECT_EQ(p.finish(), 0) << p.log();
        EXPECT_EQ(stored_phones_once(p.profile.id), phones_of(p.site, districts, sectors));
    }
}

// The run's messages go out from quarrix-run as from the window: the start and the completion;
// --no-notify sends nothing.
TEST(UnattendedRun, QuarrixRunSendsTheRunsWhatsAppMessagesUnlessToldNot) {
    FakeGateway gateway;
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "notify" : "--no-notify");
        gateway.clear();
        AppDirs holder;
        RunProgram p(holder.work() / "store.db");
        p.notify = notify;
        set_gateway(p, gateway);

        p.start(run_args("Alpha", "Kafe qxcount2"));
        EXPECT_EQ(p.finish(), 0) << p.log();
        const auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), notify ? 2u : 0u) << p.log();
        for (const auto& request : requests) EXPECT_EQ(request.path, "/message/sendText/qx-run");
        if (notify) {
            EXPECT_EQ(lines_with(p.lines, "WhatsApp notification sent (Task Started)"), 1) << p.log();
            EXPECT_EQ(lines_with(p.lines, "WhatsApp notification sent (Task Completed)"), 1) << p.log();
        }
    }
}


// A gateway that answers nothing: without an interrupt every message would wait out its 10 s.
// After Ctrl+C the messages still go out for at most one time-out in all, and a second Ctrl+C
// drops what is left at once; the log counts what was not sent.
TEST(UnattendedRun, AfterAnInterruptTheLastMessagesWaitOneTimeOutAtMostAndASecondOneDropsThem) {
    FakeGateway gateway;
    gateway.answer(201, "{}", std::chrono::seconds(60));
    for (const int interrupts : {1, 2}) {
        SCOPED_TRACE(std::to_string(interrupts) + " interrupts");
        gateway.clear();
        AppDirs holder;
        RunProgram p(holder.work() / "store.db");
        p.notify = true;
        set_gateway(p, gateway);
        p.start(run_args("Alpha,Beta", "Kafe qxcount3"));
        ASSERT_TRUE(p.read_until([&] { return lines_with(p.lines, " - Saved!") > 0; }, 120)) << p.log();
        ::kill(static_cast<pid_t>(p.process->processId()), SIGINT);
        const auto first = std::chrono::steady_clock::now();
        if (interrupts == 2) {
            ASSERT_TRUE(p.read_until([&] { return lines_with(p.lines, "Scraping stopped by user") > 0; }, 30)) << p.log();
            ::kill(static_cast<pid_t>(p.process->processId()), SIGINT);
        }
        const auto second = std::chrono::steady_clock::now();
        EXPECT_EQ(p.finish(60), 130) << p.log();
        const double after_first = seconds_since(first), after_second = seconds_since(second);
        std::cout << "[ FIGURE ] " << interrupts << " interrupts: ended " << after_first << " s after the first\n";
        if (interrupts == 1) {
            EXPECT_EQ(lines_with(p.lines, " not sent: the wait after the interrupt ended after 10 s"), 1) << p.log();
            // Started, stopped and completed, one after the other, would take 30 s.
            EXPECT_LT(after_first, 25.0);
        } else {
            EXPECT_EQ(lines_with(p.lines, " not sent: dropped at the second interrupt"), 1) << p.log();
            EXPECT_LT(after_second, 8.0);
        }
    }
}

}  // namespace
}  // namespace qx::test
