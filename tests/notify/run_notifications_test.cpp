// The main window's side of the run's WhatsApp messages: the recipient check, the operator's name,
// each notification with its activity-log line, the order of stop and completion, and the
// cool-down of warnings (with a test clock), against the local gateway and the real database.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_gateway.h"
#include "i18n/language_manager.h"
#include "notify/run_notifications.h"
#include "notify_test_support.h"
#include "settings/settings_manager.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using ordered_json = nlohmann::ordered_json;
using Lines = std::vector<std::pair<std::string, LogLevel>>;
using test::ConsoleCapture;
using test::FakeGateway;

const std::string KEY = "0F2E4D6C8B0A19283746556473829100";
const std::string OPERATOR_ID = "65f1a2b3c4d5e6f708192a3b";
const std::string TERMINAL = "3f2b8c1e-9d4a-4e6b-8f7c-2a1d5e9b0c34";
const std::string PHONE = "+905321234567";
// The expected validation line: the first six characters of the phone are kept and six asterisks
// follow, so "+905321234567" is shown as "+90532******".
const std::string VALIDATED = "[WhatsApp Security] Validated recipient: +90532****** (User: ayse)";

// A profile whose _id is a plain string; OperatorNameAndId also covers the {"$oid": ...} form.
ordered_json profile() {
    return {{"_id", OPERATOR_ID},
            {"username", "ayse"},
            {"full_name", "Ayşe Yılmaz"},
            {"mobile_phone", PHONE},
            {"email", "ayse@example.com"},
            {"company_name", "Yılmaz Ltd."}};
}

class RunNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own fake gateway and one active document that points at it.
        test::prepare_notify_environment(true);
        gateway = std::make_unique<FakeGateway>();
        test::put_gateway_documents({test::gateway_document(gateway->base_url(), "quarrix-test", KEY)});
    }
    void TearDown() override {
        // The notifier is destroyed before the database it writes to is dropped.
        notifications.reset();
        test::drop_notify_database();
    }

    // Builds the notifier with a 2 s request timeout. The default log goes into recorder, and the
    // clock reads now, so a test moves time by storing into now. The recorder is cleared after
    // construction, so only lines from later calls count.
    RunNotifications& make(std::optional<ordered_json> user_data = profile(),
                           RunNotifications::LogFunction log = {}) {
        WhatsAppOptions options;
        options.request_timeout = 2000ms;
        auto manager = std::make_unique<WhatsAppManager>(test::notify_database_manager(), std::nullopt, options);
        if (!log) log = [this](const std::string& message, LogLevel level) { recorder(message, level); };
        notifications = std::make_unique<RunNotifications>(std::move(manager), std::move(user_data), TERMINAL,
                                                           std::move(log), [this] { return now.load(); });
        recorder.clear();
        return *notifications;
    }
    std::vector<std::string> sent_texts() const {
        std::vector<std::string> texts;
        // Collects the "text" member of every request body the gateway received, in order.
        for (const auto& request : gateway->requests()) texts.push_back(request.json()["text"]);
        return texts;
    }

    std::unique_ptr<FakeGateway> gateway;
    test::LogRecorder recorder;
    // A fixed start time in seconds; atomic because the clock callback may read it from another
    // thread.
    std::atomic<double> now{1'700'000'000.0};
    std::unique_ptr<RunNotifications> notifications;
};

TEST_F(RunNotificationsTest, RecipientCheck) {
    struct Case {
        std::optional<ordered_json> user_data;
        std::optional<std::string> recipient;
        std::pair<std::string, LogLevel> line;
    };
    auto with_phone = [](ordered_json phone) {
        auto user = profile();
        user["mobile_phone"] = std::move(phone);
        return user;
    };
    auto without_phone = profile();
    without_phone.erase("mobile_phone");
    // Missing data, or a missing or empty phone, only warns. A 9-digit number is an error. A
    // 10-digit number or a spaced international one is accepted and returned as written, not
    // normalised, and masked after six characters: "+90 532 123 45 67" is shown as "+90 53******".
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"[WhatsApp Security] No user data - WhatsApp disabled", LogLevel::Warning}},
        {without_phone, std::nullopt, {"[WhatsApp Security] No mobile phone in user data - WhatsApp disabled", LogLevel::Warning}},
        {with_phone(""), std::nullopt, {"[WhatsApp Security] No mobile phone in user data - WhatsApp disabled", LogLevel::Warning}},
        {with_phone("532123456"), std::nullopt,
         {"[WhatsApp Security] Invalid phone format: 532123456 - WhatsApp disabled", LogLevel::Error}},
        {with_phone("5321234567"), "5321234567",
         {"[WhatsApp Security] Validated recipient: 532123****** (User: ayse)", LogLevel::Info}},
        {with_phone("+90 532 123 45 67"), "+90 532 123 45 67",
         {"[WhatsApp Security] Validated recipient: +90 53****** (User: ayse)", LogLevel::Info}},
    };
    auto& run = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.first);
        // The user data is swapped on the one notifier, and the log is cleared so only this
        // check's line remains.
        run.set_user_data(c.user_data);
        recorder.clear();
        EXPECT_EQ(run.validate_whatsapp_recipient(), c.recipient);
        EXPECT_EQ(recorder.lines(), Lines{c.line});
    }
}

// Each event reaches the operator's own phone with the window's detail record, and the
// success line follows the notifier's report.
TEST_F(RunNotificationsTest, EachEventWithItsLogLine) {
    auto& run = make();
    // Total collected, saved to the database, and duplicates skipped, as the stop and completion
    // texts show.
    const RunCounters stats{7, 5, 2};
    struct Case {
        std::function<bool()> notify;
        std::string log_line;
        std::vector<std::string> text_parts;
    };
    const Case cases[] = {
        {[&] { return run.notify_task_started("TÜM İLLER", 12, "a, b, c... (+2 more)"); },
         "WhatsApp notification sent (Task Started)",
         {"🚀 *Task Started*\n", "• Province: TÜM İLLER\n", "• Districts: 12\n", "• Sectors: a, b, c... (+2 more)\n"}},
        {[&] { return run.notify_task_paused(); }, "WhatsApp notification sent (Task Paused)", {"⏸️ *Task Paused*\n"}},
        {[&] { return run.notify_task_stopped(stats); }, "WhatsApp notification sent (Task Stopped)",
         {"⏹️ *Task Stopped*\n", "• Total collected: 7\n", "• Saved to database: 5\n", "• Duplicates skipped: 2\n"}},
        {[&] { return run.notify_task_completed(stats); }, "WhatsApp notification sent (Task Completed)",
         {"✅ *Task Completed*\n", "• Total collected: 7\n", "• Saved to database: 5\n", "• Duplicates skipped: 2\n"}},
        {[&] { return run.notify_task_error("session not created: Chrome failed to start"); },
         "WhatsApp error notification sent",
         {"❌ *Task Error*\n", "⚠️ *Error Details*\nsession not created: Chrome failed to start\n"}},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log_line);
        recorder.clear();
        EXPECT_TRUE(c.notify());
        // Each notification first logs the recipient check, then a Success line named after its
        // event.
        EXPECT_EQ(recorder.lines(), (Lines{{VALIDATED, LogLevel::Info}, {c.log_line, LogLevel::Success}}));
        ASSERT_EQ(gateway->request_count(), ++count);
        const auto request = gateway->requests().back();
        EXPECT_EQ(request.json()["number"], "905321234567");
        const std::string text = request.json()["text"];
        // The greeting uses the profile's full name.
        EXPECT_NE(text.find("Hello Ayşe Yılmaz,\n"), std::string::npos) << text;
        for (const auto& part : c.text_parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // The sent log keeps the phone as stored, with its "+", together with the operator's id and
    // the terminal.
    for (const auto& document : test::sent_documents()) {
        EXPECT_EQ(document["to"], PHONE);
        EXPECT_EQ(document["user_id"], OPERATOR_ID);
        EXPECT_EQ(document["terminal_id"], TERMINAL);
    }
}

// Stop on the UI thread, then the worker's end-of-run block: the operator gets both, in order.
TEST_F(RunNotificationsTest, StopThenCompletion) {
    auto& run = make();
    // The total is kept in an atomic, to be read by the UI thread and by the worker alike.
    std::atomic<std::int64_t> total{3};
    EXPECT_TRUE(run.notify_task_stopped({total, 3, 0}));
    // Completion comes from another thread, just as the worker's end-of-run block would send it.
    std::thread worker([&] { EXPECT_TRUE(run.notify_task_completed({total, 3, 0})); });
    worker.join();
    const auto texts = sent_texts();
    ASSERT_EQ(texts.size(), 2u);
    // rfind with position 0 equal to 0 means the text starts with that heading.
    EXPECT_EQ(texts[0].rfind("⏹️ *Task Stopped*", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("✅ *Task Completed*", 0), 0u) << texts[1];
    EXPECT_EQ(recorder.lines(), (Lines{{VALIDATED, LogLevel::Info},
                                       {"WhatsApp notification sent (Task Stopped)", LogLevel::Success},
                                       {VALIDATED, LogLevel::Info},
                                       {"WhatsApp notification sent (Task Completed)", LogLevel::Success}}));
}

TEST_F(RunNotificationsTest, OperatorNameAndId) {
    auto& run = make();
    EXPECT_EQ(run.user_name(), "Ayşe Yılmaz");
    EXPECT_EQ(run.user_id(), OPERATOR_ID);

    auto no_full_name = profile();
    no_full_name.erase("full_name");
    // With no full name the username is used, and an _id in {"$oid": ...} form yields the same id
    // as the plain string.
    no_full_name["_id"] = {{"$oid", OPERATOR_ID}};
    run.set_user_data(no_full_name);
    EXPECT_EQ(run.user_name(), "ayse");
    EXPECT_EQ(run.user_id(), OPERATOR_ID);
    EXPECT_TRUE(run.notify_task_paused());
    EXPECT_NE(sent_texts().back().find("Hello ayse,\n"), std::string::npos);

    auto empty_full_name = profile();
    // An empty full name is used as it stands, with no fallback, so the greeting becomes "Hello
    // ,". Without _id there is no user id, and the sent log records null.
    empty_full_name["full_name"] = "";
    empty_full_name.erase("_id");
    run.set_user_data(empty_full_name);
    EXPECT_EQ(run.user_name(), "");
    EXPECT_EQ(run.user_id(), std::nullopt);
    EXPECT_TRUE(run.notify_task_paused());
    EXPECT_NE(sent_texts().back().find("Hello ,\n"), std::string::npos);
    EXPECT_TRUE(test::sent_documents().back()["user_id"].is_null());
}

// A 9-character phone disables every notification of the run, with one ERROR line per attempt.
TEST_F(RunNotificationsTest, ShortPhoneDisablesEveryNotification) {
    auto user = profile();
    // Nine characters, too short: every kind of notification is refused before anything is sent.
    user["mobile_phone"] = "+90532123";
    auto& run = make(user);
    EXPECT_FALSE(run.notify_task_started("Ankara", 1, "Eczane"));
    EXPECT_FALSE(run.notify_task_paused());
    EXPECT_FALSE(run.notify_task_stopped({}));
    EXPECT_FALSE(run.notify_task_completed({}));
    EXPECT_FALSE(run.notify_task_error("x"));
    EXPECT_FALSE(run.send_whatsapp_warning("Ankara / Çankaya - Eczane", "x", "Skipping to next sector"));
    const std::pair<std::string, LogLevel> refused{
        "[WhatsApp Security] Invalid phone format: +90532123 - WhatsApp disabled", LogLevel::Error};
    // Exactly one ERROR line for each of the six attempts.
    EXPECT_EQ(recorder.lines(), Lines(6, refused));
    EXPECT_EQ(gateway->request_count(), 0u);
    // Without a recipient the warning's cool-down does not start.
    EXPECT_EQ(run.last_error_notification_time(), 0.0);
}

// Refused by the gateway or switched off: no line says it was sent.
TEST_F(RunNotificationsTest, NoSuccessLineWhenNotSent) {
    auto& run = make();
    // A 503 gives false, and only the validation line is logged.
    gateway->answer(503, "busy");
    EXPECT_FALSE(run.notify_task_started("Ankara", 1, "Eczane"));
    // Switching off stop notifications in the settings still runs the recipient check, but sends
    // nothing; the request count stays at the one from the 503 attempt.
    get_settings_manager().set("notifications.notify_on.task_stop", false);
    EXPECT_FALSE(run.notify_task_stopped({}));
    EXPECT_EQ(recorder.lines(), (Lines{{VALIDATED, LogLevel::Info}, {VALIDATED, LogLevel::Info}}));
    EXPECT_EQ(gateway->request_count(), 1u);
}

// The cool-down is 300 s from the last warning attempt: at +299.9 the warning is skipped, at
// exactly +300 it goes out. An attempt starts the cool-down even when the gateway refuses the
// message or the settings switch it off.
TEST_F(RunNotificationsTest, WarningCooldown) {
    auto& run = make();
    const std::string location = "İzmir / Bornova - Kafe";
    const auto start = now.load();

    // The first warning after the window opened is never held back.
    EXPECT_TRUE(run.send_whatsapp_warning(location, "no results feed", "Skipping to next sector"));
    // A sent warning is logged at Info, not at Success as the task notifications are.
    EXPECT_EQ(recorder.lines(), (Lines{{VALIDATED, LogLevel::Info}, {"[WhatsApp] Warning notification sent", LogLevel::Info}}));
    EXPECT_EQ(run.last_error_notification_time(), start);
    const std::string text = sent_texts().back();
    EXPECT_NE(text.find("📍 Location: İzmir / Bornova - Kafe\n❗ Error: no results feed\n🔄 Action: Skipping to next sector\n"),
              std::string::npos)
        << text;

    auto expect_skipped = [&] {
        recorder.clear();
        const auto before = gateway->request_count();
        EXPECT_FALSE(run.send_whatsapp_warning(location, "again", "Skipping to next sector"));
        EXPECT_EQ(recorder.lines(), (Lines{{"[WhatsApp] Error notification skipped (cooldown active)", LogLevel::Info}}));
        EXPECT_EQ(gateway->request_count(), before);
    };
    // 0.1 s before the cool-down ends, the warning is still held back.
    now = start + 299.9;
    expect_skipped();
    now = start + 300;
    recorder.clear();
    EXPECT_TRUE(run.send_whatsapp_warning(location, "third", "Skipping to next sector"));
    EXPECT_EQ(gateway->request_count(), 2u);

    // The cool-down also starts when the gateway refused the message ...
    gateway->answer(500, "down");
    now = start + 600;
    recorder.clear();
    // A refused warning logs only the validation line, but it resets the cool-down to +600, so
    // +610 is skipped.
    EXPECT_FALSE(run.send_whatsapp_warning(location, "fourth", "Skipping to next sector"));
    EXPECT_EQ(recorder.lines(), (Lines{{VALIDATED, LogLevel::Info}}));
    EXPECT_EQ(run.last_error_notification_time(), start + 600);
    now = start + 610;
    expect_skipped();

    // ... and when the settings switched the warning off.
    gateway->answer_like_gateway();
    get_settings_manager().set("notifications.notify_on.system", false);
    // With system warnings switched off, nothing is sent, yet the attempt at +900 restarts the
    // cool-down.
    now = start + 900;
    EXPECT_FALSE(run.send_whatsapp_warning(location, "fifth", "Skipping to next sector"));
    EXPECT_EQ(run.last_error_notification_time(), start + 900);
    now = start + 901;
    expect_skipped();
}

TEST_F(RunNotificationsTest, WarningErrorIsCutTo200Characters) {
    auto& run = make();
    std::string long_error;
    // "ş" takes two bytes in UTF-8. Cutting 250 of them to 200 gives 400 bytes, which shows the
    // cut counts characters and never splits one.
    for (int i = 0; i < 250; ++i) long_error += "ş";
    std::string first_200;
    for (int i = 0; i < 200; ++i) first_200 += "ş";
    EXPECT_TRUE(run.send_whatsapp_warning("VTA yeniden başlatma", long_error, "VTA oluşturulamadı - Tarama durduruldu"));
    const std::string text = sent_texts().back();
    EXPECT_NE(text.find("❗ Error: " + first_200 + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("🔄 Action: VTA oluşturulamadı - Tarama durduruldu\n"), std::string::npos) << text;
}

// A failure inside a notification becomes one WARNING line; nothing escapes into the run.
TEST_F(RunNotificationsTest, FailuresAreContained) {
    // The log callback throws right after a success line. The notification then returns false, and
    // the failure is logged once as a Warning with the exception text, under a different prefix
    // for warnings.
    auto& run = make(profile(), [this](const std::string& message, LogLevel level) {
        recorder(message, level);
        if (message == "WhatsApp notification sent (Task Started)" ||
            message == "[WhatsApp] Warning notification sent") {
            throw std::runtime_error("log window gone");
        }
    });
    EXPECT_FALSE(run.notify_task_started("Ankara", 1, "Eczane"));
    EXPECT_EQ(recorder.lines().back(),
              std::make_pair(std::string("WhatsApp notification failed: log window gone"), LogLevel::Warning));
    EXPECT_FALSE(run.send_whatsapp_warning("Ankara", "x", "y"));
    EXPECT_EQ(recorder.lines().back(),
              std::make_pair(std::string("[WhatsApp] Failed to send warning: log window gone"), LogLevel::Warning));
}

// Without an active gateway the log says once per run that notifications are off and why (naming
// the settings tab where a gateway is set up), instead of each event's recipient and outcome lines;
// nothing reaches any gateway.
TEST_F(RunNotificationsTest, NoActiveGatewaySaysOncePerRun) {
    const Lines off{{"WhatsApp notifications are off for this run: no active WhatsApp gateway is set up "
                     "(Settings, WhatsApp Gateway)",
                     LogLevel::Warning}};
    // Runs once with no gateway document and once with an inactive one; both count as having no
    // active gateway.
    for (const bool inactive_document : {false, true}) {
        SCOPED_TRACE(inactive_document ? "an inactive gateway document" : "no gateway document");
        // Dropping the database also removes the active document the fixture wrote.
        test::drop_notify_database();
        if (inactive_document) {
            auto document = test::gateway_document(gateway->base_url(), "quarrix-test", KEY);
            document["is_active"] = false;
            test::put_gateway_documents({document});
        }
        auto& run = make();
        EXPECT_FALSE(run.notify_task_started("Ankara", 1, "Eczane"));
        EXPECT_FALSE(run.notify_task_paused());
        EXPECT_FALSE(run.send_whatsapp_warning("Ankara", "x", "y"));
        EXPECT_FALSE(run.notify_task_error("boom"));
        EXPECT_FALSE(run.notify_task_stopped({}));
        EXPECT_FALSE(run.notify_task_completed({}));
        // Six calls of every kind produce just this one line.
        EXPECT_EQ(recorder.lines(), off);
        // The next run says it again.
        EXPECT_FALSE(run.notify_task_started("Ankara", 1, "Eczane"));
        EXPECT_EQ(recorder.lines().size(), 2u);
        EXPECT_EQ(recorder.lines().back(), off.front());
        EXPECT_EQ(gateway->request_count(), 0u);
        // Nothing could go out: the warnings' cool-down starts, as when the gateway fails.
        EXPECT_EQ(run.last_error_notification_time(), now.load());
    }
}

// At creation the window's language is switched again, so the messages follow it.
TEST_F(RunNotificationsTest, MessagesFollowTheWindowLanguage) {
    // The language is switched before the notifier is built; building it switches again, and the
    // console reports that.
    ASSERT_TRUE(get_language_manager().switch_language("tr"));
    ConsoleCapture console;
    auto& run = make();
    EXPECT_TRUE(console.has_line("[OK] Switched to language: tr")) << console.text();
    EXPECT_TRUE(run.notify_task_paused());
    // The Turkish message starts with its translated heading, a blank line, then the greeting with
    // the full name.
    EXPECT_EQ(sent_texts().back().rfind("⏸️ *Görev Duraklatıldı*\n\nMerhaba Ayşe Yılmaz,\n", 0), 0u) << sent_texts().back();
}

// The window's own constructor: a notifier with its database manager reading the configuration.
TEST_F(RunNotificationsTest, DefaultNotifierFromTheConfiguration) {
    test::LogRecorder lines;
    // With no notifier passed in, the constructor builds its own. It reads the fixture's active
    // document from the database named in the environment.
    RunNotifications run(profile(), TERMINAL, [&lines](const std::string& m, LogLevel l) { lines(m, l); });
    EXPECT_TRUE(run.whatsapp_manager().is_configured());
    EXPECT_TRUE(run.notify_task_paused());
    EXPECT_EQ(gateway->request_count(), 1u);
    EXPECT_EQ(test::sent_documents().size(), 1u);
    // Closed at the end, since this notifier is not the fixture's and TearDown does not reset it.
    run.close();
}

}  // namespace
}  // namespace qx
