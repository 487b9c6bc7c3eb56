// Proxy entries as the operator writes them, the lists of the settings and of --proxies files, and
// the browser switches they become.
#include <gtest/gtest.h>

#include "proxy/proxy_entry.h"
#include "settings/settings_manager.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

TEST(ProxyEntry, UsableEntriesBecomeTheBrowsersProxy) {
    const struct {
        const char* entry;
        Proxy proxy;
        const char* label;
    } cases[] = {
        {"http://10.0.0.1:3128", {"http", "10.0.0.1", 3128}, "10.0.0.1:3128"},
        {"  HTTP://Proxy.Example:8080/  ", {"http", "proxy.example", 8080}, "proxy.example:8080"},
        {"https://proxy.example:443", {"https", "proxy.example", 443}, "proxy.example:443"},
        {"socks5://127.0.0.1:1080", {"socks5", "127.0.0.1", 1080}, "127.0.0.1:1080"},
        {"socks4://127.0.0.1:1080", {"socks4", "127.0.0.1", 1080}, "127.0.0.1:1080"},
        {"proxy.example:3128", {"http", "proxy.example", 3128}, "proxy.example:3128"},
        {"http://[::1]:8080", {"http", "::1", 8080}, "[::1]:8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const ProxyParse parsed = parse_proxy(c.entry);
        ASSERT_TRUE(parsed.proxy);
        EXPECT_EQ(*parsed.proxy, c.proxy);
        EXPECT_EQ(parsed.proxy->label(), c.label);
        EXPECT_EQ(parsed.proxy->server(), c.proxy.scheme + "://" + c.label);
    }
}

TEST(ProxyEntry, EntriesThatCannotBeUsedAreRefusedWithTheirReason) {
    const struct {
        const char* entry;
        ProxyRefusal refusal;
    } cases[] = {
        {"http://user:secret@10.0.0.1:3128", ProxyRefusal::Credentials},
        {"http://user@10.0.0.1:3128", ProxyRefusal::Credentials},
        {"user:secret@10.0.0.1:3128", ProxyRefusal::Credentials},
        {"socks5://user:p%40ss@10.0.0.1:1080", ProxyRefusal::Credentials},
        {"ftp://10.0.0.1:21", ProxyRefusal::UnknownScheme},
        {"http://:3128", ProxyRefusal::NoHost},
        {"http://10.0.0.1", ProxyRefusal::BadPort},
        {"http://10.0.0.1:0", ProxyRefusal::BadPort},
        {"http://10.0.0.1:70000", ProxyRefusal::Malformed},
        {"http://10.0.0.1:port", ProxyRefusal::Malformed},
        {"http://10.0.0.1:3128/path", ProxyRefusal::ExtraParts},
        {"http://10.0.0.1:3128/?x=1", ProxyRefusal::ExtraParts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const ProxyParse parsed = parse_proxy(c.entry);
        EXPECT_FALSE(parsed.proxy);
        EXPECT_EQ(parsed.refusal, c.refusal);
        EXPECT_FALSE(refusal_text(parsed.refusal).empty());
    }
}

TEST(ProxyEntry, AUserNameAndPasswordAreNeverShown) {
    EXPECT_EQ(shown_entry("http://user:secret@10.0.0.1:3128"), "http://***@10.0.0.1:3128");
    EXPECT_EQ(shown_entry("user:secret@10.0.0.1:3128"), "***@10.0.0.1:3128");
    EXPECT_EQ(shown_entry("socks5://a:b@c@10.0.0.1:1080/x@y"), "socks5://***@10.0.0.1:1080/x@y");
    EXPECT_EQ(shown_entry("http://10.0.0.1:3128"), "http://10.0.0.1:3128");
    const ProxyList list = parse_proxy_list({"http://bob:hunter2@10.0.0.1:3128"});
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].text().find("hunter2"), std::string::npos);
    EXPECT_EQ(list.problems[0].text().find("bob"), std::string::npos);
    EXPECT_NE(list.problems[0].text().find("user name and password"), std::string::npos);
}

TEST(ProxyEntry, AListPassesOverBlankAndCommentLinesAndNamesTheLineOfEachProblem) {
    const ProxyList list = parse_proxy_list({"# office proxies", "", "http://10.0.0.1:3128", "   ",
                                             "socks5://10.0.0.2:1080", "http://u:p@10.0.0.3:3128",
                                             "http://10.0.0.1:3128", "gopher://10.0.0.4:70"});
    EXPECT_EQ(list.proxies, (std::vector<Proxy>{{"http", "10.0.0.1", 3128}, {"socks5", "10.0.0.2", 1080}}));
    ASSERT_EQ(list.problems.size(), 2u);
    EXPECT_EQ(list.problems[0].line, 6);
    EXPECT_EQ(list.problems[0].refusal, ProxyRefusal::Credentials);
    EXPECT_EQ(list.problems[1].line, 8);
    EXPECT_EQ(list.problems[1].text(), "line 8 (gopher://10.0.0.4:70): " + refusal_text(ProxyRefusal::UnknownScheme));
}

TEST(ProxyEntry, TheBrowserGetsTheProxyAndSendsLoopbackThroughIt) {
    EXPECT_EQ(chromium_proxy_arguments({"socks5", "10.0.0.2", 1080}),
              (std::vector<std::string>{"--proxy-server=socks5://10.0.0.2:1080", "--proxy-bypass-list=<-loopback>"}));
}

// What a program uses: a named file wins over the settings; every unusable entry is an error.
TEST(ProxyEntry, AProgramTakesTheFileElseTheSettingsAndStartsOnlyWithoutErrors) {
    TempDir dir;
    write_file(dir / "good.txt", "# two\r\nhttp://127.0.0.1:3128\r\n\r\nsocks5://127.0.0.1:1080\r\n");
    write_file(dir / "secret.txt", "http://127.0.0.1:3128\nhttp://me:pw@127.0.0.1:3129\n");
    write_file(dir / "comments.txt", "# nothing yet\n\n");
    const std::vector<std::string> settings{"http://127.0.0.1:9999"};
    const auto good = (dir / "good.txt").string();
    const auto secret = (dir / "secret.txt").string();
    const auto comments = (dir / "comments.txt").string();
    const auto missing = (dir / "missing.txt").string();

    ProxyChoice choice = proxies_to_use(good, settings);
    EXPECT_TRUE(choice.errors.empty());
    EXPECT_EQ(choice.proxies, (std::vector<Proxy>{{"http", "127.0.0.1", 3128}, {"socks5", "127.0.0.1", 1080}}));

    choice = proxies_to_use("", settings);
    EXPECT_EQ(choice.proxies, (std::vector<Proxy>{{"http", "127.0.0.1", 9999}}));
    EXPECT_TRUE(proxies_to_use("", {}).proxies.empty());
    EXPECT_TRUE(proxies_to_use("", {}).errors.empty());

    const struct {
        std::string file;
        std::vector<std::string> settings;
        std::string error;
    } refused[] = {
        {secret, {}, secret + ", line 2 (http://***@127.0.0.1:3129): a proxy with a user name and password"},
        {comments, {}, comments + " names no proxy"},
        {missing, {}, "cannot read " + missing},
        {"", {"socks5://a:b@127.0.0.1:1080"}, "the settings' network.proxies, line 1 (socks5://***@127.0.0.1:1080)"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.error);
        choice = proxies_to_use(r.file, r.settings);
        EXPECT_TRUE(choice.proxies.empty());
        ASSERT_EQ(choice.errors.size(), 1u);
        EXPECT_EQ(choice.errors[0].rfind(r.error, 0), 0u) << choice.errors[0];
    }
}

TEST(ProxySettings, TheListIsReadFromNetworkProxies) {
    const struct {
        const char* file;
        std::vector<std::string> proxies;
    } cases[] = {
        {R"({"network": {"proxies": ["http://127.0.0.1:3128", 7, "socks5://127.0.0.1:1080"]}})",
         {"http://127.0.0.1:3128", "socks5://127.0.0.1:1080"}},
        {R"({"network": {"proxies": "http://127.0.0.1:3128"}})", {}},
        {R"({"network": 3})", {}},
        {R"({"performance": {"speed_mode": "slow"}})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        write_file(dir / "user_settings.json", c.file);
        SettingsManager settings(dir / "user_settings.json");
        EXPECT_EQ(settings.get_proxies(), c.proxies);
    }
    // Not part of the default tree: a file without proxies is written without them.
    TempDir dir;
    SettingsManager settings(dir / "user_settings.json");
    ASSERT_TRUE(settings.save_settings());
    EXPECT_EQ(read_file(dir / "user_settings.json").find("network"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
