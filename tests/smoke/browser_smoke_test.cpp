// The browser stack end to end: ChromeDriver starts headless Chromium, which loads a page from a
// local server. Raw WebDriver over our HTTP session, so this holds even before the engine exists.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/http_session.h"
#include "support/test_env.h"

// Declared so `posix_spawnp` can hand chromedriver this process's environment, including the PATH
// it searches.
extern char** environ;

namespace {

using json = nlohmann::json;

TEST(BrowserSmoke, HeadlessChromiumLoadsALocalPage) {
    httplib::Server site;
    site.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>Yerel Sayfa</title></head><body>ok</body></html>", "text/html; charset=utf-8");
    });
    // Binding before the listener thread starts means the chosen loopback port is known before the
    // page URL is built.
    const int site_port = site.bind_to_any_port("127.0.0.1");
    // `listen_after_bind` blocks until `site.stop()`, so it gets its own thread, which is joined
    // at the end.
    std::thread site_thread([&] { site.listen_after_bind(); });

    const int driver_port = qx::test::free_port();
    const std::string port_arg = "--port=" + std::to_string(driver_port);
    char* args[] = {const_cast<char*>("chromedriver"), const_cast<char*>(port_arg.c_str()), nullptr};
    pid_t driver = 0;
    // `posix_spawnp` looks up chromedriver on PATH; a nonzero result means it could not be
    // started.
    ASSERT_EQ(posix_spawnp(&driver, "chromedriver", nullptr, nullptr, args, environ), 0);

    qx::HttpSession http;
    const std::string base = "http://127.0.0.1:" + std::to_string(driver_port);
    bool ready = false;
    // Polls `/status` up to 100 times, each try with a 1 s timeout and a 100 ms pause after a
    // failure, so a slow driver still gets several seconds to come up.
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = http.get(base + "/status", {.timeout = std::chrono::milliseconds(1000)}).ok();
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready);

    // W3C new-session body; the Chromium switches sit under `alwaysMatch` so every match must use
    // them.
    const json caps = {{"capabilities", {{"alwaysMatch", {{"goog:chromeOptions", {{"args", {
        "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
        "--disable-background-networking", "--disable-component-update", "--no-first-run"}}}}}}}}};
    auto created = http.post(base + "/session", caps.dump(), "application/json");
    ASSERT_TRUE(created.ok()) << created.status << " " << created.body << created.error_text;
    // The session id comes back under `value.sessionId` and prefixes every later command URL.
    const std::string session = json::parse(created.body)["value"]["sessionId"];
    const std::string url = base + "/session/" + session;

    const json nav = {{"url", "http://127.0.0.1:" + std::to_string(site_port) + "/"}};
    EXPECT_TRUE(http.post(url + "/url", nav.dump(), "application/json").ok());
    auto title = http.get(url + "/title");
    EXPECT_EQ(json::parse(title.body)["value"], "Yerel Sayfa");

    // Ending the session closes Chromium before chromedriver is sent SIGTERM and reaped; the page
    // server stops last.
    http.request("DELETE", url, nullptr, {}, {}, {});
    kill(driver, SIGTERM);
    waitpid(driver, nullptr, 0);
    site.stop();
    site_thread.join();
}

}  // namespace
