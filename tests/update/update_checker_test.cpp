// The version record, version comparison, the check against a local fake update service, the text
// message, and the background check.
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_update_service.h"
#include "config/secure_config.h"
#include "support/test_env.h"
#include "update/update_checker.h"
#include "update/update_notice_gate.h"
#include "update/version.h"

using namespace std::chrono_literals;
using qx::LogLevel;
using qx::UpdateChecker;
using qx::UpdateCheckResult;
using qx::test::FakeUpdateService;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs a check with the console captured.
struct CheckRun {
    // Empty when the check gave no result; console holds everything the check printed to standard
    // output.
    std::optional<UpdateCheckResult> result;
    std::string console;
};

CheckRun run_check(const std::string& url, std::chrono::milliseconds timeout = 2000ms) {
    // Capture starts before the checker is built, so anything printed during construction lands in
    // console too.
    testing::internal::CaptureStdout();
    CheckRun run;
    // A fresh checker for each call, so no state carries over between the cases of a table.
    run.result = UpdateChecker(url, timeout).check_for_updates();
    run.console = testing::internal::GetCapturedStdout();
    return run;
}

// Pumps the event loop until `done` or the limit.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = 10000ms) {
    // Each round handles queued events for up to 20 ms and then sleeps 5 ms. This is what delivers
    // callbacks posted to this thread. The deadline is checked only before a round, so the wait
    // can overrun limit by one round.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(VersionRecord, NamesThisRelease) {
    // The bare version is the number alone; the full version puts the application name and a "v"
    // before it.
    EXPECT_EQ(qx::get_version(), "2.43");
    EXPECT_EQ(qx::get_full_version(), "Quarrix v2.43");
    const auto info = qx::get_version_info();
    EXPECT_EQ(info.version, "2.43");
    EXPECT_EQ(info.app_name, "Quarrix");
    EXPECT_EQ(info.build_date, "2025-01-10");
}

TEST(VersionComparison, IsNumericPerComponentWithMissingComponentsAsZero) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"2.43", "2.5", 1},      // 43 > 5, not a decimal fraction
        {"2.5", "2.43", -1},
        {"2.43.0", "2.43", 0},
        {"2.43", "2.43.0.0", 0},
        {"2.43.1", "2.43", 1},
        {"2.44", "2.43", 1},
        {"3", "2.99", 1},
        {"10.0", "9.9", 1},
        {"2.043", "2.43", 0},    // leading zeros do not count
        {"v2.44", "2.44", 0},
        {" 2.44 ", "2.44", 0},
        {"2.100000000000000000001", "2.100000000000000000000", 1},  // beyond 64-bit integers
    };
    for (const auto& c : cases) {
        const int order = qx::compare_versions(c.a, c.b);
        // (order > 0) - (order < 0) turns any returned value into -1, 0 or 1, so only the sign of
        // compare_versions is checked.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
    // Each bad text must fail both ways: parse_version gives an empty optional, and
    // compare_versions throws invalid_argument with the bad text as its first argument.
    for (const char* bad : {"", "v", "2..4", "2.", ".2", "2.44-beta", "2.44rc1", "abc", "2,44", "-1"}) {
        EXPECT_FALSE(qx::parse_version(bad).has_value()) << bad;
        EXPECT_THROW(qx::compare_versions(bad, "2.43"), std::invalid_argument) << bad;
    }
}

TEST(UpdateCheck, SendsOneGetWithoutQueryToTheConfiguredAddress) {
    FakeUpdateService service;
    // A successful check makes one plain GET with an empty query and prints nothing.
    service.answer_json(FakeUpdateService::release("2.43"));
    const auto run = run_check(service.url());
    ASSERT_TRUE(run.result);
    EXPECT_EQ(service.request_count(), 1);
    EXPECT_EQ(service.last_method(), "GET");
    EXPECT_EQ(service.last_query(), "");
    EXPECT_EQ(run.console, "");
}

TEST(UpdateCheck, ComparesTheServicesVersionWithTheRunningOne) {
    FakeUpdateService service;
    const struct {
        const char* version;
        bool update_available;
    } cases[] = {{"2.43", false}, {"2.5", false}, {"2.43.0", false}, {"2.42.9", false},
                 {"2.44", true},  {"2.43.1", true}, {"3", true}};
    // The same service is re-armed before each round, so each case answers with its own version.
    // Under component-wise comparison 2.5 and 2.42.9 are older than 2.43, and 2.43.0 equals it.
    for (const auto& c : cases) {
        service.answer_json(FakeUpdateService::release(c.version));
        const auto run = run_check(service.url());
        ASSERT_TRUE(run.result) << c.version << "\n" << run.console;
        EXPECT_EQ(run.result->update_available, c.update_available) << c.version;
        EXPECT_EQ(run.result->current_version, "2.43");
        // latest_version is the text the service sent, not a normalised form: 2.43.0 comes back as
        // 2.43.0.
        EXPECT_EQ(run.result->latest_version, c.version);
    }
}

TEST(UpdateCheck, CarriesEveryMemberOfACriticalRelease) {
    FakeUpdateService service;
    // The second argument asks for a critical release; the expected values below are what the
    // fake's release body holds for 2.44.
    service.answer_json(FakeUpdateService::release("2.44", true));
    const auto run = run_check(service.url());
    ASSERT_TRUE(run.result);
    const UpdateCheckResult& r = *run.result;
    EXPECT_TRUE(r.update_available);
    EXPECT_TRUE(r.is_critical);
    EXPECT_EQ(r.download_url, "https://downloads.example.test/quarrix-2.44.zip");
    EXPECT_EQ(r.changelog, "- Faster district walk\n- Fixed e-mail discovery on redirects");
    EXPECT_EQ(r.build_date, "2025-02-01");
    EXPECT_DOUBLE_EQ(r.file_size_mb, 48.5);
}

TEST(UpdateCheck, MissingOptionalMembersTakeTheirDefaults) {
    FakeUpdateService service;
    // With only success and version sent, is_critical is false, the size is 0 and the three text
    // members are empty optionals.
    service.answer_json({{"success", true}, {"version", "2.44"}});
    const auto run = run_check(service.url());
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->update_available);
    EXPECT_FALSE(run.result->is_critical);
    EXPECT_EQ(run.result->file_size_mb, 0);
    EXPECT_FALSE(run.result->download_url);
    EXPECT_FALSE(run.result->changelog);
    EXPECT_FALSE(run.result->build_date);
}

TEST(UpdateCheck, EachFailureGivesNoResultAndOneConsoleLine) {
    FakeUpdateService service;
    const struct {
        const char* name;
        int status;
        std::string body;
        const char* line;
    } cases[] = {
        {"refused by the service", 200, R"({"success": false, "error": "maintenance window"})",
         "[Update Check] API returned error: maintenance window\n"},
        {"success missing", 200, R"({"version": "2.44"})", "[Update Check] API returned error: Unknown error\n"},
        {"success not a boolean", 200, R"({"success": "yes", "version": "2.44"})",
         "[Update Check] API returned error: Unknown error\n"},
        {"server error", 500, R"({"success": true, "version": "2.44"})",
         "[Update Check] Request error: HTTP status 500\n"},
        {"not found", 404, "no such page", "[Update Check] Request error: HTTP status 404\n"},
        {"not JSON", 200, "<html>maintenance</html>", "[Update Check] Invalid JSON response from server\n"},
        {"empty body", 200, "", "[Update Check] Invalid JSON response from server\n"},
        {"not an object", 200, "[1, 2]", "[Update Check] Unexpected error: the answer is not a JSON object\n"},
        {"version missing", 200, R"({"success": true})",
         "[Update Check] Unexpected error: the answer holds no version text\n"},
        {"version a number", 200, R"({"success": true, "version": 2.44})",
         "[Update Check] Unexpected error: the answer holds no version text\n"},
        {"version malformed", 200, R"({"success": true, "version": "2.44-beta"})",
         "[Update Check] Unexpected error: invalid version: '2.44-beta'\n"},
    };
    // Each case gives no result and exactly one newline-ended console line. A missing or
    // non-boolean success reads as "Unknown error". An HTTP error status wins over a body that
    // would otherwise succeed. An array is valid JSON but not an object, so it gets its own line.
    for (const auto& c : cases) {
        service.answer(c.status, c.body);
        const auto run = run_check(service.url());
        EXPECT_FALSE(run.result) << c.name;
        EXPECT_EQ(run.console, c.line) << c.name;
    }
}

TEST(UpdateCheck, WaitsTheFullFiveSecondsByDefault) {
    FakeUpdateService service;
    // The answer is held for 9000 ms, longer than the 5000 ms default, so the check has to give up
    // first.
    service.answer(200, FakeUpdateService::release("2.44").dump(), 9000ms);
    UpdateChecker checker(service.url());
    EXPECT_EQ(checker.timeout(), 5000ms);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    const auto result = checker.check_for_updates();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    EXPECT_EQ(console, "[Update Check] Request timeout - server not reachable\n");
    // At least 4900 ms shows it waited nearly the whole default; under 8000 ms shows it did not
    // wait for the 9000 ms answer.
    EXPECT_GE(elapsed, 4900ms);
    EXPECT_LT(elapsed, 8000ms);
    // Prints the measured time into the test output for reference.
    std::cout << "[ time-out after " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
              << " ms ]\n";
}

// Each way the service stays out of reach gives no result and a console line that says which way.
TEST(UpdateCheck, AServiceOutOfReachGivesNoResultAndItsOwnLine) {
    FakeUpdateService service;
    // A port that free_port found unused and released, so normally nobody listens there and
    // connecting is refused.
    const int closed_port = qx::test::free_port();
    const struct {
        const char* name;
        // Each case's lambda runs just before its check, so re-arming the shared service follows
        // the table order.
        std::function<std::string()> address;  // readies the service; the address to ask
        std::chrono::milliseconds timeout;
        testing::Matcher<const std::string&> console;
    } cases[] = {
        {"nobody listening",
         [&] { return "http://127.0.0.1:" + std::to_string(closed_port) + "/admin/version_api.php"; }, 2000ms,
         Eq("[Update Check] Connection error - check internet connection\n")},
        {"an oversized answer",
         [&] {
             // 3 << 20 is 3 MiB of spaces before an otherwise valid body. Only the start of the
             // line is fixed, so the exact wording of the failure stays open.
             service.answer(200, std::string(3 << 20, ' ') + R"({"success": true, "version": "2.44"})");
             return service.url();
         },
         2000ms, StartsWith("[Update Check] Request error: ")},
        {"no address", [] { return std::string(); }, 2000ms, HasSubstr("No update service address configured")},
        {"plain http to another machine", [] { return std::string("http://updates.example.test"); }, 2000ms,
         HasSubstr("is refused: plain http:// is allowed only for this machine")},
        // Last: its late answer is still pending when the test ends.
        {"an answer later than the time-out",
         [&] {
             // The answer is held for 3000 ms against a 300 ms time-out.
             service.answer(200, FakeUpdateService::release("2.44").dump(), 3000ms);
             return service.url();
         },
         300ms, Eq("[Update Check] Request timeout - server not reachable\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = c.address();
        const auto start = std::chrono::steady_clock::now();
        const auto run = run_check(address, c.timeout);
        // The bound below leaves 1700 ms of slack above each case's own time-out.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(run.result);
        EXPECT_THAT(run.console, c.console);
        // The check gives up at its time-out, never waits for the late answer.
        EXPECT_LT(elapsed, c.timeout + 1700ms);
    }
}

// The address is the deployment setting UPDATE_API_URL; the configuration is re-read after each change.
class ConfiguredAddress : public ::testing::Test {
protected:
    void configure(const char* url) {
        if (url) {
            ::setenv("UPDATE_API_URL", url, 1);
        } else {
            ::unsetenv("UPDATE_API_URL");
        }
        // Clearing the stored encrypted data after every change is what makes the next read of the
        // configuration see the new environment.
        qx::SecureConfig::set_encrypted_data(std::nullopt);
    }
    // The setting is removed after each test, so later tests in the process start without it.
    void TearDown() override { configure(nullptr); }
};

TEST_F(ConfiguredAddress, TheModuleLevelCheckAsksTheConfiguredService) {
    FakeUpdateService service;
    service.answer_json(FakeUpdateService::release("2.44"));
    configure(service.url().c_str());
    // Both the module default and a default-constructed checker return the configured address
    // unchanged.
    EXPECT_EQ(qx::default_update_api_url(), service.url());
    EXPECT_EQ(UpdateChecker().api_url(), service.url());
    const auto result = qx::check_for_updates();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->update_available);
    EXPECT_EQ(service.request_count(), 1);
}

TEST_F(ConfiguredAddress, WithoutTheSettingThereIsNoDefaultAndNoRequest) {
    configure(nullptr);
    EXPECT_EQ(qx::default_update_api_url(), "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(qx::check_for_updates());
    // The captured output is read only to end the capture; its content is not checked here.
    testing::internal::GetCapturedStdout();
}

TEST(VersionInfoMessage, DescribesEachOutcome) {
    // No result at all gives the connection hint.
    EXPECT_EQ(UpdateChecker::get_version_info_message(std::nullopt),
              "Could not check for updates. Please check your internet connection.");

    UpdateCheckResult latest;
    latest.current_version = "2.43";
    latest.latest_version = "2.43";
    // Up to date gives one line naming the current version.
    EXPECT_EQ(UpdateChecker::get_version_info_message(latest), "✅ You are using the latest version (2.43)");

    UpdateCheckResult update;
    update.update_available = true;
    update.current_version = "2.43";
    update.latest_version = "2.44";
    update.download_url = "https://downloads.example.test/q.zip";
    update.changelog = "- one\n- two";
    update.build_date = "2025-02-01";
    update.file_size_mb = 48.5;
    // The full message has blocks separated by blank lines: header, versions with build date and
    // size, the change list, then the download address.
    EXPECT_EQ(UpdateChecker::get_version_info_message(update),
              "🎉 New Version Available!\n"
              "\n"
              "Current Version: 2.43\n"
              "Latest Version: 2.44\n"
              "Build Date: 2025-02-01\n"
              "File Size: 48.5 MB\n"
              "\n"
              "What's New:\n"
              "- one\n- two\n"
              "\n"
              "Download: https://downloads.example.test/q.zip");

    // Critical adds a warning block before the download line. A zero size is still printed, as "0
    // MB".
    update.is_critical = true;
    update.file_size_mb = 0;
    EXPECT_EQ(UpdateChecker::get_version_info_message(update),
              "🎉 New Version Available!\n\nCurrent Version: 2.43\nLatest Version: 2.44\nBuild Date: 2025-02-01\n"
              "File Size: 0 MB\n\nWhat's New:\n- one\n- two\n\n"
              "⚠️ This is a CRITICAL update. Please update as soon as possible.\n\n"
              "Download: https://downloads.example.test/q.zip");
}

TEST(FormatNumber, WritesTheShortestForm) {
    // Whole values have no decimal point, and fractions keep only the digits they need: 48.5, 0.1.
    EXPECT_EQ(qx::format_number(0), "0");
    EXPECT_EQ(qx::format_number(15), "15");
    EXPECT_EQ(qx::format_number(48.5), "48.5");
    EXPECT_EQ(qx::format_number(0.1), "0.1");
}

namespace {

// Collects what a background check hands back.
struct AsyncOutcome {
    // The mutex guards the vectors because callbacks may run on the check's thread. done is atomic
    // so wait_until can read it without the lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, LogLevel>> log;
    std::vector<UpdateCheckResult> updates;
    std::vector<bool> update_on_ui_thread;
    std::atomic<int> done{0};

    // Both the log and the update callback count towards done, so waiting for done > 0 waits for
    // the first callback of either kind.
    qx::UpdateLogFn log_fn() {
        return [this](const std::string& message, LogLevel level) {
            std::lock_guard lock(mutex);
            log.emplace_back(message, level);
            ++done;
        };
    }
    qx::UpdateAvailableFn update_fn() {
        return [this](const UpdateCheckResult& result) {
            std::lock_guard lock(mutex);
            updates.push_back(result);
            // Records whether the update arrived on the thread that owns the application object,
            // that is the UI thread.
            update_on_ui_thread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            ++done;
        };
    }
};

}  // namespace

TEST(BackgroundCheck, ReturnsAtOnceAndPostsANewerVersionToTheUiThread) {
    FakeUpdateService service;
    service.answer(200, FakeUpdateService::release("2.44").dump(), 400ms);
    QObject context;
    AsyncOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    qx::check_for_updates_async(&context, outcome.update_fn(), outcome.log_fn(), service.url(), 3000ms);
    // The call must return within 200 ms although the answer is held for 400 ms, so the request
    // runs off this thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    // wait_until pumps events, and that is what lets a result posted to the UI thread be
    // delivered.
    ASSERT_TRUE(wait_until([&] { return outcome.done > 0; }));
    std::lock_guard lock(outcome.mutex);
    ASSERT_EQ(outcome.updates.size(), 1u);
    EXPECT_EQ(outcome.updates[0].latest_version, "2.44");
    EXPECT_TRUE(outcome.update_on_ui_thread[0]);
    // A newer version goes only to the update callback; nothing is logged.
    EXPECT_TRUE(outcome.log.empty());
}

TEST(BackgroundCheck, LogsTheOutcomeWhenThereIsNoUpdate) {
    FakeUpdateService service;
    const struct {
        const char* name;
        int status;
        std::string body;
        const char* line;
        LogLevel level;
    } cases[] = {
        {"same version", 200, FakeUpdateService::release("2.43").dump(), "[Update Check] Running latest version (2.43)",
         LogLevel::Info},
        {"older version", 200, FakeUpdateService::release("2.5").dump(), "[Update Check] Running latest version (2.43)",
         LogLevel::Info},
        {"refused", 200, R"({"success": false, "error": "down"})", "[Update Check] Could not check for updates",
         LogLevel::Warning},
        {"server error", 500, "{}", "[Update Check] Could not check for updates", LogLevel::Warning},
    };
    // Same and older versions log the running version at Info. A refusal and a server error both
    // log the same generic Warning line.
    for (const auto& c : cases) {
        service.answer(c.status, c.body);
        // A fresh context and outcome per case, so a callback from an earlier case cannot land in
        // this one.
        QObject context;
        AsyncOutcome outcome;
        qx::check_for_updates_async(&context, outcome.update_fn(), outcome.log_fn(), service.url(), 3000ms);
        ASSERT_TRUE(wait_until([&] { return outcome.done > 0; })) << c.name;
        std::lock_guard lock(outcome.mutex);
        EXPECT_TRUE(outcome.updates.empty()) << c.name;
        ASSERT_EQ(outcome.log.size(), 1u) << c.name;
        EXPECT_EQ(outcome.log[0].first, c.line) << c.name;
        EXPECT_EQ(outcome.log[0].second, c.level) << c.name;
    }
}

// No service configured is a deployment without updates, not a failure: one INFO line, at once.
// A refused address says why, as a warning. Neither asks anything.
TEST(BackgroundCheck, WithoutAnAddressOrWithARefusedOneOnlyItsLineIsLogged) {
    const struct {
        const char* configured;
        const char* line;
        LogLevel level;
    } cases[] = {
        {"", "[Update Check] No update service configured (UPDATE_API_URL)", LogLevel::Info},
        {"  ", "[Update Check] No update service configured (UPDATE_API_URL)", LogLevel::Info},
        {"http://updates.example.test",
         "[Update Check] UPDATE_API_URL http://updates.example.test is refused: plain http:// is allowed only for "
         "this machine (localhost); use https://",
         LogLevel::Warning},
    };
    for (const auto& c : cases) {
        AsyncOutcome outcome;
        testing::internal::CaptureStdout();
        // There is no context and no event pumping here, so the single line must already be logged
        // when the call returns. The check right after relies on that.
        qx::check_for_updates_async(nullptr, outcome.update_fn(), outcome.log_fn(), c.configured, 3000ms);
        const std::string console = testing::internal::GetCapturedStdout();
        std::lock_guard lock(outcome.mutex);
        EXPECT_TRUE(outcome.updates.empty()) << c.configured;
        ASSERT_EQ(outcome.log.size(), 1u) << c.configured;
        EXPECT_EQ(outcome.log[0].first, c.line) << c.configured;
        EXPECT_EQ(outcome.log[0].second, c.level) << c.configured;
        // The background check sends its line through log_fn only and prints nothing to the
        // console.
        EXPECT_EQ(console, "") << c.configured;
    }
}

// UPDATE_API_URL as a host (the endpoint's path is added) or as a whole address; plain http only
// on this machine, since the answer steers a download.
TEST(UpdateAddress, HostOrWholeAddressAndPlainHttpOnlyOnLoopback) {
    using Status = qx::UpdateAddress::Status;
    const struct {
        const char* configured;
        Status status;
        const char* url;
    } cases[] = {
        {"", Status::NotConfigured, ""},
        {"updates.example.test", Status::Usable, "https://updates.example.test/admin/version_api.php"},
        {"https://updates.example.test", Status::Usable, "https://updates.example.test/admin/version_api.php"},
        {"https://updates.example.test/", Status::Usable, "https://updates.example.test/admin/version_api.php"},
        {"https://updates.example.test:8443", Status::Usable, "https://updates.example.test:8443/admin/version_api.php"},
        {" https://updates.example.test/api/v2/latest ", Status::Usable, "https://updates.example.test/api/v2/latest"},
        {"HTTPS://Updates.Example.Test/admin/version_api.php", Status::Usable,
         "https://updates.example.test/admin/version_api.php"},
        {"http://127.0.0.1:8080", Status::Usable, "http://127.0.0.1:8080/admin/version_api.php"},
        {"http://localhost/v.php", Status::Usable, "http://localhost/v.php"},
        {"http://[::1]:9000", Status::Usable, "http://[::1]:9000/admin/version_api.php"},
        {"http://127.8.9.10/x", Status::Usable, "http://127.8.9.10/x"},
        {"http://updates.example.test", Status::Refused, ""},
        {"http://128.0.0.1/admin/version_api.php", Status::Refused, ""},
        {"http://127.0.0.1.example.test", Status::Refused, ""},
        {"http://localhost.example.test", Status::Refused, ""},
        {"ftp://updates.example.test", Status::Refused, ""},
        {"https://", Status::Refused, ""},
    };
    for (const auto& c : cases) {
        const auto address = qx::resolve_update_address(c.configured);
        EXPECT_EQ(address.status, c.status) << c.configured;
        EXPECT_EQ(address.url, c.url) << c.configured;
        // A refused address keeps an empty url and a reason that names the setting and the text as
        // configured.
        if (c.status == Status::Refused) {
            EXPECT_THAT(address.reason, HasSubstr(std::string("UPDATE_API_URL ") + c.configured));
        }
    }
}

// A refused address is one of the table in UpdateCheck.AServiceOutOfReachGivesNoResultAndItsOwnLine.
TEST(UpdateAddress, AHostAloneReachesTheEndpoint) {
    FakeUpdateService service;
    service.answer_json(FakeUpdateService::release("2.44"));
    // A bare host and port: the endpoint path is added, and plain http passes because the address
    // is loopback.
    const std::string host = "http://127.0.0.1:" + std::to_string(service.port());
    const auto asked = run_check(host);
    ASSERT_TRUE(asked.result) << asked.console;
    EXPECT_TRUE(asked.result->update_available);
    EXPECT_EQ(service.request_count(), 1);
}

// The start holds the window while it asks its own questions; the newest result waits and comes
// once, when the last hold is released.
TEST(UpdateNoticeGate, HoldsTheWindowUntilTheLastRelease) {
    std::vector<std::string> shown;
    qx::UpdateNoticeGate gate;
    const auto show = gate.gated([&](const UpdateCheckResult& r) { shown.push_back(r.latest_version); });
    UpdateCheckResult result;
    result.latest_version = "2.44";
    // With no hold in place, the result is shown at once.
    show(result);
    EXPECT_EQ(shown, std::vector<std::string>{"2.44"});

    // Holds are counted, so two holds need two releases before anything is shown.
    gate.hold();
    gate.hold();
    result.latest_version = "2.45";
    show(result);
    // One release of two leaves the gate held and the 2.45 result waiting.
    gate.release();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(gate.held());
    // The last release delivers the waiting result once.
    gate.release();
    EXPECT_EQ(shown, (std::vector<std::string>{"2.44", "2.45"}));
    gate.release();  // one release too many changes nothing
    EXPECT_FALSE(gate.held());
    EXPECT_EQ(shown.size(), 2u);
}

// The newer version's receiver throws, on the check's own thread (no receiver object) or on the UI
// thread: the failure is one warning line, and nothing escapes the check.
TEST(BackgroundCheck, AFailingReceiverIsLoggedAsOneLine) {
    FakeUpdateService service;
    service.answer_json(FakeUpdateService::release("2.44"));
    const struct {
        const char* name;
        bool on_the_ui_thread;
        const char* error;
    } cases[] = {{"no receiver object", false, "window gone"}, {"a window on the UI thread", true, "no screen"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject window;
        AsyncOutcome outcome;
        const std::string error = c.error;
        // With a window the receiver runs on the UI thread through the event loop; without one it
        // runs on the check's thread.
        qx::check_for_updates_async(
            c.on_the_ui_thread ? &window : nullptr,
            [error](const UpdateCheckResult&) { throw std::runtime_error(error); }, outcome.log_fn(), service.url(),
            3000ms);
        // Only the log callback counts towards done here, because the throwing receiver is not
        // outcome's.
        ASSERT_TRUE(wait_until([&] { return outcome.done > 0; }));
        std::lock_guard lock(outcome.mutex);
        ASSERT_EQ(outcome.log.size(), 1u);
        // The log line carries the exception's message at Warning level, and the exception does
        // not reach the test.
        EXPECT_EQ(outcome.log[0].first, std::string("[Update Check] Error: ") + c.error);
        EXPECT_EQ(outcome.log[0].second, LogLevel::Warning);
    }
}

TEST(BackgroundCheck, AReceiverGoneBeforeTheAnswerGetsNothing) {
    FakeUpdateService service;
    service.answer(200, FakeUpdateService::release("2.44").dump(), 300ms);
    AsyncOutcome outcome;
    auto context = std::make_unique<QObject>();
    qx::check_for_updates_async(context.get(), outcome.update_fn(), outcome.log_fn(), service.url(), 3000ms);
    // The receiver object is destroyed right after the call, while the 300 ms answer is still
    // pending.
    context.reset();
    // Confirms the request was really sent, so the empty outcome is not just a check that never
    // started.
    ASSERT_TRUE(wait_until([&] { return service.request_count() > 0; }));
    // The answer arrives after 300 ms; give the check time to finish and any post time to arrive.
    wait_until([] { return false; }, 800ms);
    std::lock_guard lock(outcome.mutex);
    // Neither the update nor any log line reaches outcome once the context is gone.
    EXPECT_TRUE(outcome.updates.empty());
    EXPECT_TRUE(outcome.log.empty());
}

