// A database server that goes away and comes back: a throwaway FerretDB of this test's own.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "store/mongodb/mongodb_manager.h"
#include "store_test_util.h"
#include "support/test_env.h"

namespace {

using qx::test::ConsoleCapture;
using qx::test::OwnServer;
using Clock = std::chrono::steady_clock;

// Elapsed time in fractional seconds, measured on steady_clock so that a change to the wall clock
// during a wait cannot move the timing bounds checked below.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The order matters here. `running` connects and saves once while the server is up, so later it
// holds an open connection whose server has gone. `fresh` is only built after the stop, so it has
// never connected.
TEST(Outage, DownServerAnswersFalseWithinTheTimeoutAndTheManagerRecovers) {
    OwnServer server;
    ASSERT_TRUE(server.start());
    qx::ConnectionSettings settings = server.settings();

    qx::MongoDBManager running(settings);
    ConsoleCapture console;
    ASSERT_TRUE(running.connect_quarrix()) << console.text();
    qx::BusinessRecord first;
    first.telefon = "0500 000 00 01";
    ASSERT_TRUE(running.save_company(first, "op").success());

    ASSERT_TRUE(server.stop());
    console.clear();

    // A new connection to a server that is down.
    qx::MongoDBManager fresh(settings);
    auto start = Clock::now();
    EXPECT_FALSE(fresh.connect_quarrix());
    double took = seconds_since(start);
    // The lower bound shows that the connect attempt waits before giving up instead of failing at
    // once. The upper bound shows that it does not hang.
    EXPECT_GT(took, 4.0);
    EXPECT_LT(took, 8.0);
    // rfind(prefix, 0) == 0 is a starts-with test. The captured console must begin with this error
    // line, so nothing was printed before it.
    EXPECT_EQ(console.text().rfind("[ERROR] Quarrix baglanti hatasi: ", 0), 0u) << console.text();
    EXPECT_FALSE(fresh.is_quarrix_connected());

    // An open connection whose server went away.
    console.clear();
    start = Clock::now();
    // The open connection must also give up within the bound and return false, rather than throw
    // or hang.
    EXPECT_FALSE(running.check_phone_exists("05000000001", "op"));
    took = seconds_since(start);
    EXPECT_LT(took, 8.0);
    EXPECT_EQ(console.text().rfind("[ERROR] Telefon kontrolu hatasi: ", 0), 0u) << console.text();
    qx::BusinessRecord second;
    second.telefon = "0500 000 00 02";
    const auto saved_ok = running.save_company(second, "op");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    EXPECT_FALSE(ok);
    EXPECT_EQ(message.rfind("Hata: ", 0), 0u) << message;
    // With the server gone, the count comes back as 0 rather than as an error.
    EXPECT_EQ(running.get_company_count(), 0);
    // Neither the raw password nor its form-encoded spelling may appear in anything logged during
    // the outage.
    EXPECT_EQ(console.text().find(OwnServer::password()), std::string::npos);
    EXPECT_EQ(console.text().find(qx::form_encode(OwnServer::password())), std::string::npos);

    // Back again: both managers work without being told.
    ASSERT_TRUE(server.start());
    console.clear();
    // Neither manager gets a reconnect call after the restart; the first operation on each must
    // simply work.
    EXPECT_TRUE(running.check_phone_exists("05000000001", "op")) << console.text();
    EXPECT_TRUE(running.save_company(second, "op").success());
    EXPECT_TRUE(fresh.check_phone_exists("05000000002", "op")) << console.text();
    // The count is 2: `first` from before the outage and `second` saved after it. The refused save
    // during the outage left nothing behind.
    EXPECT_EQ(fresh.get_company_count(), 2);
}

}  // namespace
