// A session's address guard and redirect rule against servers on this machine: what a stranger's
// page (a business website, a forged update answer) could otherwise point a fetch at.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/http_session.h"
#include "fixtures/websites/website_fixture.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace qx {
namespace {

using ::testing::HasSubstr;
using test::ConsoleCapture;
using test::SitePage;
using test::WebsiteFixture;

// A server on another loopback address (127.0.0.2): a stand-in for the LAN that counts what reaches it.
class OtherAddressServer {
public:
    OtherAddressServer() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++hits_;
            response.set_content("inside", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.2");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~OtherAddressServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.2:" + std::to_string(port_) + path; }
    int hits() const { return hits_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> hits_{0};
};

AddressGuard guard(const std::string& setting) {
    AddressGuard made = AddressGuard::from_setting(setting);
    made.set_note("the test's setting allows such addresses");
    return made;
}

SitePage redirect_to(const std::string& target, int status = 302) {
    SitePage page;
    page.status = status;
    page.location = target;
    return page;
}

TEST(AddressGuard, LoopbackIsRefusedOnTheConnectionAndSaidOnce) {
    WebsiteFixture site;
    site.set_html("/", "<html>home</html>");
    HttpSession session;
    session.set_address_guard(guard(""));
    for (const std::string& url : {site.url("/"), "http://localhost:" + std::to_string(site.port()) + "/",
                                  "http://[::1]:" + std::to_string(site.port()) + "/"}) {
        ConsoleCapture console;
        const HttpResponse response = session.get(url);
        EXPECT_EQ(response.error, HttpError::Refused) << url;
        EXPECT_THAT(response.error_text, HasSubstr("is a loopback address")) << url;
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(console.count("[LOOKUP] Not fetched: "), 1u) << console.text();
        EXPECT_THAT(console.text(), HasSubstr("the test's setting allows such addresses"));
    }
    EXPECT_EQ(site.request_count(), 0u) << "no request reached the server";

    session.set_address_guard(guard("all"));
    EXPECT_TRUE(session.get(site.url("/")).ok());
}

TEST(AddressGuard, EveryRedirectIsCheckedToo) {
    WebsiteFixture site;
    OtherAddressServer inside;
    site.set_page("/moved", redirect_to(inside.url("/admin")));
    site.set_page("/meta", redirect_to("http://169.254.169.254/latest/meta-data/"));
    HttpSession session;
    session.set_address_guard(guard("127.0.0.1"));  // the site is allowed, nothing else inside
    ConsoleCapture console;
    HttpResponse response = session.get(site.url("/moved"));
    EXPECT_EQ(response.error, HttpError::Refused);
    EXPECT_EQ(response.error_text, "127.0.0.2 is a loopback address");
    EXPECT_THAT(console.text(), HasSubstr("[LOOKUP] Not fetched: " + inside.url("/admin")));
    response = session.get(site.url("/meta"));
    EXPECT_EQ(response.error, HttpError::Refused);
    EXPECT_EQ(response.error_text, "169.254.169.254 is a link-local address");
    EXPECT_EQ(inside.hits(), 0);
    EXPECT_EQ(console.count("[LOOKUP] Not fetched: "), 2u) << console.text();

    session.set_address_guard(guard("127.0.0.0/8"));
    response = session.get(site.url("/moved"));
    EXPECT_TRUE(response.ok()) << response.error_text;
    EXPECT_EQ(response.body, "inside");
}

TEST(AddressGuard, AConnectionKeptFromBeforeIsCheckedAgain) {
    WebsiteFixture site;
    site.set_html("/", "<html>home</html>");
    HttpSession session;
    ASSERT_TRUE(session.get(site.url("/")).ok());  // no guard yet: the connection stays open
    session.set_address_guard(guard(""));
    EXPECT_EQ(session.get(site.url("/")).error, HttpError::Refused);
    EXPECT_EQ(site.request_count(), 1u);
}

TEST(AddressGuard, ThroughAProxyAnAddressInTheUrlIsChecked) {
    WebsiteFixture proxy;
    proxy.set_html("/", "<html>via proxy</html>");
    test::ScopedHttpProxy through(proxy);
    HttpSession session;
    session.set_address_guard(guard(""));
    // The proxy is the operator's choice and stands on this machine; the site's name is judged by the proxy.
    const HttpResponse named = session.get("http://firma.example/");
    EXPECT_TRUE(named.ok()) << named.error_text;
    const HttpResponse inside = session.get("http://10.1.2.3/");
    EXPECT_EQ(inside.error, HttpError::Refused);
    EXPECT_EQ(inside.error_text, "10.1.2.3 is a private address");
    EXPECT_EQ(proxy.request_count(), 1u);
}

HttpOptions https_only() {
    HttpOptions options;
    options.redirect_rule = RedirectRule::HttpsOnly;
    options.timeout = std::chrono::seconds(5);
    return options;
}

TEST(RedirectRule, PlainHttpOnlyFromThisMachineToThisMachine) {
    WebsiteFixture site;
    site.set_html("/file", "payload");
    site.set_page("/local", redirect_to(site.url("/file")));
    site.set_page("/away", redirect_to("http://downloads.example/file"));
    HttpSession session;
    HttpResponse response = session.get(site.url("/local"), https_only());
    EXPECT_TRUE(response.ok()) << response.error_text;
    EXPECT_EQ(response.body, "payload");

    // The other machine is reached through a proxy here, so only the rule can stop the request.
    WebsiteFixture proxy;
    proxy.set_html("/file", "forged");
    test::ScopedHttpProxy through(proxy);
    response = session.get(site.url("/away"), https_only());
    EXPECT_EQ(response.error, HttpError::Refused);
    EXPECT_THAT(response.error_text, HasSubstr("plain http to http://downloads.example/file"));
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(proxy.request_count(), 0u);
    EXPECT_EQ(session.get("http://downloads.example/file", https_only()).error, HttpError::Refused)
        << "the first address keeps the rule too";

    // Without the rule (the lookups) the same redirect is followed.
    response = session.get(site.url("/away"));
    EXPECT_EQ(response.body, "forged");
}

TEST(RedirectRule, HttpsMayNotFallBackToPlainHttp) {
    test::TempDir folder;
    const auto tls = test::make_self_signed_certificate(folder.path());
    WebsiteFixture secure(tls);
    WebsiteFixture proxy;
    proxy.set_html("/update.json", "{\"forged\":true}");
    secure.set_html("/update.json", "{\"genuine\":true}");
    secure.set_page("/moved", redirect_to("https://localhost:" + std::to_string(secure.port()) + "/update.json"));
    secure.set_page("/downgrade", redirect_to("http://updates.example/update.json"));
    test::ScopedHttpProxy through(proxy);
    HttpSession session;
    session.set_ca_file(tls.certificate.string());
    HttpResponse response = session.get(secure.url("/moved"), https_only());
    EXPECT_TRUE(response.ok()) << response.error_text;
    EXPECT_EQ(response.body, "{\"genuine\":true}");
    response = session.get(secure.url("/downgrade"), https_only());
    EXPECT_EQ(response.error, HttpError::Refused);
    EXPECT_THAT(response.error_text, HasSubstr("(redirected from " + secure.url("/downgrade") + ")"));
    EXPECT_EQ(proxy.request_count(), 0u);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A website's cookies last for the session's requests (a consent cookie, say), whatever options each
// request sets, and stay with that session.
TEST(HttpSessionCookies, ASitesCookieGoesWithTheSessionsLaterRequestsOnly) {
    httplib::Server server;
    server.Get("/set", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "consent=yes; Path=/");
        response.set_content("set", "text/plain");
    });
    server.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.get_header_value("Cookie"), "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    HttpSession session, other;
    ASSERT_TRUE(session.get(base + "/set").ok());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(session.get(base + "/echo").body, "consent=yes") << i;
    EXPECT_TRUE(session.post(base + "/echo", "x", "text/plain").transferred());
    EXPECT_EQ(session.get(base + "/echo").body, "consent=yes");
    EXPECT_EQ(other.get(base + "/echo").body, "");

    server.stop();
    thread.join();
}

}  // namespace
}  // namespace qx
