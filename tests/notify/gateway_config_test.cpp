// The gateway document as `quarrix-admin set-gateway` writes it: argument handling (the key never
// on the command line), the checks, and the document that the notifier then uses.
#include <string>

#include <gtest/gtest.h>

#include "fake_gateway.h"
#include "notify/gateway_config.h"
#include "support/held.h"
#include "notify/whatsapp_manager.h"
#include "notify_test_support.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;
using test::held;

// The key is a recognisable string so that refusal texts can be searched for it; several tests
// require that no error message ever contains it.
const std::string KEY = "9A8B7C6D5E4F30211203F4E5D6C7B8A9";

// Runs the real parser with stubbed inputs: the stdin reader hands back stdin_text as given, with
// nullopt standing for a stdin that cannot be read. The environment lookup answers only for
// WHATSAPP_API_KEY and returns env, so the machine's real environment never reaches a test.
GatewayArguments parse(const std::vector<std::string>& args, std::optional<std::string> stdin_text = std::nullopt,
                       std::optional<std::string> env = std::nullopt) {
    return parse_gateway_arguments(
        args, [stdin_text] { return stdin_text; },
        [env](const char* name) { return std::string(name) == "WHATSAPP_API_KEY" ? env : std::nullopt; });
}

TEST(GatewayArguments, KeySources) {
    test::TempDir dir;
    test::write_file(dir / "key.txt", KEY + "\n");

    auto from_file = parse({"--server", "https://wa.example.com/", "--instance", "quarrix", "--api-key-file",
                            (dir / "key.txt").string()});
    EXPECT_EQ(from_file.error, "");
    EXPECT_EQ(from_file.config.evo_server, "https://wa.example.com");
    EXPECT_EQ(from_file.config.instance_name, "quarrix");
    EXPECT_EQ(from_file.config.apicode, KEY);
    // Without --inactive the document is written as the active one.
    EXPECT_TRUE(from_file.config.is_active);

    // A loopback http server needs no --allow-plain-http, and --inactive turns is_active off.
    auto from_stdin = parse({"--server", "http://127.0.0.1:8080", "--instance", "q", "--api-key-stdin", "--inactive"},
                            KEY + "\r\n");
    EXPECT_EQ(from_stdin.error, "");
    EXPECT_EQ(from_stdin.config.apicode, KEY);
    EXPECT_FALSE(from_stdin.config.is_active);

    // With no key option the key falls back to WHATSAPP_API_KEY; a port after an https host is
    // accepted.
    auto from_env = parse({"--server", "https://wa.example.com:8443", "--instance", "q"}, std::nullopt, KEY);
    EXPECT_EQ(from_env.error, "");
    EXPECT_EQ(from_env.config.apicode, KEY);
}

// Each case must end in a non-empty error that never quotes the key. Most cases pass the key in
// the environment, so the refusal comes from the arguments themselves and not from a missing key.
TEST(GatewayArguments, Refusals) {
    const std::vector<std::string> base{"--server", "https://wa.example.com", "--instance", "q"};
    // Appends options to the otherwise valid base, so only the appended part can cause the
    // refusal.
    auto with = [&](std::vector<std::string> extra) {
        auto args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
    };
    // A key given with --api-key or --api-key=... is refused even though one is available in the
    // environment. An empty environment value counts the same as none.
    const Case cases[] = {
        {with({"--api-key", KEY}), KEY},            // never on the command line
        {with({"--api-key=" + KEY}), KEY},
        {base, std::nullopt},                       // no key at all
        {base, std::string()},                      // empty key
        {{"--instance", "q"}, KEY},                 // no server
        {{"--server", "https://wa.example.com"}, KEY},  // no instance
        {{"--server", "wa.example.com", "--instance", "q"}, KEY},  // no scheme
        {{"--server", "https://", "--instance", "q"}, KEY},        // no host
        {{"--server", "https://wa.example.com", "--instance", "  "}, KEY},
        {with({"--api-key-file", "/nonexistent/key"}), KEY},
        {with({"--api-key-stdin"}), KEY},           // stdin unreadable
        {with({"--bogus"}), KEY},
        {with({"--api-key-file"}), KEY},            // option without its value
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += arg + " ";
        // Names the joined arguments in any failure, since the cases carry no label of their own.
        SCOPED_TRACE(joined);
        const auto parsed = parse(c.args, std::nullopt, c.env);
        EXPECT_NE(parsed.error, "");
        // Holds even for the cases where the key itself was typed on the command line.
        EXPECT_EQ(parsed.error.find(KEY), std::string::npos) << parsed.error;
    }
}

// Plain http to another machine sends the key readable: only with --allow-plain-http.
TEST(GatewayArguments, PlainHttpToAnotherMachineNeedsTheFlag) {
    // A plain http host that is not this machine sends the key readable, so it is refused without
    // the flag.
    const std::vector<std::string> remote{"--server", "http://wa.lan.example:8080", "--instance", "q"};
    const auto refused = parse(remote, std::nullopt, KEY);
    // The refusal both gives the reason and names the flag that would allow it.
    EXPECT_NE(refused.error.find("plain http:// to another machine"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("--allow-plain-http"), std::string::npos) << refused.error;

    auto flagged = remote;
    flagged.push_back("--allow-plain-http");
    // The flag lets the same arguments through and is carried out in allow_plain_http for the
    // caller.
    const auto allowed = parse(flagged, std::nullopt, KEY);
    EXPECT_EQ(allowed.error, "");
    EXPECT_TRUE(allowed.allow_plain_http);

    // Loopback by address or by name, and https to any host, pass without the flag.
    for (const char* server : {"http://127.0.0.1:8080", "http://localhost:8080", "https://wa.lan.example"}) {
        EXPECT_EQ(parse({"--server", server, "--instance", "q"}, std::nullopt, KEY).error, "") << server;
    }
}

// A key typed where an option or a file name belongs: the error names the argument's position.
TEST(GatewayArguments, MistypedKeyIsNamedByItsPosition) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Positions count from 1: the key as the fifth argument gives "unknown argument 5". As the
    // value of --api-key-file, which is argument 4, it is reported as an unreadable file at
    // position 4, with the key's text never repeated.
    const Case cases[] = {
        {{"--server", "https://wa.example.com", "--instance", "q", KEY}, "unknown argument 5"},
        {{KEY, "--server", "https://wa.example.com"}, "unknown argument 1"},
        {{"--server", "https://wa.example.com", "--api-key-file", KEY, "--instance", "q"},
         "cannot read the API key file (argument 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // An exact match proves the message carries the position and nothing typed by the user.
        EXPECT_EQ(parse(c.args, std::nullopt, KEY).error, c.error);
    }
}

// Trailing line breaks are trimmed (see KeySources), but a break inside the key is refused
// outright.
TEST(GatewayArguments, KeyWithALineBreakInsideIsRefused) {
    const auto parsed = parse({"--server", "https://wa.example.com", "--instance", "q"}, std::nullopt, "abc\ndef");
    EXPECT_EQ(parsed.error, "the API key holds a line break");
}

// Each test starts with the notification environment and database prepared, and the whole database
// is dropped afterwards.
class GatewayConfigTest : public ::testing::Test {
protected:
    void SetUp() override { test::prepare_notify_environment(true); }
    void TearDown() override { test::drop_notify_database(); }
};

// The written document becomes the only active one, in place of the one readers took; the notifier
// sends through it.
TEST_F(GatewayConfigTest, WrittenDocumentIsTheActiveGateway) {
    // The fake gateway is told to expect exactly this key, so the send at the end shows the
    // notifier picked up the newly written key rather than the stale one.
    test::FakeGateway gateway;
    gateway.require_apikey(KEY);
    // Two earlier documents, both pointing at loopback port 9: one under another instance name,
    // and one under the name about to be written but with an older key.
    test::put_gateway_documents({test::gateway_document("http://127.0.0.1:9", "old", "old-key"),
                                 test::gateway_document("http://127.0.0.1:9", "quarrix", "stale-key")});

    auto parsed = parse({"--server", gateway.base_url() + "/", "--instance", "quarrix"}, std::nullopt, KEY);
    ASSERT_EQ(parsed.error, "");
    auto manager = test::notify_database_manager();
    // The write goes through a fresh manager, just as the admin tool would do it.
    ASSERT_TRUE(held(write_gateway_config(*manager, parsed.config)));

    // Written over the active document readers take; the stale one of its name is gone.
    const auto documents = test::gateway_documents();
    // Both earlier documents are gone; only the written one is left.
    ASSERT_EQ(documents.size(), 1u);
    ordered_json written = documents[0];
    // The database generates _id, so it is dropped before the comparison. The comparison of
    // ordered_json also checks member order, and the missing "note" member of the test's documents
    // shows the document was replaced rather than merged.
    written.erase("_id");
    EXPECT_EQ(written, (ordered_json{{"is_active", true},
                                     {"instance_name", "quarrix"},
                                     {"evo_server", gateway.base_url()},
                                     {"apicode", KEY}}));

    // A new notifier with its own manager reads the active document, just as the application
    // would.
    WhatsAppManager notifier(test::notify_database_manager(), std::nullopt);
    const auto [sent, answer] = notifier.send_message("+905321234567", "gateway check");
    EXPECT_TRUE(sent) << answer.dump();
    ASSERT_EQ(gateway.request_count(), 1u);
    // The send path is /message/sendText/ followed by the stored instance name.
    EXPECT_EQ(gateway.requests()[0].path, "/message/sendText/quarrix");
}

// A plain http gateway on another machine still sends; the operator is told once per process.
TEST_F(GatewayConfigTest, PlainHttpToAnotherMachineIsWarnedOnceAndStillUsed) {
    // An active gateway on plain http at a host that is not this machine.
    test::put_gateway_documents({test::gateway_document("http://wa.lan.example:8080", "lan", KEY)});
    test::ConsoleCapture console;
    // Two notifiers in one process: both are configured, yet the console gets the warning only
    // once between them.
    WhatsAppManager first(test::notify_database_manager(), std::nullopt);
    WhatsAppManager second(test::notify_database_manager(), std::nullopt);
    EXPECT_TRUE(first.is_configured());
    EXPECT_TRUE(second.is_configured());
    EXPECT_EQ(console.count("[WARNING] The WhatsApp gateway http://wa.lan.example:8080 is plain http:// to another machine"),
              1u)
        << console.text();
}

// An inactive document is stored without touching the active one.
TEST_F(GatewayConfigTest, InactiveDocumentLeavesTheActiveOne) {
    test::put_gateway_documents({test::gateway_document("http://127.0.0.1:9", "live", "live-key")});
    // Fields in order: server, instance name, key, and is_active set to false.
    GatewayConfig spare{"https://spare.example.com", "spare", KEY, false};
    // nullopt means the fields raised no complaint.
    ASSERT_EQ(normalise_gateway_config(spare), std::nullopt);
    auto manager = test::notify_database_manager();
    ASSERT_TRUE(write_gateway_config(*manager, spare));
    const auto documents = test::gateway_documents();
    // The spare is appended after the live document, which keeps its place and stays active.
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0]["instance_name"], "live");
    EXPECT_EQ(documents[0]["is_active"], true);
    EXPECT_EQ(documents[1]["is_active"], false);
}

}  // namespace
}  // namespace qx
