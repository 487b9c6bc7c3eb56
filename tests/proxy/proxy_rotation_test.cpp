// The proxies of a run: turns, the unusual-traffic window, setting aside what cannot be reached, and
// the probe against the fixture proxy (reachable, refusing, nobody listening).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "forward_proxy.h"
#include "proxy/proxy_probe.h"
#include "proxy/proxy_rotation.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

const Proxy A{"http", "10.0.0.1", 3128}, B{"http", "10.0.0.2", 3128}, C{"socks5", "10.0.0.3", 1080};

// A rotation over fixed proxies with a probe that fails for the `dead` ones, a clock the test
// moves, and its log lines kept.
struct Fixture {
    std::set<std::string> dead;
    std::map<std::string, int> probes;
    Clock::time_point now = Clock::now();
    std::vector<std::string> lines;
    ProxyRotation rotation;

    explicit Fixture(std::vector<Proxy> proxies)
        : rotation(
              std::move(proxies), [this](const std::string& line, LogLevel) { lines.push_back(line); },
              [this](const Proxy& p, const std::string& target) -> std::optional<std::string> {
                  EXPECT_EQ(target, "https://maps.example");
                  ++probes[p.label()];
                  if (dead.count(p.label())) return std::string("connection refused");
                  return std::nullopt;
              },
              [this] { return now; }) {}
    Proxy choose() { return rotation.choose("https://maps.example"); }
};

TEST(ProxyRotation, BrowsersStartOnTheProxiesInTurn) {
    Fixture f({A, B, C});
    EXPECT_EQ(f.choose(), A);
    EXPECT_EQ(f.choose(), B);
    EXPECT_EQ(f.choose(), C);
    EXPECT_EQ(f.choose(), A);
    EXPECT_EQ(f.lines.front(), "[PROXY] The browser starts on proxy 10.0.0.1:3128");
    EXPECT_EQ(f.lines.back(), "[PROXY] The browser starts on proxy 10.0.0.1:3128");
}

TEST(ProxyRotation, AProxyThatCannotBeReachedIsSetAsideOnceForTheRun) {
    Fixture f({A, B, C});
    f.dead = {B.label()};
    EXPECT_EQ(f.choose(), A);
    EXPECT_EQ(f.choose(), C);  // B failed its probe on the way
    EXPECT_EQ(f.choose(), A);
    EXPECT_EQ(f.choose(), C);
    EXPECT_EQ(f.probes[B.label()], 1);
    EXPECT_EQ(f.rotation.usable(), 2u);
    int set_aside = 0;
    for (const auto& line : f.lines) {
        set_aside += line == "[PROXY] Proxy 10.0.0.2:3128 cannot be reached (connection refused): set aside for this run";
    }
    EXPECT_EQ(set_aside, 1);
    EXPECT_FALSE(f.rotation.set_aside(B, "again"));  // no second line
}

TEST(ProxyRotation, WithEveryProxySetAsideNoBrowserStarts) {
    Fixture f({A, B});
    f.dead = {A.label(), B.label()};
    EXPECT_THROW(f.choose(), NoProxyLeft);
    EXPECT_THROW(f.choose(), NoProxyLeft);
    EXPECT_EQ(f.probes[A.label()] + f.probes[B.label()], 2);
}

TEST(ProxyRotation, ATrafficPageSendsTheBrowserOnUntilEveryProxyMetOneWithinTheWindow) {
    Fixture f({A, B, C});
    EXPECT_EQ(f.choose(), A);
    EXPECT_TRUE(f.rotation.traffic_page(A));
    EXPECT_EQ(f.choose(), B);
    f.now += std::chrono::minutes(4);
    EXPECT_TRUE(f.rotation.traffic_page(B));
    EXPECT_EQ(f.choose(), C);
    f.now += std::chrono::minutes(4);
    // Every proxy met one in the last 10 minutes: the run backs off; the next browser takes the
    // proxy whose page is oldest.
    EXPECT_FALSE(f.rotation.traffic_page(C));
    EXPECT_EQ(f.choose(), A);
    // A's page is more than 10 minutes old now: another traffic page through C goes on to A.
    f.now += std::chrono::minutes(3);
    EXPECT_TRUE(f.rotation.traffic_page(C));
    EXPECT_EQ(f.choose(), A);
}

TEST(ProxyRotation, ASetAsideProxyDoesNotHoldUpTheBackOff) {
    Fixture f({A, B});
    f.dead = {B.label()};
    EXPECT_EQ(f.choose(), A);
    EXPECT_EQ(f.choose(), A);  // B set aside
    EXPECT_FALSE(f.rotation.traffic_page(A));
}

TEST(ProxyProbe, TheProbeOpensATunnelThroughTheProxyToTheMapsHostAndPort) {
    ForwardProxy proxy("probe");
    ASSERT_GT(proxy.start(), 0);
    ForwardProxy far("far");  // stands for the map's host: something listening
    ASSERT_GT(far.start(), 0);
    const Proxy through{"http", "127.0.0.1", proxy.port()};

    EXPECT_EQ(probe_proxy(through, far.url() + "/maps"), std::nullopt);
    EXPECT_EQ(proxy.tunnels(), 1);
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(far.port())});

    proxy.set_refusing(true);
    const auto refused = probe_proxy(through, far.url());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("HTTP 403"), std::string::npos) << *refused;

    const Proxy nobody{"http", "127.0.0.1", ForwardProxy::dead_port()};
    const auto unreachable = probe_proxy(nobody, far.url(), std::chrono::milliseconds(3000));
    ASSERT_TRUE(unreachable);
    EXPECT_FALSE(unreachable->empty());
}

}  // namespace
}  // namespace qx::test
