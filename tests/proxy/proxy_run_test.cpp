// Unattended runs on proxies: quarrix-run with --proxies FILE (or the settings' list) in front of
// the offline map site, which shows an unusual-traffic page to what comes through one of them.
#include <gtest/gtest.h>

#include <QProcess>

#include "common/text.h"
#include "forward_proxy.h"
#include "run_program.h"
#include "website_fixture.h"

namespace qx::test {
namespace {

const std::string kProvince = "Testili";

int lines_with(const QStringList& lines, const QString& part) {
    int n = 0;
    for (const auto& line : lines) n += line.contains(part);
    return n;
}

QStringList run_args(const std::string& districts, const std::string& sectors) {
    return {"--province", QString::fromStdString(kProvince), "--districts", QString::fromStdString(districts),
            "--sectors", QString::fromStdString(sectors)};
}

QString label(int port) { return QString("127.0.0.1:%1").arg(port); }

std::string entry(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The traffic page comes only through A: the browser goes on to B at once, with no back-off, and
// every listing is stored once. Nothing reaches the map directly.
TEST(ProxyRun, ATrafficPageThroughOneProxySendsTheBrowserToTheNextAtOnce) {
    ForwardProxy a("A"), b("B");
    ASSERT_GT(a.start(), 0);
    ASSERT_GT(b.start(), 0);
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    p.site.set_captcha_via_proxy("A");
    write_file(p.dirs.work() / "proxies.txt", "# the office's two\n\n" + entry(a.port()) + "\n" + entry(b.port()) + "\n");
    const std::vector<std::string> sectors{"Kafe qxcount3", "Berber qxcount2"};
    p.start(run_args("Alpha", "Kafe qxcount3,Berber qxcount2") + QStringList{"--proxies", "proxies.txt"});
    EXPECT_EQ(p.finish(), 0) << p.log();

    EXPECT_EQ(lines_with(p.lines, "[PROXY] The browser starts on proxy " + label(a.port())), 1) << p.log();
    EXPECT_GE(lines_with(p.lines, "[PROXY] The browser starts on proxy " + label(b.port())), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "through " + label(a.port()) +
                                      "; the browser starts again on the next proxy and the search is made again"),
              1)
        << p.log();
    EXPECT_EQ(lines_with(p.lines, "backing off for"), 0) << p.log();
    EXPECT_EQ(stored_phones_once(p.profile.id), expected_phones(p.site, kProvince, {"Alpha"}, sectors));
    EXPECT_EQ(p.site.searches_via("A"), 1);
    EXPECT_EQ(p.site.searches_via("B"), 2);
    EXPECT_EQ(p.site.searches_via(""), 0) << "a search went past the proxies";
    EXPECT_GT(b.plain_requests(), 0);
}

// Both proxies meet the traffic page: the run backs off as it does without proxies.
TEST(ProxyRun, WhenEveryProxyMetATrafficPageTheRunBacksOff) {
    ForwardProxy a("A");
    ASSERT_GT(a.start(), 0);
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    p.site.set_captcha_via_proxy("A");
    write_file(p.dirs.work() / "proxies.txt", entry(a.port()) + "\n");
    p.start(run_args("Alpha", "Kafe qxcount2") + QStringList{"--proxies", "proxies.txt"});
    EXPECT_EQ(p.finish(), 1) << p.log();
    EXPECT_GE(lines_with(p.lines, "every proxy met such a page in the last 10 minutes"), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "backing off for"), 3) << p.log();
    EXPECT_EQ(p.site.searches_via(""), 0);
}

// The settings' list: a proxy nobody listens on is set aside with one line, the run goes on through
// the other, and the e-mail lookups on the businesses' websites go direct.
TEST(ProxyRun, AProxyThatCannotBeReachedIsSetAsideAndEmailLookupsGoDirect) {
    ForwardProxy a("A");
    ASSERT_GT(a.start(), 0);
    const int dead = ForwardProxy::dead_port();
    WebsiteFixture websites;
    for (int i = 0; i < 3; ++i) websites.set_html("/site" + std::to_string(i) + "/", "<p>info@firma" + std::to_string(i) + ".com.tr</p>");
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    p.site.options().website_base = websites.url();
    write_file(p.dirs.work() / "user_settings.json",
               R"({"data_collection": {"collect_emails": true}, "network": {"proxies": [")" + entry(dead) + R"(", ")" +
                   entry(a.port()) + R"("]}})");
    // Three districts: the browser restarts after the second and takes its turn again.
    p.start(run_args("Alpha,Beta,Gamma", "Kafe qxcount3 qxlocalweb"));
    EXPECT_EQ(p.finish(), 0) << p.log();
    EXPECT_EQ(lines_with(p.lines, "[PROXY] Proxy " + label(dead) + " cannot be reached ("), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "set aside for this run"), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "[PROXY] The browser starts on proxy " + label(a.port())), 2) << p.log();
    EXPECT_EQ(stored_phones_once(p.profile.id),
              expected_phones(p.site, kProvince, {"Alpha", "Beta", "Gamma"}, {"Kafe qxcount3 qxlocalweb"}));
    EXPECT_EQ(p.site.searches_via(""), 0);
    EXPECT_GT(websites.request_count(), 0);
    EXPECT_EQ(a.count_for("127.0.0.1:" + std::to_string(websites.port())), 0) << "an e-mail lookup went through the proxy";
}

// A proxy that dies under a search: Chromium fails the navigation itself (a failed search, not a
// page problem); the proxy is set aside and the search is made again on the next one.
TEST(ProxyRun, AProxyThatDiesUnderASearchIsSetAsideAndTheSearchMadeAgainOnTheNext) {
    ForwardProxy a("A"), b("B");
    ASSERT_GT(a.start(), 0);
    ASSERT_GT(b.start(), 0);
    a.die_on("Berber");
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    write_file(p.dirs.work() / "proxies.txt", entry(a.port()) + "\n" + entry(b.port()) + "\n");
    const std::vector<std::string> sectors{"Kafe qxcount2", "Berber qxcount2"};
    p.start(run_args("Alpha", "Kafe qxcount2,Berber qxcount2") + QStringList{"--proxies", "proxies.txt"});
    EXPECT_EQ(p.finish(), 0) << p.log();
    EXPECT_TRUE(a.dead());
    EXPECT_EQ(lines_with(p.lines, "[PROXY] Proxy " + label(a.port()) + " cannot be reached ("), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "[PROXY] The browser starts again on the next proxy"), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "[PROXY] The browser starts on proxy " + label(b.port())), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "is marked failed"), 0) << p.log();
    EXPECT_EQ(stored_phones_once(p.profile.id), expected_phones(p.site, kProvince, {"Alpha"}, sectors));
    EXPECT_EQ(p.site.searches_via("B"), 1);
    EXPECT_EQ(p.site.searches_via(""), 0);
}

TEST(ProxyRun, WithNoProxyLeftNoBrowserStarts) {
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    write_file(p.dirs.work() / "proxies.txt", entry(ForwardProxy::dead_port()) + "\n");
    p.start(run_args("Alpha", "Kafe qxcount2") + QStringList{"--proxies", "proxies.txt"});
    EXPECT_EQ(p.finish(), 1) << p.log();
    EXPECT_EQ(lines_with(p.lines, "set aside for this run"), 1) << p.log();
    EXPECT_GE(lines_with(p.lines, "every proxy of the list is set aside"), 1) << p.log();
    EXPECT_EQ(p.site.search_count(), 0);
}

// Lists that cannot be used stop both programs before anything starts; no password is echoed.
TEST(ProxyRun, AListWithAPasswordOrAFaultIsRefusedBeforeAnythingStarts) {
    TempDir dir;
    write_file(dir / "secret.txt", "http://127.0.0.1:3128\nhttp://scott:tiger@127.0.0.1:3129\n");
    write_file(dir / "typo.txt", "htp://127.0.0.1:3128\n");
    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {(dir / "secret.txt").string(),
         "line 2 (http://***@127.0.0.1:3129): a proxy with a user name and password cannot be used"},
        {(dir / "typo.txt").string(), "line 1 (htp://127.0.0.1:3128): the scheme must be http, https, socks4 or socks5"},
        {(dir / "none.txt").string(), "cannot read " + (dir / "none.txt").string()},
    };
    for (const char* program : {"quarrix-run", "quarrix-harvest"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.file);
            QProcess process;
            process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
            QStringList args{"--proxies", QString::fromStdString(c.file)};
            if (std::string(program) == "quarrix-run") args += run_args("Alpha", "Kafe");
            process.start(QString::fromStdString((bin_dir() / program).string()), args);
            ASSERT_TRUE(process.waitForFinished(30000));
            const std::string err = process.readAllStandardError().toStdString();
            EXPECT_EQ(process.exitCode(), 2) << err;
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            EXPECT_EQ(err.find("tiger"), std::string::npos) << err;
            EXPECT_EQ(err.find("scott"), std::string::npos) << err;
        }
    }
}

TEST(ProxyRun, BothProgramsSayHowToGiveProxies) {
    for (const char* program : {"quarrix-run", "quarrix-harvest"}) {
        SCOPED_TRACE(program);
        QProcess process;
        process.start(QString::fromStdString((bin_dir() / program).string()), {"--help"});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString help = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(help.contains("--proxies FILE")) << help.toStdString();
        EXPECT_TRUE(help.contains("socks5://host:port")) << help.toStdString();
    }
}

}  // namespace
}  // namespace qx::test
