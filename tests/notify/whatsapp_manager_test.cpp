// WhatsAppManager against a local Evolution API gateway and the real database: the request it
// sends, each outcome of the answer table with its console lines, the sent-message log, the
// settings switches, HTTPS verification, and the API key kept out of everything but its header.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_gateway.h"
#include "i18n/language_manager.h"
#include "notify/task_messages.h"
#include "notify/whatsapp_manager.h"
#include "notify_test_support.h"
#include "settings/settings_manager.h"
#include "store/mongodb/mongo.h"
#include "support/test_env.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using ordered_json = nlohmann::ordered_json;
using test::ConsoleCapture;
using test::FakeGateway;
using ::testing::HasSubstr;

// The API key stored in this fixture's gateway document. expect_no_key searches shown text for
// exactly this string, so no phone number, message, instance name or id used below may contain it,
// or a check would fail without any leak.
const std::string KEY = "B6D711FCDE4D4FD5936544120E713976";
const std::string INSTANCE = "quarrix-test";
// Passed through to the log documents as user_id and compared there verbatim, so any string works
// as long as it stays distinct from the other values.
const std::string OPERATOR_ID = "65f1a2b3c4d5e6f708192a3b";
const std::string TERMINAL = "3f2b8c1e-9d4a-4e6b-8f7c-2a1d5e9b0c34";

// Each case gets a prepared notify environment and a FakeGateway on a local port whose URL,
// instance and key are stored as the only gateway document. TearDown drops the notify database, so
// sent-message logs and gateway documents never carry over from one case to the next.
class WhatsAppManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::prepare_notify_environment(true);
        // The gateway must exist before the document is written, because that document holds the
        // gateway's base URL.
        gateway = std::make_unique<FakeGateway>();
        // Cases that need other configurations call put_gateway_documents again before make(),
        // since the manager loads its configuration when it is constructed.
        test::put_gateway_documents({test::gateway_document(gateway->base_url(), INSTANCE, KEY)});
    }
    void TearDown() override { test::drop_notify_database(); }

    // With default options the manager uses its own time-out, which
    // UnansweredGatewayTimesOutAfterTenSeconds shows is 10 seconds. A language code, when given,
    // switches the shared language manager, as EventMessageInTheChosenLanguage checks.
    std::unique_ptr<WhatsAppManager> make(WhatsAppOptions options = {},
                                          std::optional<std::string> language = std::nullopt) {
        return std::make_unique<WhatsAppManager>(test::notify_database_manager(), language, std::move(options));
    }
    // A 2-second request time-out keeps cases that hit a silent or unreachable server short. A
    // gateway that answers at once is not affected.
    static WhatsAppOptions quick() {
        WhatsAppOptions options;
        options.request_timeout = 2000ms;
        return options;
    }
    // Only the raw key is searched for here. Encoded forms of it are checked in
    // EncodedKeyFormsAreMasked.
    static void expect_no_key(const std::string& text) {
        EXPECT_EQ(text.find(KEY), std::string::npos) << "the API key leaked into: " << text;
    }

    std::unique_ptr<FakeGateway> gateway;
};

TEST_F(WhatsAppManagerTest, UsesTheFirstActiveConfiguration) {
    test::put_gateway_documents({test::gateway_document("http://127.0.0.1:9", "switched-off", "x-key-1", false),
                                 test::gateway_document(gateway->base_url(), "first-active", KEY),
                                 test::gateway_document("http://127.0.0.1:9", "second-active", "x-key-2")});
    ConsoleCapture console;
    auto manager = make(quick());
    EXPECT_TRUE(console.has_line("[OK] WhatsApp API config loaded: first-active")) << console.text();
    // The summary holds only the instance name and server, never the key.
    ASSERT_TRUE(manager->api_config_summary().has_value());
    EXPECT_EQ(*manager->api_config_summary(),
              (ordered_json{{"instance_name", "first-active"}, {"evo_server", gateway->base_url()}}));

    EXPECT_TRUE(manager->send_message("905321234567", "hi").first);
    ASSERT_EQ(gateway->request_count(), 1u);
    // The instance name goes into the request path, so this path shows which document was used.
    EXPECT_EQ(gateway->requests()[0].path, "/message/sendText/first-active");
    expect_no_key(console.text());
}

TEST_F(WhatsAppManagerTest, WithoutAnActiveConfigurationEveryMessageIsRefused) {
    test::put_gateway_documents({test::gateway_document(gateway->base_url(), INSTANCE, KEY, false)});
    ConsoleCapture console;
    auto manager = make(quick());
    EXPECT_TRUE(console.has_line("[ERROR] No active WhatsApp API configuration found")) << console.text();
    // is_configured is false because the only stored document is switched off (fourth argument
    // false).
    EXPECT_FALSE(manager->is_configured());
    // Looked at again (each run's start) and by a second notifier: the line stays one per process.
    EXPECT_FALSE(manager->load_api_config());
    // A second manager over the same database is also unconfigured. Its constructor's lookup is
    // the third one in this case.
    EXPECT_FALSE(make(quick())->is_configured());
    const std::string said = console.text();
    std::size_t lines = 0;
    // Counts every occurrence of the message, restarting one character after each hit. Three
    // lookups happened (two constructors and load_api_config), yet exactly one line may appear.
    for (auto at = said.find("No active WhatsApp API configuration found"); at != std::string::npos;
         at = said.find("No active WhatsApp API configuration found", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << said;

    const ordered_json not_configured{{"error", "API not configured"}};
    const ordered_json stats{{"total_collected", 1}};
    // Every send path is covered: the plain message and all six event helpers. Each returns a
    // SendResult, taken apart below as (sent, answer).
    const SendResult results[] = {
        manager->send_message("905321234567", "hi"),
        manager->send_task_started("905321234567", "Ali", ordered_json::object()),
        manager->send_task_stopped("905321234567", "Ali", stats),
        manager->send_task_paused("905321234567", "Ali"),
        manager->send_task_error("905321234567", "Ali", ordered_json::object()),
        manager->send_task_completed("905321234567", "Ali", stats),
        manager->send_task_warning("905321234567", "Ali", ordered_json::object()),
    };
    for (const auto& [sent, answer] : results) {
        EXPECT_FALSE(sent);
        EXPECT_EQ(answer, not_configured);
    }
    // has_line only checks that the line is present, not how often it appears.
    EXPECT_TRUE(console.has_line("[ERROR] WhatsApp API not configured"));
    // The refusal happens before any request and before any log write, so the gateway sees nothing
    // and the sent-message collection stays empty.
    EXPECT_EQ(gateway->request_count(), 0u);
    EXPECT_TRUE(test::sent_documents().empty());
}

// 200 and 201 are both success: the status, its meaning and an excerpt of the answer come back and
// the message is logged "sent". The answer itself is never kept whole (it may echo the key).
// The gateway gets the digits; the log keeps the caller's form of the number.
TEST_F(WhatsAppManagerTest, SuccessAnswersAreSentAndLogged) {
    // One manager is reused for both statuses, and the log keeps growing, so round is also the
    // expected number of documents.
    auto manager = make(quick());
    int round = 0;
    for (const int status : {200, 201}) {
        SCOPED_TRACE(status);
        // The answer resembles a gateway reply. round makes each status's answer, and so its
        // excerpt, differ from the previous one.
        const ordered_json answer{{"key", {{"remoteJid", "905321234567@s.whatsapp.net"}, {"fromMe", true}, {"id", "ABC"}}},
                                  {"status", "PENDING"},
                                  {"round", ++round}};
        gateway->answer(status, answer.dump());
        // clear() is called after the answer is set, so the request count below covers only this
        // round's send.
        gateway->clear();
        ConsoleCapture console;
        // before and after bracket the send in local wall-clock milliseconds. The log's times must
        // fall between them.
        const std::int64_t before = local_wall_clock_ms();
        const auto [sent, result] =
            manager->send_message("+90 (532) 123-45-67", "Merhaba 👋\nİkinci satır", OPERATOR_ID, TERMINAL);
        const std::int64_t after = local_wall_clock_ms();
        EXPECT_TRUE(sent);
        const ordered_json digest{
            {"status_code", status}, {"meaning", "the gateway accepted the message"}, {"excerpt", answer.dump()}};
        EXPECT_EQ(result, digest);

        ASSERT_EQ(gateway->request_count(), 1u);
        const auto request = gateway->requests()[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/message/sendText/" + INSTANCE);
        // The key travels only in the apikey header. The body and path must not carry it.
        EXPECT_EQ(request.header("apikey"), KEY);
        EXPECT_EQ(request.header("content-type"), "application/json");
        const auto body = ordered_json::parse(request.body);
        // The gateway receives only the digits: "+90 (532) 123-45-67" becomes "905321234567". The
        // text is passed through as given.
        EXPECT_EQ(body, (ordered_json{{"number", "905321234567"}, {"text", "Merhaba 👋\nİkinci satır"}}));

        // Console lines name the digit form of the number, not the caller's form.
        EXPECT_TRUE(console.has_line("[DEBUG] Sending WhatsApp to 905321234567...")) << console.text();
        EXPECT_TRUE(console.has_line("[OK] WhatsApp message sent to 905321234567")) << console.text();
        EXPECT_TRUE(console.has_line("[OK] Message saved to database (status: sent)")) << console.text();
        expect_no_key(console.text());

        const auto documents = test::sent_documents();
        ASSERT_EQ(documents.size(), static_cast<std::size_t>(round));
        const auto& logged = documents.back();
        // The exact member list shows that no other field, such as the raw gateway answer, is
        // stored in the log.
        EXPECT_EQ(test::member_names(logged),
                  (std::vector<std::string>{"_id", "sender_name", "to", "message", "sent_time", "user_id",
                                            "terminal_id", "status", "response_data", "created_at"}));
        EXPECT_EQ(logged["sender_name"], "Quarrix");
        // The log keeps the number exactly as the caller wrote it.
        EXPECT_EQ(logged["to"], "+90 (532) 123-45-67");
        EXPECT_EQ(logged["message"], "Merhaba 👋\nİkinci satır");
        EXPECT_EQ(logged["user_id"], OPERATOR_ID);
        EXPECT_EQ(logged["terminal_id"], TERMINAL);
        EXPECT_EQ(logged["status"], "sent");
        EXPECT_EQ(logged["response_data"], digest);
        // Local wall-clock readings, as the company records store them.
        const auto sent_time = mongo::date_ms(logged["sent_time"]);
        const auto created_at = mongo::date_ms(logged["created_at"]);
        ASSERT_TRUE(sent_time && created_at);
        EXPECT_GE(*sent_time, before);
        EXPECT_LE(*created_at, after);
        EXPECT_LE(*sent_time, *created_at);
    }
}

// Any other status: a "failed" log document with the status, its meaning and an excerpt of the body.
TEST_F(WhatsAppManagerTest, OtherStatusesAreLoggedAsFailed) {
    // The 404 body is a JSON error of the kind a gateway gives for an unknown instance. Its
    // escaped quotes must come back unchanged in the excerpt.
    const std::string not_found = R"({"status":404,"error":"Not Found","response":{"message":["The \"x\" instance does not exist"]}})";
    struct Case {
        int status;
        std::string body;
    };
    struct Meaning {
        int status;
        std::string meaning;
    };
    // Each failing status maps to its own meaning. The loop below looks the meaning up by status.
    const Meaning meanings[] = {{404, "the gateway does not know this instance"},
                                {500, "the gateway had a problem of its own"},
                                {400, "the gateway refused the message (is the number on WhatsApp?)"},
                                {202, "the gateway answered without accepting the message"}};
    // A JSON body, plain text, an empty body, and 202, which is a 2xx status that still does not
    // count as success: only 200 and 201 do.
    const Case cases[] = {{404, not_found}, {500, "Internal Server Error"}, {400, ""}, {202, R"({"queued":true})"}};
    auto manager = make(quick());
    std::size_t logged_count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Every case fails and every failure is logged, so the document count rises by one per
        // case.
        gateway->answer(c.status, c.body);
        ConsoleCapture console;
        // This time the number is written with a leading 0, and the log must keep that form.
        const auto [sent, result] = manager->send_message("05321234567", "text", OPERATOR_ID, TERMINAL);
        EXPECT_FALSE(sent);
        std::string meaning;
        for (const auto& m : meanings) {
            if (m.status == c.status) meaning = m.meaning;
        }
        // The failure answer carries the meaning, the status and the body as its excerpt. Each
        // body here is short enough to be kept whole.
        const ordered_json expected{{"error", meaning}, {"status_code", c.status}, {"excerpt", c.body}};
        EXPECT_EQ(result, expected);
        // The answer part is added only for a non-empty body. For the 400 case the line ends right
        // after the meaning.
        EXPECT_TRUE(console.has_line("[ERROR] WhatsApp API error: " + std::to_string(c.status) + " - " + meaning +
                                     (c.body.empty() ? "" : " (answer: " + c.body + ")")))
            << console.text();
        EXPECT_TRUE(console.has_line("[OK] Message saved to database (status: failed)")) << console.text();

        const auto documents = test::sent_documents();
        ASSERT_EQ(documents.size(), ++logged_count);
        EXPECT_EQ(documents.back()["status"], "failed");
        EXPECT_EQ(documents.back()["to"], "05321234567");
        EXPECT_EQ(documents.back()["response_data"], expected);
    }
}

TEST_F(WhatsAppManagerTest, UnansweredGatewayTimesOutWithoutLog) {
    WhatsAppOptions options;
    options.request_timeout = 400ms;
    auto manager = make(options);
    // The gateway holds its answer for 20 seconds, far longer than the 400 ms time-out, so only
    // the time-out can end the send.
    gateway->answer(201, "{}", 20s);
    ConsoleCapture console;
    const auto start = std::chrono::steady_clock::now();
    const auto [sent, result] = manager->send_message("905321234567", "hi");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(sent);
    EXPECT_EQ(result, (ordered_json{{"error", "API timeout"}}));
    // The send returns no sooner than 350 ms, which allows timer slack below 400 ms, and well
    // under 5 s, so it did not wait for the gateway.
    EXPECT_GE(elapsed, 350ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_TRUE(console.has_line("[ERROR] WhatsApp API timeout")) << console.text();
    // A time-out leaves no log document, unlike an HTTP error status.
    EXPECT_TRUE(test::sent_documents().empty());
}

// The real time-out: 10 seconds.
TEST_F(WhatsAppManagerTest, UnansweredGatewayTimesOutAfterTenSeconds) {
    auto manager = make();
    // The gateway delays 30 seconds, so the send must end at the manager's default limit: between
    // 9.5 and 14 seconds.
    gateway->answer(201, "{}", 30s);
    const auto start = std::chrono::steady_clock::now();
    const auto [sent, result] = manager->send_message("905321234567", "hi");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(sent);
    EXPECT_EQ(result, (ordered_json{{"error", "API timeout"}}));
    EXPECT_GE(elapsed, 9500ms);
    EXPECT_LT(elapsed, 14s);
    EXPECT_TRUE(test::sent_documents().empty());
}

TEST_F(WhatsAppManagerTest, TransportFailuresAreNotLogged) {
    // Three transport failures: a closed port, a string that is not a URL, and an unsupported
    // scheme. None of them gets an HTTP answer.
    const std::string servers[] = {
        "http://127.0.0.1:" + std::to_string(test::free_port()),  // nothing listens
        "not a gateway address",
        "ftp://127.0.0.1:21",
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server);
        // The configuration is replaced and a new manager is made each round, since configuration
        // is read at construction.
        test::put_gateway_documents({test::gateway_document(server, INSTANCE, KEY)});
        auto manager = make(quick());
        ConsoleCapture console;
        const auto [sent, result] = manager->send_message("905321234567", "hi");
        EXPECT_FALSE(sent);
        ASSERT_TRUE(result.contains("error"));
        // These errors must not be reported as a time-out, and they carry text of their own.
        EXPECT_NE(result["error"], "API timeout");
        EXPECT_FALSE(result["error"].get<std::string>().empty());
        // With no HTTP answer there is no status code to report.
        EXPECT_FALSE(result.contains("status_code"));
        EXPECT_NE(console.text().find("[ERROR] WhatsApp API request failed: "), std::string::npos) << console.text();
        // The key is also checked in the returned error, because a transport error message may
        // quote the request.
        expect_no_key(console.text() + result.dump());
    }
    EXPECT_TRUE(test::sent_documents().empty());
}

TEST_F(WhatsAppManagerTest, SuccessWithoutJsonIsAFailureWithoutLog) {
    auto manager = make(quick());
    // A 201 status whose body is not JSON.
    gateway->answer(201, "<html>queued</html>");
    ConsoleCapture console;
    const auto [sent, result] = manager->send_message("905321234567", "hi");
    EXPECT_FALSE(sent);
    ASSERT_TRUE(result.contains("error"));
    // This failure has its own console prefix ("send failed"), unlike the transport case ("request
    // failed"). No success line appears and nothing is logged.
    EXPECT_NE(console.text().find("[ERROR] WhatsApp send failed: "), std::string::npos) << console.text();
    EXPECT_EQ(console.text().find("[OK] WhatsApp message sent"), std::string::npos);
    EXPECT_TRUE(test::sent_documents().empty());
}

// A gateway whose certificate the machine does not trust is refused before the key is sent.
TEST_F(WhatsAppManagerTest, HttpsGatewaysAreVerified) {
    test::TempDir folder;
    // A certificate made in a temporary folder. The HTTPS gateway below serves it, but the
    // machine's trust store does not know it.
    const auto tls = test::make_gateway_certificate(folder.path());
    FakeGateway secure(tls);
    test::put_gateway_documents({test::gateway_document(secure.base_url(), INSTANCE, KEY)});

    // Without ca_file the TLS handshake fails before any HTTP request, which is why the secure
    // gateway records no request and so never receives the apikey header.
    auto untrusting = make(quick());
    ConsoleCapture console;
    const auto [refused, refusal] = untrusting->send_message("905321234567", "hi");
    EXPECT_FALSE(refused);
    EXPECT_NE(console.text().find("[ERROR] WhatsApp API request failed: "), std::string::npos) << console.text();
    EXPECT_EQ(secure.request_count(), 0u);
    EXPECT_TRUE(test::sent_documents().empty());

    auto options = quick();
    // Trusting exactly this certificate lets the handshake succeed. The request then arrives with
    // the key in its header.
    options.ca_file = tls.certificate.string();
    auto trusting = make(options);
    const auto [sent, answer] = trusting->send_message("905321234567", "hi");
    EXPECT_TRUE(sent) << answer.dump();
    ASSERT_EQ(secure.request_count(), 1u);
    EXPECT_EQ(secure.requests()[0].header("apikey"), KEY);
}

// A gateway that echoes the key back does not get it into the console, the answers or the log.
TEST_F(WhatsAppManagerTest, ApiKeyStaysInTheHeader) {
    // The capture starts before make(), so lines printed at construction are checked as well.
    ConsoleCapture console;
    auto manager = make(quick());
    // A 401 body that echoes the key as a string value.
    gateway->answer(401, R"({"error":"Unauthorized","apikey":")" + KEY + R"("})");
    const auto [failed, failure] = manager->send_message("905321234567", "one");
    EXPECT_FALSE(failed);
    // A success body that echoes the key as a nested value and also uses it as a member name.
    gateway->answer(201, ordered_json{{"echo", {{"headers", {{"apikey", KEY}}}}}, {KEY, "as a member name"}}.dump());
    const auto [sent, answer] = manager->send_message("905321234567", "two");
    EXPECT_TRUE(sent);

    expect_no_key(console.text());
    expect_no_key(failure.dump());
    expect_no_key(answer.dump());
    const auto documents = test::sent_documents();
    ASSERT_EQ(documents.size(), 2u);
    for (const auto& document : documents) expect_no_key(document.dump());
    // The key's value is replaced by "***" while the rest of the JSON excerpt stays readable.
    EXPECT_THAT(answer["excerpt"].get<std::string>(), HasSubstr(R"("apikey":"***")"));
    // Masking applies only to what is shown and stored. Every request still carries the real key.
    for (const auto& request : gateway->requests()) EXPECT_EQ(request.header("apikey"), KEY);
}

// Echoed encoded, the key is masked as well: percent-encoded (as in a query or a form), hex in
// either case, and base64 in either alphabet, padded or not. This key encodes differently in each.
TEST_F(WhatsAppManagerTest, EncodedKeyFormsAreMasked) {
    // The key holds a space, a slash, a plus, query and form punctuation, a non-ASCII letter, a
    // tilde and angle brackets, so its URL, form, base64 and hex encodings all come out different.
    const std::string key = "Qx5 s3cret/k+y?&=\u00e9~>>?";
    // This case's key replaces KEY in the stored configuration before the manager is made.
    test::put_gateway_documents({test::gateway_document(gateway->base_url(), INSTANCE, key)});
    const std::vector<std::string> forms = {
        key,
        "Qx5%20s3cret%2Fk%2By%3F%26%3D%C3%A9~%3E%3E%3F",  // URL style
        "Qx5+s3cret%2Fk%2By%3F%26%3D%C3%A9~%3E%3E%3F",    // form style
        "UXg1IHMzY3JldC9rK3k/Jj3DqX4+Pj8=",               // base64
        "UXg1IHMzY3JldC9rK3k_Jj3DqX4-Pj8=",               // base64, URL-safe
        "517835207333637265742f6b2b793f263dc3a97e3e3e3f",  // hex
        "517835207333637265742F6B2B793F263DC3A97E3E3E3F",  // hex, upper case
        // Every byte percent-encoded, in either case, and encoded twice.
        "%51%78%35%20%73%33%63%72%65%74%2F%6B%2B%79%3F%26%3D%C3%A9%7E%3E%3E%3F",
        "%51%78%35%20%73%33%63%72%65%74%2f%6b%2b%79%3f%26%3d%c3%a9%7e%3e%3e%3f",
        "Qx5%2520s3cret%252Fk%252By%253F%2526%253D%25C3%25A9~%253E%253E%253F",
        // Inside longer encoded texts: base64 of "user:KEY", hex of "x" + KEY.
        "dXNlcjpReDUgczNjcmV0L2sreT8mPcOpfj4+Pw==",
        "78517835207333637265742f6b2b793f263dc3a97e3e3e3f",
    };
    ConsoleCapture console;
    auto manager = make(quick());
    std::vector<ordered_json> answers;
    for (const auto& form : forms) {
        // The 401 body holds each form once whole and once without its last character. For a
        // padded base64 form, that second copy is the unpadded form.
        gateway->answer(401, "bad key " + form + " / " + form.substr(0, form.size() - 1));
        // answers gets two entries per form: index 2i holds the 401 answer and 2i+1 the 201 answer
        // for forms[i].
        answers.push_back(manager->send_message("905321234567", "one").second);
        gateway->answer(201, ordered_json{{"echo", form}, {"unpadded", form.substr(0, form.size() - 1)}}.dump());
        answers.push_back(manager->send_message("905321234567", "two").second);
    }
    // Everything the code shows or keeps is gathered into one string: console lines, every answer
    // and every log document.
    std::string shown = console.text();
    for (const auto& answer : answers) shown += answer.dump();
    for (const auto& document : test::sent_documents()) shown += document.dump();
    for (const auto& form : forms) {
        // Forms ending in '=' are searched for without it, so a leak of the unpadded text is
        // caught too.
        const std::string unpadded = form.back() == '=' ? form.substr(0, form.size() - 1) : form;
        EXPECT_EQ(shown.find(unpadded), std::string::npos) << unpadded << " leaked into: " << shown;
    }
    // Index 7 is the 201 answer for forms[3], the standard base64 form. Its echo member must be
    // masked as a whole.
    EXPECT_THAT(answers[7]["excerpt"].get<std::string>(), HasSubstr(R"("echo":"***")"));
}

// A long answer is shown and kept as a short excerpt only.
TEST_F(WhatsAppManagerTest, LongAnswersAreCutToAnExcerpt) {
    ConsoleCapture console;
    auto manager = make(quick());
    // More than 10000 characters, ending with an ESC clear-screen sequence that sits past the cut.
    const std::string body = "<html>" + std::string(10000, 'x') + "\x1b[2J</html>";
    gateway->answer(502, body);
    const auto [sent, result] = manager->send_message("905321234567", "hi");
    EXPECT_FALSE(sent);
    // QString counts UTF-16 units, so the one-character ellipsis counts as 1 and the expected size
    // is 160 + 1.
    const QString excerpt = QString::fromStdString(result["excerpt"].get<std::string>());
    EXPECT_EQ(excerpt.size(), 161) << "160 characters and an ellipsis";
    EXPECT_TRUE(excerpt.endsWith(QStringLiteral("…")));
    // The console line is also bounded, far below the body's length, and carries no ESC byte.
    EXPECT_LT(console.text().size(), 1000u);
    EXPECT_EQ(console.text().find('\x1b'), std::string::npos);
}

// Following a redirect would hand the key to whatever host it names.
TEST_F(WhatsAppManagerTest, RedirectsAreNotFollowed) {
    // A second gateway that the redirect points at, on the same send path.
    FakeGateway elsewhere;
    auto manager = make(quick());
    // A 307 answer whose Location header names the second gateway.
    gateway->answer(307, "", {}, {{"Location", elsewhere.base_url() + "/message/sendText/" + INSTANCE}});
    const auto [sent, result] = manager->send_message("905321234567", "hi");
    EXPECT_FALSE(sent);
    // The redirect is treated as an ordinary non-success status. The other gateway never sees a
    // request, and so never sees the key.
    EXPECT_EQ(result["status_code"], 307);
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

// The UI thread and the run worker send at the same time; every message is logged once.
TEST_F(WhatsAppManagerTest, TwoThreadsSendAtOnce) {
    auto manager = make(quick());
    std::atomic<int> sent{0};
    auto send_five = [&](const std::string& who) {
        for (int i = 0; i < 5; ++i) {
            // Each text is distinct ("ui 0" to "worker 4"), so the set below counts distinct
            // logged messages.
            if (manager->send_message("905321234567", who + " " + std::to_string(i), OPERATOR_ID, TERMINAL).first) ++sent;
        }
    };
    std::thread ui(send_five, std::string("ui"));
    std::thread worker(send_five, std::string("worker"));
    ui.join();
    worker.join();
    // Ten successes, ten distinct logged texts and ten requests: no send from either thread was
    // lost.
    EXPECT_EQ(sent, 10);
    std::set<std::string> messages;
    for (const auto& document : test::sent_documents()) messages.insert(document["message"].get<std::string>());
    EXPECT_EQ(messages.size(), 10u);
    EXPECT_EQ(gateway->request_count(), 10u);
}

TEST_F(WhatsAppManagerTest, SaveSentMessageDefaults) {
    auto manager = make(quick());
    ConsoleCapture console;
    // A direct call with no user or terminal.
    manager->save_sent_message("+905321234567", "by hand", std::nullopt, std::nullopt);
    EXPECT_TRUE(console.has_line("[OK] Message saved to database (status: sent)"));
    const auto documents = test::sent_documents();
    ASSERT_EQ(documents.size(), 1u);
    // The user_id and terminal_id fields are still present, but null. status defaults to "sent"
    // and response_data to null.
    EXPECT_TRUE(documents[0]["user_id"].is_null());
    EXPECT_TRUE(documents[0]["terminal_id"].is_null());
    EXPECT_EQ(documents[0]["status"], "sent");
    EXPECT_TRUE(documents[0]["response_data"].is_null());
}

// WhatsApp switched off: every event is skipped, whatever its own switch says.
TEST_F(WhatsAppManagerTest, SwitchedOffEventsAreSkipped) {
    auto manager = make(quick());
    auto& settings = get_settings_manager();
    // The master switch off. It overrides every per-event switch.
    settings.set("notifications.whatsapp_enabled", false);
    const ordered_json skipped{{"skipped", "Notification disabled in settings"}};
    const ordered_json stats = ordered_json::object();
    // Only the six event helpers are checked here. send_message is not routed through these
    // switches in this case.
    for (const auto& [sent, answer] :
         {manager->send_task_started("905321234567", "Ali", ordered_json::object()),
          manager->send_task_stopped("905321234567", "Ali", stats), manager->send_task_paused("905321234567", "Ali"),
          manager->send_task_error("905321234567", "Ali", ordered_json::object()),
          manager->send_task_completed("905321234567", "Ali", stats),
          manager->send_task_warning("905321234567", "Ali", ordered_json::object())}) {
        EXPECT_FALSE(sent);
        EXPECT_EQ(answer, skipped);
    }
    EXPECT_EQ(gateway->request_count(), 0u);

    // Only the "Task Resumes" switch off: pausing sends nothing, starting and stopping still send.
    settings.set("notifications.whatsapp_enabled", true);
    // Pausing is governed by the task_resume switch, not by a pause switch of its own.
    settings.set("notifications.notify_on.task_resume", false);
    EXPECT_EQ(manager->send_task_paused("905321234567", "Ali"), SendResult(false, skipped));
    EXPECT_TRUE(manager->send_task_started("905321234567", "Ali", ordered_json::object()).first);
    EXPECT_TRUE(manager->send_task_stopped("905321234567", "Ali", stats).first);
    // Only the start and stop events reached the gateway and the log.
    EXPECT_EQ(gateway->request_count(), 2u);
    EXPECT_EQ(test::sent_documents().size(), 2u);

    // Each event asks its own switch.
    const std::pair<const char*, std::function<SendResult()>> switches[] = {
        {"task_start", [&] { return manager->send_task_started("905321234567", "Ali", ordered_json::object()); }},
        {"task_stop", [&] { return manager->send_task_stopped("905321234567", "Ali", stats); }},
        {"error", [&] { return manager->send_task_error("905321234567", "Ali", ordered_json::object()); }},
        {"task_complete", [&] { return manager->send_task_completed("905321234567", "Ali", stats); }},
        {"system", [&] { return manager->send_task_warning("905321234567", "Ali", ordered_json::object()); }},
    };
    for (const auto& [name, send] : switches) {
        SCOPED_TRACE(name);
        settings.set(std::string("notifications.notify_on.") + name, false);
        EXPECT_EQ(send(), SendResult(false, skipped));
        settings.set(std::string("notifications.notify_on.") + name, true);
        EXPECT_TRUE(send().first);
    }
}

// The constructor's language code switches the shared language; the event message reaches the
// gateway as composed, with the time stamp of the notifier's clock.
TEST_F(WhatsAppManagerTest, EventMessageInTheChosenLanguage) {
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
    // With -1, mktime decides daylight saving itself. It reads these fields as local time, so the
    // expected stamp below matches in any time zone.
    local.tm_isdst = -1;
    const auto fixed = std::chrono::system_clock::from_time_t(std::mktime(&local));
    auto options = quick();
    // The manager's clock returns this fixed instant, so the stamp in the message is known in
    // advance.
    options.clock = [fixed] { return fixed; };
    auto manager = make(options, "tr");
    EXPECT_EQ(get_language_manager().get_current_language(), "tr");

    const ordered_json details{{"location", "Ankara / Çankaya - Eczane"}, {"error", "timeout"}};
    const auto [sent, answer] = manager->send_task_warning("+905321234567", "Ayşe", details, OPERATOR_ID, TERMINAL);
    ASSERT_TRUE(sent) << answer.dump();
    ASSERT_EQ(gateway->requests().size(), 1u);
    const std::string text = gateway->requests()[0].json()["text"];
    // The expected text comes from the same composer with the same language and stamp, so the
    // manager must send the composed text unchanged.
    EXPECT_EQ(text, task_messages::warning(get_language_manager(), "Ayşe", details, "31.01.2025 23:59:58"));
    // A literal fragment pins the translated labels and the stamp format without relying on the
    // composer.
    EXPECT_NE(text.find("🔄 İşlem: Continuing...\n\n🕐 Zaman: 31.01.2025 23:59:58\n"), std::string::npos) << text;
    // The log stores the same composed text that was sent.
    EXPECT_EQ(test::sent_documents().at(0)["message"], text);
}

TEST_F(WhatsAppManagerTest, CloseReleasesTheOwnConnection) {
    auto manager = make(quick());
    ConsoleCapture console;
    manager->close();
    // close() reports releasing the manager's own connection on the console.
    EXPECT_TRUE(console.has_line("[OK] Quarrix baglantisi kapatildi")) << console.text();
}

// Without a database there is no configuration, and nothing is sent.
TEST_F(WhatsAppManagerTest, UnreachableDatabaseMeansNotConfigured) {
    // The connection settings are copied and pointed at a port where nothing listens. A 300 ms
    // server selection makes the failure quick.
    auto settings = test::notify_connection();
    settings.port = std::to_string(test::free_port());
    settings.server_selection_timeout = 300ms;
    ConsoleCapture console;
    // The manager takes ownership of this database manager. The connection failure is reported
    // while it is being constructed.
    WhatsAppManager manager(std::make_unique<MongoDBManager>(settings), std::nullopt, quick());
    EXPECT_TRUE(console.has_line("[ERROR] WhatsApp Manager: MongoDB connection failed")) << console.text();
    // With no database there is no configuration, so the send gives the same refusal as an
    // unconfigured manager.
    EXPECT_EQ(manager.send_message("905321234567", "hi"), SendResult(false, ordered_json{{"error", "API not configured"}}));
    EXPECT_EQ(gateway->request_count(), 0u);
}

}  // namespace
}  // namespace qx
