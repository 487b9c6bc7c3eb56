// The embedded file when the machine says no: a disk that fills up during a run, a file or folder
// that cannot be written. What is stored stays whole, every refused listing gets its own line and
// counts nowhere, and the store works again once the disk has room.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "run/run_controller.h"
#include "store/embedded/embedded_store.h"
#include "store/mongodb/mongo.h"
#include "store_test_util.h"
#include "support/file_access.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using qx::BusinessRecord;
using qx::LogLevel;
using qx::EmbeddedSettings;
using qx::EmbeddedStore;
using qx::test::ConsoleCapture;

const std::string OPERATOR = "65c3d4e5f60718293a4b5c6d";
constexpr int kChildSkipped = 77;

BusinessRecord listing(int i) {
    BusinessRecord r;
    r.il = "İstanbul";
    r.ilce = "Kadıköy";
    r.isim = "Dükkan " + std::to_string(i);
    r.faaliyet_alani = "Kırtasiye";
    r.telefon = "+90 216 555 " + std::to_string(1000 + i);
    r.adres = "Moda Cd. No:" + std::to_string(i);
    r.puan = "4,5";
    r.yorum_sayisi = std::to_string(10 * i);
    return r;
}

EmbeddedSettings settings_in(const fs::path& dir) {
    return {(dir / "quarrix.db").string(), qx::test::bin_dir() / "data" / "turkey_regions.json", 2000};
}

std::vector<ordered_json> stored(EmbeddedStore& store) {
    std::vector<ordered_json> out;
    const auto read = store.read_operator_documents("companies", OPERATOR, true, [&](nlohmann::ordered_json&& d) {
        out.push_back(std::move(d));
        return true;
    });
    EXPECT_TRUE(read) << read.error();
    return out;
}

std::string integrity_of(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return answer;
}

// Runs `body` in a child process, so that a mount or a file size limit ends with it; answers the
// child's exit code (1 when a check failed there, kChildSkipped when it could not set up).
int in_child(const std::function<int()>& body) {
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int code = body();
        std::cout.flush();
        std::fflush(nullptr);  // the child's failure messages, before _exit drops them
        ::_exit(code != 0 ? code : ::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --- a disk that fills up ------------------------------------------------------------------------

// Two ways to run out of room: a small tmpfs (the disk answers ENOSPC) where this machine lets the
// test mount one, and a file size limit (every write past it fails with EFBIG) everywhere.
struct FullDisk {
    const char* what;
    std::function<bool(const fs::path& dir)> prepare;  // false: not possible here
    std::function<void(const fs::path& dir)> fill;
    std::function<void(const fs::path& dir)> make_room;
};

void fill_with(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'f');
    for (std::size_t size : {block.size(), std::size_t{512}, std::size_t{1}}) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

const FullDisk kTmpfs{
    "a small tmpfs that fills up",
    [](const fs::path& dir) {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m,mode=0700") == 0;
    },
    [](const fs::path& dir) { fill_with(dir / "filler"); },
    [](const fs::path& dir) { fs::remove(dir / "filler"); },
};

const FullDisk kFileSizeLimit{
    "a file size limit",
    [](const fs::path&) { return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; },
    [](const fs::path&) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1024;  // below every page of the file and its journal
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    },
    [](const fs::path&) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    },
};

// The run's save callback on the embedded store, with its lines and counters.
class SaveCallback {
public:
    explicit SaveCallback(std::shared_ptr<EmbeddedStore> store) : store_(std::move(store)) {
        qx::RunEvents hooks;
        hooks.log = [this](const std::string& m, LogLevel level) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(m, level);
        };
        controller_ = std::make_shared<qx::RunController>(state_, store_, OPERATOR, "term-1", hooks);
    }
    // The lines of one listing.
    std::vector<std::pair<std::string, LogLevel>> save(BusinessRecord record) {
        const std::size_t before = lines_.size();
        controller_->save_business_to_db(record);
        return {lines_.begin() + static_cast<std::ptrdiff_t>(before), lines_.end()};
    }
    qx::RunState& state() { return *state_; }

private:
    std::shared_ptr<EmbeddedStore> store_;
    std::shared_ptr<qx::RunState> state_ = std::make_shared<qx::RunState>();
    std::shared_ptr<qx::RunController> controller_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, LogLevel>> lines_;
};

// Five listings stored, the disk fills, three more come, room again for one, full again, a restart
// on the full disk, room again.
void run_out_of_room(const FullDisk& disk, const fs::path& dir) {
    const EmbeddedSettings s = settings_in(dir);
    ConsoleCapture console;
    auto store = std::make_shared<EmbeddedStore>(s);
    ASSERT_TRUE(store->connect_regiona()) << console.text();
    ASSERT_TRUE(store->connect_quarrix()) << console.text();
    SaveCallback run(store);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(run.save(listing(i)).front().second, LogLevel::Success);
    auto before = stored(*store);
    ASSERT_EQ(before.size(), 5u);

    disk.fill(dir);
    for (int i = 6; i <= 8; ++i) {
        const auto lines = run.save(listing(i));
        ASSERT_EQ(lines.size(), 1u) << disk.what << ": " << lines.back().first;
        const std::string expected = "  [INSTANT SAVE] Dükkan " + std::to_string(i) + " - ERROR: Hata: ";
        EXPECT_EQ(lines[0].first.rfind(expected, 0), 0u) << disk.what << ": " << lines[0].first;
        EXPECT_EQ(lines[0].second, LogLevel::Error);
    }
    EXPECT_EQ(run.state().total_saved_to_db, 5);
    EXPECT_EQ(run.state().total_collected, 5);
    EXPECT_EQ(run.state().duplicates_skipped, 0);
    // Reading goes on: the check still knows what is stored, and the history reads it all.
    const auto again = run.save(listing(2));
    EXPECT_EQ(again.front().first, "  [INSTANT SAVE] Dükkan 2 - Skipped (duplicate: +90 216 555 1002)");
    EXPECT_EQ(run.state().duplicates_skipped, 1);
    EXPECT_EQ(store->get_company_count(), 5);
    EXPECT_EQ(store->get_provinces().size(), 81u);
    EXPECT_EQ(stored(*store), before);

    // Room again during the run: the next listing is stored.
    disk.make_room(dir);
    EXPECT_EQ(run.save(listing(6)).front(), std::make_pair(std::string("  [INSTANT SAVE ✓] Dükkan 6 - Saved!"),
                                                           LogLevel::Success));
    EXPECT_EQ(run.state().total_saved_to_db, 6);
    before = stored(*store);

    // The disk fills again and the application restarts: what is stored is all there.
    disk.fill(dir);
    store->close();
    {
        EmbeddedStore restarted(s);
        if (restarted.connect_quarrix()) {
            EXPECT_EQ(stored(restarted), before) << disk.what;
            BusinessRecord record = listing(9);
            EXPECT_FALSE(restarted.save_company(record, OPERATOR).success()) << disk.what;
        } else {
            // Not every disk lets a start make its journal: then a clear error, nothing changed.
            const std::string error = restarted.last_error();
            EXPECT_NE(error.find(s.path + ": the database cannot be opened (disk I/O error ("), std::string::npos)
                << disk.what << ": " << error;
        }
    }

    disk.make_room(dir);
    auto next = std::make_shared<EmbeddedStore>(s);
    ASSERT_TRUE(next->connect_quarrix()) << disk.what << "\n" << console.text();
    SaveCallback next_run(next);
    for (int i = 7; i <= 8; ++i) {
        const auto lines = next_run.save(listing(i));
        EXPECT_EQ(lines.front(), std::make_pair("  [INSTANT SAVE ✓] Dükkan " + std::to_string(i) + " - Saved!",
                                                LogLevel::Success));
    }
    const auto after = stored(*next);
    ASSERT_EQ(after.size(), 8u);
    for (const auto& document : before) {
        EXPECT_EQ(std::count(after.begin(), after.end(), document), 1) << document.dump();
    }
    next->close();
    EXPECT_EQ(integrity_of(s.path), "ok");
}

TEST(EmbeddedFullDisk, ARefusedSaveIsAnErrorLineAndNothingStoredIsHurt) {
    for (const FullDisk* disk : {&kTmpfs, &kFileSizeLimit}) {
        qx::test::TempDir dir;
        const int code = in_child([&] {
            if (!disk->prepare(dir.path())) return kChildSkipped;
            run_out_of_room(*disk, dir.path());
            return 0;
        });
        if (code == kChildSkipped) {
            std::cout << "[ SKIPPED  ] " << disk->what << ": not possible on this machine\n";
            continue;
        }
        EXPECT_EQ(code, 0) << disk->what;
    }
}

// --- a file that cannot be written or read --------------------------------------------------------------

struct ReadOnly {
    const char* what;
    std::function<void(const fs::path& dir)> apply;
    std::function<void(const fs::path& dir)> undo;
    const char* reason;  // in the error text
};

void lock_folder(const fs::path& dir) { fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec); }
void unlock_folder(const fs::path& dir) { fs::permissions(dir, fs::perms::owner_all); }

TEST(EmbeddedReadOnly, AFileThatCannotBeWrittenOrReadIsAClearErrorAndStaysAsItWas) {
    const ReadOnly cases[] = {
        {"a file its owner may only read",
         [](const fs::path& dir) { fs::permissions(dir / "quarrix.db", fs::perms::owner_read); },
         [](const fs::path& dir) {
             fs::permissions(dir / "quarrix.db", fs::perms::owner_read | fs::perms::owner_write);
         },
         "the file or its folder cannot be written (read-only)"},
        {"a file its owner may not even read",
         [](const fs::path& dir) { fs::permissions(dir / "quarrix.db", fs::perms::none); },
         [](const fs::path& dir) {
             fs::permissions(dir / "quarrix.db", fs::perms::owner_read | fs::perms::owner_write);
         },
         "the database cannot be opened (unable to open database file (Permission denied))"},
        {"a folder that cannot be written", lock_folder, unlock_folder, "the file or its folder cannot be written"},
        // A file another program left in rollback-journal mode: reading needs no log beside it,
        // the switch to the write-ahead log does.
        {"a folder that cannot be written, the file in rollback-journal mode",
         [](const fs::path& dir) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open((dir / "quarrix.db").c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(db);
             lock_folder(dir);
         },
         unlock_folder, "the file or its folder cannot be written"},
    };
    for (const auto& c : cases) {
        qx::test::TempDir dir;
        const EmbeddedSettings s = settings_in(dir.path());
        {
            EmbeddedStore first(s);
            ConsoleCapture quiet;
            BusinessRecord one = listing(1), two = listing(2);
            ASSERT_TRUE(first.save_company(one, OPERATOR).success());
            ASSERT_TRUE(first.save_company(two, OPERATOR).success());
            first.close();
        }
        c.apply(dir.path());
        const std::string content = qx::test::read_file(s.path);
        std::vector<fs::path> files_before;
        for (const auto& entry : fs::directory_iterator(dir.path())) files_before.push_back(entry.path());
        {
            qx::test::WithoutFileOverride as_a_user;
            ConsoleCapture console;
            EmbeddedStore store(s);
            EXPECT_FALSE(store.connect_regiona()) << c.what;
            EXPECT_FALSE(store.connect_quarrix()) << c.what;
            const std::string error = store.last_error();
            EXPECT_NE(error.find(s.path + ": "), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(error.find("not a usable database file"), std::string::npos) << c.what << ": " << error;
            BusinessRecord record = listing(3);
            EXPECT_EQ(store.save_company(record, OPERATOR).message, "Veritabani baglantisi yok") << c.what;
            store.close();
        }
        c.undo(dir.path());
        EXPECT_EQ(qx::test::read_file(s.path), content) << c.what << ": the file was changed";
        std::vector<fs::path> files_after;
        for (const auto& entry : fs::directory_iterator(dir.path())) files_after.push_back(entry.path());
        EXPECT_EQ(files_after.size(), files_before.size()) << c.what;

        ConsoleCapture quiet;
        EmbeddedStore writable(s);
        ASSERT_TRUE(writable.connect_quarrix()) << c.what;
        EXPECT_EQ(stored(writable).size(), 2u) << c.what;
    }
}

}  // namespace
