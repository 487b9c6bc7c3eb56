// A program run under the guard ends with everything it started, whichever way the end comes
// (we end it, the guard is told to, we die) and however the program behaves (it goes at once, it
// ignores TERM, a descendant leaves its process group); its folder goes with it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/process.h"
#include "common/platform/signals.h"
#include "support/test_env.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Live (not zombie) processes whose environment holds `marker`: the program and its descendants,
// never the guard (forked from us, so it has our environment).
int processes_with(const std::string& marker) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (env.find(marker) == std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) continue;
        ++count;
    }
    return count;
}

// Waits until the count of marked processes meets `done`; the last count seen.
template <typename Done>
int wait_for_count(const std::string& marker, Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int count = processes_with(marker);
        if (done(count) || std::chrono::steady_clock::now() >= deadline) return count;
        std::this_thread::sleep_for(50ms);
    }
}

platform::GuardedProgram program_for(const std::string& script, const std::string& marker, const fs::path& folder) {
    platform::GuardedProgram program;
    program.arguments = {"/bin/sh", "-c", script};
    program.environment = {"PATH=/usr/bin:/bin", marker};
    program.remove_after = folder;
    program.grace = 500ms;
    return program;
}

enum class Ending { WeEndIt, GuardIsTold, WeDie };

TEST(GuardedProcess, NothingOutlivesTheGuard) {
    struct Program {
        const char* what;
        const char* script;
        int processes;  // how many run once it has started all it starts
    };
    const Program programs[] = {
        {"goes at once", "exec sleep 300", 1},
        {"ignores TERM", "trap '' TERM; sleep 300 & sleep 300 & wait", 3},
        {"a descendant leaves the group", "setsid sleep 300 & exec sleep 300", 2},
    };
    const std::pair<Ending, const char*> endings[] = {
        {Ending::WeEndIt, "we end it"}, {Ending::GuardIsTold, "the guard is told"}, {Ending::WeDie, "we die"}};
    int n = 0;
    for (const auto& program : programs) {
        for (const auto& [ending, how] : endings) {
            SCOPED_TRACE(std::string(program.what) + ", " + how);
            test::TempDir dir;
            const fs::path folder = dir / "profile";
            fs::create_directories(folder);
            const std::string marker =
                "QX_GUARD_TEST=" + std::to_string(::getpid()) + "-" + std::to_string(n++);
            const auto plan = program_for(program.script, marker, folder);
            const auto started = [&](int count) { return count >= program.processes; };
            const auto none = [](int count) { return count == 0; };

            if (ending == Ending::WeDie) {
                int ready[2];
                ASSERT_EQ(::pipe(ready), 0);
                const pid_t owner = ::fork();
                if (owner == 0) {
                    ::close(ready[0]);
                    platform::GuardedProcess guard;
                    guard.start(plan);
                    (void)!::write(ready[1], "!", 1);
                    for (;;) ::pause();
                }
                ::close(ready[1]);
                char byte;
                ASSERT_EQ(::read(ready[0], &byte, 1), 1);
                ::close(ready[0]);
                ASSERT_GE(wait_for_count(marker, started, 5s), program.processes);
                ::kill(owner, SIGKILL);
                ::waitpid(owner, nullptr, 0);
                EXPECT_EQ(wait_for_count(marker, none, 8s), 0);
                const auto deadline = std::chrono::steady_clock::now() + 3s;
                while (fs::exists(folder) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
                EXPECT_FALSE(fs::exists(folder));
                continue;
            }

            platform::GuardedProcess guard;
            guard.start(plan);
            EXPECT_GT(guard.program_pid(), 0);
            ASSERT_GE(wait_for_count(marker, started, 5s), program.processes);
            EXPECT_TRUE(guard.running());
            if (ending == Ending::GuardIsTold) {
                EXPECT_TRUE(guard.signal(platform::TERMINATE));
                EXPECT_EQ(wait_for_count(marker, none, 8s), 0);
            }
            const auto before = std::chrono::steady_clock::now();
            guard.end(10s);
            // The guard's own grace, its wait for handed-over descendants and the removal.
            EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
            EXPECT_EQ(processes_with(marker), 0);
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_FALSE(guard.running());
            EXPECT_FALSE(guard.signal(platform::TERMINATE)) << "a reaped guard is never signalled";
            EXPECT_EQ(guard.guard_pid(), -1);
        }
    }
}

TEST(GuardedProcess, TellsHowTheProgramEnded) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "exit 0"}, 0},
        {{"/nonexistent/program"}, 127},
    };
    for (const auto& [arguments, status] : cases) {
        SCOPED_TRACE(arguments.back());
        platform::GuardedProcess guard;
        platform::GuardedProgram program;
        program.arguments = arguments;
        guard.start(program);
        std::optional<int> ended;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!(ended = guard.finished()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(ended, std::optional<int>(status));
        guard.end(1s);
    }
}

}  // namespace
}  // namespace qx
