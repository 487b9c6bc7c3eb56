// A program run for its output: what it printed when it succeeded, nothing when it could not be
// started, failed or took too long (then it is gone), whatever it left running behind.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/process.h"
#include "support/test_env.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "QX_OUTPUT_TEST=gegeben"};

std::optional<std::string> run_shell(const std::string& script, std::chrono::milliseconds timeout = 10s) {
    return platform::run_for_output({"/bin/sh", "-c", script}, kEnvironment, timeout);
}

TEST(RunForOutput, GivesWhatTheProgramPrintedWithExactlyTheEnvironmentGiven) {
    EXPECT_EQ(run_shell("echo Chromium 156.0.8078.149; echo \"$QX_OUTPUT_TEST\""), "Chromium 156.0.8078.149\ngegeben\n");
    EXPECT_EQ(run_shell("echo \"${HOME:-none}\""), "none\n") << "nothing of our own environment reaches it";
    // Standard input is empty and its errors are not part of the output.
    EXPECT_EQ(run_shell("cat; echo fehler >&2; echo ende"), "ende\n");
    // Much output is read while it is written (the program does not block on a full pipe).
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "zeile-" + std::to_string(i) + "\n";
    EXPECT_EQ(run_shell("i=0; while [ $i -lt 20000 ]; do echo zeile-$i; i=$((i+1)); done"), lines);
}

TEST(RunForOutput, LooksAProgramWithoutFolderUpOnThePath) {
    EXPECT_EQ(platform::run_for_output({"sh", "-c", "echo da"}, kEnvironment, 10s), "da\n");
}

TEST(RunForOutput, NothingWhenItFailsOrCannotStart) {
    EXPECT_EQ(run_shell("echo halb; exit 3"), std::nullopt);
    EXPECT_EQ(run_shell("kill -9 $$"), std::nullopt);
    EXPECT_EQ(platform::run_for_output({"/nirgendwo/programm", "--version"}, kEnvironment, 10s), std::nullopt);
    EXPECT_EQ(platform::run_for_output({}, kEnvironment, 10s), std::nullopt);
    test::TempDir dir;
    const fs::path not_executable = dir / "tool";
    std::ofstream(not_executable) << "#!/bin/sh\necho nie\n";
    ::chmod(not_executable.c_str(), 0600);
    EXPECT_EQ(platform::run_for_output({not_executable.string()}, kEnvironment, 10s), std::nullopt);
}

TEST(RunForOutput, AProgramThatTakesTooLongIsKilled) {
    test::TempDir dir;
    const fs::path pid_file = dir / "pid";
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run_shell("echo $$ > '" + pid_file.string() + "'; echo begonnen; exec sleep 300", 500ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    const std::string pid = test::read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "killed and reaped";
}

TEST(RunForOutput, ADescendantLeftRunningDoesNotHoldItUp) {
    const auto before = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipe open after the program itself has ended.
    EXPECT_EQ(run_shell("sleep 8 & echo fertig", 20s), "fertig\n");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
}  // namespace qx
