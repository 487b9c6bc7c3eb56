// The single-instance lock: one per user, live holders keep it, stale and malformed locks are
// replaced, another user's file is never trusted, and the lock file goes at exit.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/single_instance.h"
#include "support/test_env.h"

namespace {

using qx::test::read_file;
using qx::test::write_file;

// A child process that lives until killed.
struct LiveProcess {
    pid_t pid = -1;
    LiveProcess() {
        pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~LiveProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// A process number that no process holds right now.
std::string dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return std::to_string(pid);
}

class SingleInstance : public ::testing::Test {
protected:
    void TearDown() override { qx::cleanup_lock_file(); }
    qx::test::TempDir dir;
    std::filesystem::path lock = dir / "quarrix_scraper_pro.lock";
};

// Sets an environment variable for one scope; unset when `value` is null.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* before = std::getenv(name);
        if (before) saved_ = before;
        had_ = before != nullptr;
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_, saved_.c_str(), 1); else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

// One lock per user: in the user's private runtime folder, else in the temporary folder under a
// name that carries the user's id. A runtime folder that is not private to the user is passed by.
TEST_F(SingleInstance, LockPathIsPerUser) {
    const auto runtime = dir / "run";
    const auto shared = dir / "shared";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(shared);
    ::chmod(runtime.c_str(), 0700);
    ::chmod(shared.c_str(), 0755);
    const std::string per_user = "quarrix_scraper_pro-" + std::to_string(::geteuid()) + ".lock";
    struct Row {
        const char* what;
        std::optional<std::string> runtime_dir;
        std::filesystem::path expected;
    };
    const std::vector<Row> rows{
        {"runtime folder", runtime.string(), runtime / "quarrix_scraper_pro.lock"},
        {"no runtime folder", std::nullopt, dir / per_user},
        {"empty runtime folder", std::string(), dir / per_user},
        {"relative runtime folder", std::string("run"), dir / per_user},
        {"missing runtime folder", (dir / "gone").string(), dir / per_user},
        {"runtime folder others may enter", shared.string(), dir / per_user},
    };
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnv xdg("XDG_RUNTIME_DIR", row.runtime_dir ? row.runtime_dir->c_str() : nullptr);
        EXPECT_EQ(qx::lock_file_path(), row.expected);
    }
}

TEST_F(SingleInstance, TheLockFileIsPrivateToItsUser) {
    ASSERT_TRUE(qx::check_single_instance(lock));
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Another account's file under the lock's name (holding a live process number, or a link to some
// file) neither stops this user's window nor is touched: the window starts without a lock.
TEST_F(SingleInstance, ALockOfAnotherUserOrALinkIsRefusedAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const auto target = dir / "target";
    write_file(target, "keep");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string content;
    };
    const std::vector<Case> cases{
        {"another user's file naming init", [&] { write_file(lock, "1"); ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0); }, "1"},
        {"a link to another file", [&] { std::filesystem::create_symlink(target, lock); }, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(lock);
        c.make();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(qx::check_single_instance(lock));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[ERROR] Failed to check single instance: " + lock.string()), std::string::npos) << out;
        EXPECT_EQ(read_file(lock), c.content);
        qx::cleanup_lock_file();
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
        EXPECT_EQ(read_file(target), "keep");
    }
}

TEST_F(SingleInstance, FirstInstanceWritesItsPidWithoutLineEndAndRemovesItAtCleanup) {
    ASSERT_TRUE(qx::check_single_instance(lock));
    EXPECT_EQ(read_file(lock), std::to_string(::getpid()));
    qx::cleanup_lock_file();
    EXPECT_FALSE(std::filesystem::exists(lock));
    qx::cleanup_lock_file();  // twice is harmless
}

TEST_F(SingleInstance, ALiveHolderKeepsTheLockAndItsFileUntouched) {
    LiveProcess other;
    const std::string content = "  " + std::to_string(other.pid) + "\n";
    write_file(lock, content);
    EXPECT_FALSE(qx::check_single_instance(lock));
    EXPECT_EQ(read_file(lock), content);
}

TEST_F(SingleInstance, StaleOrMalformedLocksAreReplacedWithOurPid) {
    for (const std::string& stale : {dead_pid(), std::string(""), std::string("abc"), std::string("0"),
                                    std::string("-5"), std::string("12ab"), std::string("99999999999"),
                                    std::to_string(::getpid())}) {
        SCOPED_TRACE("lock content '" + stale + "'");
        write_file(lock, stale);
        ASSERT_TRUE(qx::check_single_instance(lock));
        EXPECT_EQ(read_file(lock), std::to_string(::getpid()));
        qx::cleanup_lock_file();
    }
}

TEST_F(SingleInstance, AnUnwritableDirectoryStartsWithoutALock) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(qx::check_single_instance(dir / "missing" / "sub" / "quarrix_scraper_pro.lock"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR] Failed to check single instance: "), std::string::npos) << out;
}

TEST(SingleInstanceLiveness, PidTextRules) {
    LiveProcess other;
    EXPECT_TRUE(qx::lock_holder_alive(std::to_string(other.pid)));
    EXPECT_TRUE(qx::lock_holder_alive("1"));  // init: alive, though not ours to signal
    EXPECT_FALSE(qx::lock_holder_alive(dead_pid()));
    EXPECT_FALSE(qx::lock_holder_alive(""));
    EXPECT_FALSE(qx::lock_holder_alive("0"));
    EXPECT_FALSE(qx::lock_holder_alive(" 12"));
}

TEST(SingleInstanceTasklist, OnlyTheWholePidColumnMatches) {
    const std::string output =
        "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
        "========================= ======== ================ =========== ============\r\n"
        "quarrix.exe                   1234 Console                    1     80,000 K\r\n";
    EXPECT_TRUE(qx::tasklist_lists_pid(output, "1234"));
    EXPECT_FALSE(qx::tasklist_lists_pid(output, "12"));
    EXPECT_FALSE(qx::tasklist_lists_pid(output, "234"));
    EXPECT_FALSE(qx::tasklist_lists_pid(output, "1"));  // the session number column is not the PID
    EXPECT_FALSE(qx::tasklist_lists_pid("INFO: No tasks are running which match the specified criteria.\r\n", "1234"));
    EXPECT_TRUE(qx::tasklist_lists_pid("Google Chrome Helper.exe   77 Console 1 10 K\n", "77"));
}

}  // namespace
