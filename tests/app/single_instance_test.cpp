// The single-instance lock: live holders keep it, stale and malformed locks are replaced, and the
// lock file goes at exit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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

TEST_F(SingleInstance, LockPathIsInTheTemporaryDirectory) {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(qx::lock_file_path(), lock);
    if (before) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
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
