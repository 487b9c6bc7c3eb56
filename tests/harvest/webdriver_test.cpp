// The WebDriver client against headless Chromium through a real ChromeDriver.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "harvest/chromedriver_process.h"
#include "harvest/webdriver.h"
#include "harvest_test_support.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

namespace wd = qx::webdriver;

// Fixture page: two a.card links (one relative href with an aria-label, one absolute without), two
// div.row spans with non-ASCII text, a button whose onclick rewrites its text, counts clicks in
// data-clicks and stores event.isTrusted in data-trusted, and a #doomed div that one test removes.
const char* kPage = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Sınama Sayfası</title></head><body>
<a id="rel" class="card" href="/yer/bir?q=1" aria-label="Öztürk Çiçekçilik">birinci</a>
<a id="abs" class="card" href="http://example.invalid/iki">ikinci</a>
<div class="row"><span>Şişli Mah. Ilgaz Sk.</span></div>
<div class="row"><span>Ёлочка</span></div>
<button id="press" onclick="this.textContent='basıldı'; this.dataset.clicks = (+this.dataset.clicks || 0) + 1; this.dataset.trusted = event.isTrusted">bas</button>
<div id="doomed">geçici</div>
</body></html>)HTML";

// One local HTTP server, one ChromeDriver process and one browser session serve every test in the
// suite. They are built once in SetUpTestSuite and destroyed in TearDownTestSuite, and SetUp
// reloads "/" so each test starts from an unmodified copy of kPage.
class WebDriverTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new httplib::Server();
        site_->Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPage, "text/html; charset=utf-8");
        });
        // A page whose load event waits for a slow picture.
        site_->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // The img keeps the document's load event pending until /slow.png has been answered.
            res.set_content("<html><body><img src=\"/slow.png\"></body></html>", "text/html");
        });
        site_->Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
            // The 700 ms delay is what the page-load tests measure against; they require at least
            // 650 ms, which leaves a 50 ms margin for timer granularity.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            res.set_content("", "image/png");
        });
        // Binding before the listen thread starts means site_port_ is known at once, so url()
        // works as soon as this function returns, without racing the server thread.
        site_port_ = site_->bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop(), so it gets its own thread.
        site_thread_ = new std::thread([] { site_->listen_after_bind(); });

        ChromeDriverProcess::Options options;
        options.executable = ChromeDriverManager(local_driver_options()).install();
        process_ = new ChromeDriverProcess(options);
        // Every session in this file gets the same Chrome arguments, passed as the
        // goog:chromeOptions capability.
        session_ = new wd::Session(process_->url(), {{"goog:chromeOptions", {{"args", GoogleMapsScraper::chrome_arguments(true)}}}});
    }
    // The session is quit before the driver process is deleted, because quit is a request to that
    // driver; a failing quit is swallowed so the server and thread are still stopped and joined.
    // The server must be stopped before join, or join would block forever.
    static void TearDownTestSuite() {
        try {
            session_->quit();
        } catch (const std::exception&) {
        }
        delete session_;
        delete process_;
        site_->stop();
        site_thread_->join();
        delete site_thread_;
        delete site_;
        // The suite passes only if waiting for descendant processes ends with an empty list after
        // the browser and driver are gone.
        EXPECT_TRUE(wait_for_no_descendants().empty());
    }
    // Reloading here undoes changes made by earlier tests, such as the clicked button or the
    // removed #doomed.
    void SetUp() override { session_->navigate(url("/")); }

    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(site_port_) + path; }

    static inline httplib::Server* site_ = nullptr;
    static inline std::thread* site_thread_ = nullptr;
    static inline int site_port_ = 0;
    static inline ChromeDriverProcess* process_ = nullptr;
    static inline wd::Session* session_ = nullptr;
};

TEST_F(WebDriverTest, FindsByCssAndXPathAndAnswersAtOnceWhenNothingMatches) {
    wd::Session& s = *session_;
    EXPECT_EQ(s.find_elements(wd::By::Css, "a.card").size(), 2u);
    EXPECT_EQ(s.find_elements(wd::By::XPath, "//div[@class='row']/span").size(), 2u);
    // The same DOM node found by XPath and by CSS must come back with the same element id.
    EXPECT_EQ(s.find_element(wd::By::XPath, "//a[@id='abs']").id(), s.find_element(wd::By::Css, "#abs").id());

    const auto started = std::chrono::steady_clock::now();
    // find_elements reports no match as an empty vector; only find_element throws.
    EXPECT_TRUE(s.find_elements(wd::By::Css, "div[role=\"feed\"]").empty());
    try {
        s.find_element(wd::By::Css, "div.yok");
        FAIL() << "expected NoSuchElementError";
    } catch (const wd::NoSuchElementError& error) {
        EXPECT_EQ(error.error_code(), "no such element");
        EXPECT_NE(std::string(error.what()).find("no such element"), std::string::npos) << error.what();
    }
    // No implicit wait: both lookups come back at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The default of -1 makes the check fail if the timeouts reply has no "implicit" key at all.
    EXPECT_EQ(s.timeouts().value("implicit", -1), 0);

    // Searches from an element are scoped to it: "span" and the relative XPath "./span" each find
    // only the one span inside the first row.
    const wd::Element row = s.find_elements(wd::By::Css, "div.row")[0];
    EXPECT_EQ(row.find_element(wd::By::Css, "span").text(), "Şişli Mah. Ilgaz Sk.");
    EXPECT_EQ(row.find_elements(wd::By::XPath, "./span").size(), 1u);
}

TEST_F(WebDriverTest, AttributeIsRawPropertyIsAbsoluteTextKeepsLetters) {
    wd::Session& s = *session_;
    const wd::Element link = s.find_element(wd::By::Css, "#rel");
    // attribute gives the markup value unchanged, while property gives the DOM's resolved value,
    // so the relative href becomes an absolute URL on the test server.
    EXPECT_EQ(link.attribute("href").value_or("?"), "/yer/bir?q=1");
    EXPECT_EQ(link.property("href").get<std::string>(), url("/yer/bir?q=1"));
    EXPECT_EQ(link.attribute("aria-label").value_or("?"), "Öztürk Çiçekçilik");
    // A missing attribute is an empty optional, not an empty string.
    EXPECT_FALSE(s.find_element(wd::By::Css, "#abs").attribute("aria-label").has_value());
    EXPECT_EQ(s.find_elements(wd::By::Css, "div.row")[1].text(), "Ёлочка");
    EXPECT_EQ(s.title(), "Sınama Sayfası");
    EXPECT_EQ(s.current_url(), url("/"));
}

TEST_F(WebDriverTest, ClickAndScriptsWithElementArgumentsAndResults) {
    wd::Session& s = *session_;
    const wd::Element button = s.find_element(wd::By::Css, "#press");
    button.click();
    EXPECT_EQ(button.text(), "basıldı");

    // An element in, the same element and plain values out.
    const auto result = s.execute_script("return [arguments[0], arguments[0].id, arguments[1] + 1];",
                                         {button.to_json(), 41});
    ASSERT_TRUE(result.is_array());
    EXPECT_TRUE(s.as_element(result[0]) == button);
    EXPECT_EQ(result[1], "press");
    EXPECT_EQ(result[2], 42);

    // A list of elements out, in page order, usable for further commands.
    const auto cards = s.as_elements(s.execute_script("return Array.from(document.querySelectorAll('a.card'));"));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].text(), "ikinci");
    // Several reads in one round trip.
    const auto batch = s.execute_script(
        "return Array.from(document.querySelectorAll('a.card')).map(a => [a.href, a.getAttribute('aria-label')]);");
    EXPECT_EQ(batch[0][0], url("/yer/bir?q=1"));
    EXPECT_EQ(batch[0][1], "Öztürk Çiçekçilik");
    EXPECT_TRUE(batch[1][1].is_null());
    EXPECT_TRUE(s.execute_script("return null;").is_null());
}

// The mouse click at a point, once with the mouse's move and once from where it already is.
TEST_F(WebDriverTest, MouseClicksAtAPointOfTheView) {
    wd::Session& s = *session_;
    const wd::Element button = s.find_element(wd::By::Css, "#press");
    // The centre of the button in viewport coordinates, floored to integers for click_at; for
    // example left 8 and width 40 give x = 28.
    const auto point = s.execute_script(
        "const r = arguments[0].getBoundingClientRect(); return [Math.floor(r.left + r.width / 2), Math.floor(r.top + r.height / 2)];",
        {button.to_json()});
    s.click_at(point[0].get<int>(), point[1].get<int>());
    s.click_at(point[0].get<int>(), point[1].get<int>());
    EXPECT_EQ(button.text(), "basıldı");
    // data-clicks of "2" shows both clicks reached the button; data-trusted of "true" shows the
    // browser generated the events, since script-dispatched clicks have isTrusted false.
    EXPECT_EQ(button.attribute("data-clicks"), "2");
    EXPECT_EQ(button.attribute("data-trusted"), "true") << "a mouse click, not a script's";
}

// Under the page load strategy "none" the client waits for loads itself: navigation and reload
// return with the new document loaded, and a failed load is an error as under "normal".
TEST_F(WebDriverTest, WithoutTheDriversWaitNavigationStillReturnsLoadedPages) {
    // A separate session, so the shared one keeps the default strategy for the other tests.
    wd::Session s(process_->url(), {{"pageLoadStrategy", "none"},
                                    {"goog:chromeOptions", {{"args", GoogleMapsScraper::chrome_arguments(true)}}}});
    // Times one load and checks that readyState is already "complete" when the call returns.
    const auto loaded_within = [&](auto&& load) {
        const auto started = std::chrono::steady_clock::now();
        load();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(s.execute_script("return document.readyState;"), "complete");
        return took;
    };
    // Returning in under 650 ms would mean the client did not wait for the slow picture that holds
    // up the load event.
    EXPECT_GE(loaded_within([&] { s.navigate(url("/slow")); }), std::chrono::milliseconds(650));
    s.execute_script("window.stays = 1;");
    EXPECT_GE(loaded_within([&] { s.refresh(); }), std::chrono::milliseconds(650));
    // The marker set before the refresh is gone, so the refresh produced a fresh document.
    EXPECT_TRUE(s.execute_script("return window.stays;").is_null()) << "a new document";
    loaded_within([&] { s.navigate(url("/")); });
    EXPECT_EQ(s.title(), "Sınama Sayfası");
    // A fragment of the page shown stays in its document.
    EXPECT_LT(loaded_within([&] { s.navigate(url("/#abs")); }), std::chrono::seconds(2));
    EXPECT_EQ(s.current_url(), url("/#abs"));

    try {
        // Nothing listens on a free port, so the load fails and the browser's connection-refused
        // text reaches the exception message.
        s.navigate("http://127.0.0.1:" + std::to_string(free_port()) + "/");
        FAIL() << "expected a failed load";
    } catch (const wd::WebDriverError& error) {
        EXPECT_NE(std::string(error.what()).find("net::ERR_CONNECTION_REFUSED"), std::string::npos) << error.what();
    }
    s.quit();
}

TEST_F(WebDriverTest, DriverErrorsBecomeTypedExceptions) {
    wd::Session& s = *session_;
    const wd::Element doomed = s.find_element(wd::By::Css, "#doomed");
    // The script removes the node while the test still holds its reference, so the next read
    // throws StaleElementReferenceError.
    s.execute_script("arguments[0].remove();", {doomed.to_json()});
    EXPECT_THROW(doomed.text(), wd::StaleElementReferenceError);
    try {
        s.execute_script("throw new Error('bilerek');");
        FAIL() << "expected JavascriptError";
    } catch (const wd::JavascriptError& error) {
        EXPECT_NE(std::string(error.what()).find("bilerek"), std::string::npos);
    }
    // A malformed XPath is reported as InvalidSelectorError.
    EXPECT_THROW(s.find_element(wd::By::XPath, "//*[[["), wd::InvalidSelectorError);
    // A page that got replaced leaves its elements stale as well.
    const wd::Element link = s.find_element(wd::By::Css, "#rel");
    // The refresh replaces the document, so an element taken before it belongs to a page that no
    // longer exists.
    s.refresh();
    EXPECT_THROW(link.attribute("href"), wd::StaleElementReferenceError);
}

TEST_F(WebDriverTest, AnEndedSessionAndAGoneDriverAreReportedAsSuch) {
    ChromeDriverProcess::Options options;
    options.executable = ChromeDriverManager(local_driver_options()).install();
    // A driver of its own, so stopping it leaves the shared session untouched.
    ChromeDriverProcess process(options);
    wd::Session other(process.url(), {{"goog:chromeOptions", {{"args", GoogleMapsScraper::chrome_arguments(true)}}}});
    other.navigate(url("/"));
    EXPECT_FALSE(other.window_handles().empty());
    const std::string id = other.id();
    other.quit();
    EXPECT_NO_THROW(other.quit());  // harmless twice
    // After quit the driver no longer knows the session id, so a raw command fails with
    // InvalidSessionIdError.
    EXPECT_THROW(other.command("GET", "/url"), wd::InvalidSessionIdError);
    process.stop();
    EXPECT_FALSE(process.running());
    // With the driver process stopped, the same command cannot connect and fails with
    // ConnectionError instead.
    EXPECT_THROW(other.command("GET", "/url"), wd::ConnectionError);
}

}  // namespace
}  // namespace qx::test
