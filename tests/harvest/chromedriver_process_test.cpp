// ChromeDriver as a child process: start, stop, and no process left behind whatever happens to
// the program that started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "harvest/chromedriver_process.h"
#include "harvest/webdriver.h"
#include "harvest_test_support.h"
#include "config/secure_config.h"
#include "support/test_env.h"

extern char** environ;

namespace qx::test {
namespace {

namespace fs = std::filesystem;
namespace wd = qx::webdriver;

std::vector<pid_t> processes_with_environment(const std::string& needle) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (env.find(needle) == std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) continue;
        out.push_back(std::stoi(name));
    }
    return out;
}

std::vector<pid_t> wait_for_none_with_environment(const std::string& needle, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
        auto left = processes_with_environment(needle);
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

fs::path real_driver() { return ChromeDriverManager(local_driver_options()).install(); }

TEST(ChromeDriverProcess, StartsOnALoopbackPortAndStopsWithItsBrowser) {
    TempDir dir;
    const fs::path profile = dir / "profile";
    fs::create_directories(profile);
    ChromeDriverProcess::Options options;
    options.executable = real_driver();
    options.cleanup_dir = profile;
    ChromeDriverProcess process(options);
    EXPECT_TRUE(process.running());
    EXPECT_EQ(process.url().rfind("http://127.0.0.1:", 0), 0u);
    HttpSession http;
    EXPECT_TRUE(wd::driver_ready(http, process.url()));

    wd::Session session(process.url(), {{"goog:chromeOptions", {{"args", [&] {
        auto args = GoogleMapsScraper::chrome_arguments(true);
        args.push_back("--user-data-dir=" + profile.string());
        return args;
    }()}}}});
    EXPECT_GE(descendants(::getpid()).size(), 3u) << "guard, driver and browser run below us";

    // No graceful quit first: stop alone must end the browser too.
    const auto started = std::chrono::steady_clock::now();
    process.stop();
    const auto took = std::chrono::steady_clock::now() - started;
    const auto left = wait_for_no_descendants(5);
    EXPECT_TRUE(left.empty()) << describe(left);
    EXPECT_FALSE(process.running());
    EXPECT_FALSE(fs::exists(profile)) << "the browser profile is removed with the driver";
    EXPECT_LT(took, std::chrono::seconds(10));
    process.stop();  // harmless twice
}

std::string environment_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The configuration's secrets live in our environment (the `.env` file is loaded into it); the
// driver and the browser it starts must not inherit them.
TEST(ChromeDriverProcess, ChildrenDoNotInheritTheConfigurationKeys) {
    TempDir dir;
    write_file(dir / ".env", "QX_DEPLOYMENT_SECRET=from-dotenv-5e1f\n");
    SecureConfig::load_env_file(dir / ".env");
    ::setenv("MONGODB_PASSWORD", "db-secret-7a3c", 1);
    ::setenv("DEBUG_CONSOLE_PASSWORD", "console-secret-9b2d", 1);
    ::setenv("QX_HARMLESS_SETTING", "kept-4d8e", 1);
    const fs::path profile = dir / "profile";
    fs::create_directories(profile);
    ChromeDriverProcess::Options options;
    options.executable = real_driver();
    options.cleanup_dir = profile;
    ChromeDriverProcess process(options);
    wd::Session session(process.url(), {{"goog:chromeOptions", {{"args", [&] {
        auto args = GoogleMapsScraper::chrome_arguments(true);
        args.push_back("--user-data-dir=" + profile.string());
        return args;
    }()}}}});

    const auto children = descendants(::getpid());
    ASSERT_GE(children.size(), 3u) << "guard, driver and browser";
    EXPECT_NE(environment_of(process.driver_pid()).find("QX_HARMLESS_SETTING=kept-4d8e"), std::string::npos);
    for (const pid_t pid : children) {
        if (pid == process.guard_pid()) continue;  // forked, not started: holds our memory anyway
        const std::string env = environment_of(pid);
        for (const char* secret : {"db-secret-7a3c", "console-secret-9b2d", "from-dotenv-5e1f"}) {
            EXPECT_EQ(env.find(secret), std::string::npos) << secret << " readable in process " << pid;
        }
    }
    session.quit();
    process.stop();
    for (const char* name : {"QX_DEPLOYMENT_SECRET", "MONGODB_PASSWORD", "DEBUG_CONSOLE_PASSWORD", "QX_HARMLESS_SETTING"}) {
        ::unsetenv(name);
    }
}

TEST(ChromeDriverProcess, ADriverThatCannotStartIsReportedAndLeavesNothing) {
    TempDir dir;
    {
        ChromeDriverProcess::Options options;
        options.executable = dir / "missing-chromedriver";
        try {
            ChromeDriverProcess process(options);
            FAIL() << "expected DriverStartError";
        } catch (const DriverStartError& error) {
            EXPECT_NE(std::string(error.what()).find("not found or not executable"), std::string::npos) << error.what();
        }
    }
    {
        write_file(dir / "failing", "#!/bin/sh\nexit 3\n");
        ::chmod((dir / "failing").c_str(), 0755);
        ChromeDriverProcess::Options options;
        options.executable = dir / "failing";
        try {
            ChromeDriverProcess process(options);
            FAIL() << "expected DriverStartError";
        } catch (const DriverStartError& error) {
            EXPECT_NE(std::string(error.what()).find("exit status 3"), std::string::npos) << error.what();
        }
    }
    {
        // Starts but never answers: given up after the start time-out, and ended.
        write_file(dir / "silent", "#!/bin/sh\nsleep 60\n");
        ::chmod((dir / "silent").c_str(), 0755);
        ChromeDriverProcess::Options options;
        options.executable = dir / "silent";
        options.start_timeout = std::chrono::milliseconds(700);
        EXPECT_THROW(ChromeDriverProcess process(options), DriverStartError);
    }
    const auto left = wait_for_no_descendants(5);
    EXPECT_TRUE(left.empty()) << describe(left);
}

// Run in a child program by the test below: starts a driver and a browser, says so on stdout and
// then either waits to be killed or leaves without cleaning up.
TEST(ChromeDriverProcessHolder, HoldsABrowser) {
    const char* mode = std::getenv("QX_HOLDER_MODE");
    if (!mode) GTEST_SKIP() << "runs only as the child of ProgramEnd.LeavesNoDriverOrBrowserBehind";
    ChromeDriverProcess::Options options;
    options.executable = real_driver();
    auto* process = new ChromeDriverProcess(options);  // deliberately never deleted
    auto* session = new wd::Session(process->url(), {{"goog:chromeOptions", {{"args", GoogleMapsScraper::chrome_arguments(true)}}}});
    session->navigate("about:blank");
    std::cout << "HOLDING" << std::endl;
    if (std::string(mode) == "exit") std::_Exit(0);
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

class ProgramEnd : public testing::TestWithParam<std::string> {};

TEST_P(ProgramEnd, LeavesNoDriverOrBrowserBehind) {
    const std::string marker = "QX_HOLDER_MARKER=" + unique_name("holder");
    const std::string mode = "QX_HOLDER_MODE=" + GetParam();
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(marker);
    env_strings.push_back(mode);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ChromeDriverProcessHolder.HoldsABrowser";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string seen;
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.find("HOLDING") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_NE(seen.find("HOLDING"), std::string::npos) << seen;
    EXPECT_GE(processes_with_environment(marker).size(), 4u) << "holder, guard, driver, browser";

    if (GetParam() == "kill") ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);

    const auto left = wait_for_none_with_environment(marker, 15);
    EXPECT_TRUE(left.empty()) << describe(left);
}

INSTANTIATE_TEST_SUITE_P(CrashOrExit, ProgramEnd, testing::Values("kill", "exit"));

}  // namespace
}  // namespace qx::test
