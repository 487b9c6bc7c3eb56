// Nothing harvested is lost while the MongoDB server is away: saves that cannot reach it wait in
// the embedded file's outbox, survive a restart, and are delivered once, in order, with their
// duplicate check, when the server answers again. A throwaway FerretDB of this test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "run/listing_saver.h"
#include "run/run_controller.h"
#include "store/embedded/embedded_store.h"
#include "store/mongodb/mongodb_manager.h"
#include "store/outbox.h"
#include "store_test_util.h"
#include "support/test_env.h"

namespace {

using qx::test::ConsoleCapture;
using qx::test::OwnServer;

qx::BusinessRecord listing(const std::string& telefon, const std::string& isim) {
    qx::BusinessRecord r;
    r.isim = isim;
    r.telefon = telefon;
    return r;
}

TEST(Outbox, SavesDuringAnOutageWaitSurviveARestartAndAreStoredOnceInOrder) {
    OwnServer server;
    ASSERT_TRUE(server.start());
    qx::test::TempDir dir;
    const std::string file = (dir / "quarrix.db").string();
    qx::ConnectionSettings settings = server.settings();
    settings.server_selection_timeout = std::chrono::milliseconds(1000);

    ConsoleCapture console;
    {
        qx::MongoDBManager running(settings);
        running.set_outbox(std::make_shared<qx::Outbox>(file));
        ASSERT_TRUE(running.connect_quarrix()) << console.text();
        auto a = listing("0500 000 00 01", "A");
        ASSERT_TRUE(running.save_company(a, "op").success());

        ASSERT_TRUE(server.stop());
        console.clear();
        const struct {
            const char* phone;
            const char* name;
        } during[] = {{"0500 000 00 02", "B"}, {"0500 000 00 03", "C"}, {"0500 000 00 01", "A again"}};
        int waiting = 0;
        for (const auto& l : during) {
            auto record = listing(l.phone, l.name);
            const auto saved_ok = running.save_company(record, "op");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
            EXPECT_FALSE(ok);
            EXPECT_EQ(message.rfind("queued (" + std::to_string(++waiting) + " waiting)", 0), 0u) << message;
        }
        EXPECT_NE(console.text().find("listing queued in " + file + " (3 waiting)"), std::string::npos)
            << console.text();
        EXPECT_EQ(running.waiting_count(), 3);
        EXPECT_EQ(console.text().find(OwnServer::password()), std::string::npos);
    }

    // A restart: the queue is still there, and the next start delivers it.
    ASSERT_TRUE(server.start());
    console.clear();
    qx::MongoDBManager fresh(settings);
    fresh.set_outbox(std::make_shared<qx::Outbox>(file));
    EXPECT_EQ(fresh.waiting_count(), 3);
    ASSERT_TRUE(fresh.connect_quarrix()) << console.text();
    const std::string log = console.text();
    const auto b = log.find("[OK] Outbox: saved: 05000000002");
    const auto c = log.find("[OK] Outbox: saved: 05000000003");
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(b, c);  // in the order of the run
    EXPECT_NE(log.find("[OK] Outbox: duplicate skipped: 05000000001"), std::string::npos) << log;
    EXPECT_EQ(fresh.waiting_count(), 0);
    EXPECT_EQ(fresh.get_company_count(), 3);

    // A refusal by a server that answers is not queued.
    auto again = listing("0500 000 00 02", "B again");
    const auto saved_ok = fresh.save_company(again, "op");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    EXPECT_FALSE(ok);
    EXPECT_NE(message.find("zaten kayitli"), std::string::npos) << message;
    EXPECT_EQ(fresh.waiting_count(), 0);
}

// The process's store objects on one file share its one outbox: whichever of them delivers it
// (the notifier's, the gateway panel's, as they connect), each listing goes once, and the run
// counts what the others delivered while it ran.
TEST(Outbox, WhatTheProcesssOtherStoreObjectsDeliverIsTheRunsToo) {
    OwnServer server;
    ASSERT_TRUE(server.start());
    qx::test::TempDir dir;
    const std::string file = (dir / "quarrix.db").string();
    qx::ConnectionSettings settings = server.settings();
    settings.server_selection_timeout = std::chrono::milliseconds(1000);
    ConsoleCapture console;

    auto run = std::make_shared<qx::MongoDBManager>(settings);
    run->set_outbox(qx::Outbox::of_file(file));
    ASSERT_TRUE(run->connect_quarrix()) << console.text();
    auto state = std::make_shared<qx::RunState>();
    qx::ListingSaver saver(run, "op", "terminal", state);
    std::vector<std::string> said;
    const auto say = [&said](const std::string& line, qx::LogLevel) { said.push_back(line); };
    saver.count_outbox_from_now();

    ASSERT_TRUE(server.stop());
    for (const char* phone : {"0500 000 00 11", "0500 000 00 12", "0500 000 00 13"}) {
        auto record = listing(phone, "during the outage");
        ASSERT_EQ(saver.save(record, {}, say)->kind, qx::SaveResult::Kind::Queued);
    }
    ASSERT_EQ(state->delivered_from_outbox, 0);
    ASSERT_TRUE(server.start());

    // Two other store objects of the process connect at once, each emptying the outbox.
    std::vector<std::unique_ptr<qx::MongoDBManager>> others;
    for (int i = 0; i < 2; ++i) {
        others.push_back(std::make_unique<qx::MongoDBManager>(settings));
        others.back()->set_outbox(qx::Outbox::of_file(file));
    }
    std::vector<std::thread> connecting;
    for (auto& other : others) connecting.emplace_back([&other] { other->connect_quarrix(); });
    for (auto& t : connecting) t.join();
    EXPECT_EQ(run->waiting_count(), 0);
    EXPECT_EQ(run->get_company_count(), 3);
    EXPECT_EQ(console.text().find("duplicate skipped"), std::string::npos) << "a listing was delivered twice";

    // The run's next save counts them, though it delivered none itself.
    auto after = listing("0500 000 00 14", "after the outage");
    const auto result = saver.save(after, {}, say);
    ASSERT_TRUE(result && result->success()) << (result ? result->message : "");
    EXPECT_EQ(result->delivered_from_outbox, 0);
    EXPECT_EQ(state->delivered_from_outbox, 3);
    EXPECT_NE(std::find(said.begin(), said.end(), "  [OUTBOX ✓] 3 delivered from the outbox"), said.end());
    // A delivery after the last save is counted at the run's end; nothing is counted twice.
    saver.note_outbox_deliveries(say);
    EXPECT_EQ(state->delivered_from_outbox, 3);
}

// A listing that waits keeps where its e-mail came from, so the document delivered later says it.
TEST(Outbox, AWaitingListingKeepsWhereItsEmailCameFrom) {
    qx::test::TempDir dir;
    qx::Outbox outbox((dir / "quarrix.db").string());
    for (const auto origin : {qx::EmailOrigin::made_up, qx::EmailOrigin::found_on_site, qx::EmailOrigin::none}) {
        auto record = listing("0500 000 00 09", "Z");
        record.email = origin == qx::EmailOrigin::none ? "" : "info@z.com.tr";
        record.email_origin = origin;
        outbox.push(record, "op", "t");
        const auto entry = outbox.front();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->record.email_origin, origin);
        EXPECT_EQ(entry->record.email, record.email);
        outbox.pop(entry->seq);
    }
}

// A waiting listing keeps its facts, so the document delivered later has them.
TEST(Outbox, AWaitingListingKeepsItsFacts) {
    qx::test::TempDir dir;
    qx::Outbox outbox((dir / "quarrix.db").string());
    auto record = listing("0500 000 00 08", "Y");
    record.facts.latitude = 41.0082376;
    record.facts.longitude = 28.9783589;
    record.facts.feature_id = "0x14ca:0x2f0c";
    record.facts.opening_hours = {"Pazartesi: 09:00–18:00"};
    record.facts.status = qx::STATUS_CLOSED_TEMPORARILY;
    record.facts.social_links = {"https://www.instagram.com/y"};
    outbox.push(record, "op", "t");
    const auto entry = outbox.front();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->record.facts, record.facts);
}

// The skip-closed switch: a listing the map marks as permanently closed is filtered, with one line,
// before the duplicate check; one closed for now, or any listing while the switch is off, goes on.
TEST(ListingSaverFilters, PermanentlyClosedPlacesAreFilteredWhileTheSwitchIsOn) {
    qx::test::TempDir dir;
    ConsoleCapture quiet;
    auto store = std::make_shared<qx::EmbeddedStore>(qx::EmbeddedSettings{(dir / "quarrix.db").string(), {}});
    ASSERT_TRUE(store->connect_quarrix());
    auto state = std::make_shared<qx::RunState>();
    qx::ListingSaver saver(store, "op", "terminal", state);
    std::vector<std::string> said;
    const auto say = [&said](const std::string& line, qx::LogLevel) { said.push_back(line); };
    auto closed = listing("0500 000 00 21", "Kapanan");
    closed.facts.status = qx::STATUS_CLOSED_PERMANENTLY;
    auto resting = listing("0500 000 00 22", "Tatilde");
    resting.facts.status = qx::STATUS_CLOSED_TEMPORARILY;

    EXPECT_TRUE(saver.admit(closed, say)) << "off by default";
    saver.set_skip_closed(true);
    qx::CardFate fate = qx::CardFate::Stored;
    EXPECT_FALSE(saver.admit(closed, say, &fate));
    EXPECT_EQ(fate, qx::CardFate::Filtered);
    EXPECT_EQ(state->filtered.load(), 1);
    EXPECT_EQ(said, std::vector<std::string>{"  [INSTANT SAVE] Kapanan - Skipped (permanently closed)"});
    EXPECT_FALSE(saver.save(closed, {}, say));
    EXPECT_EQ(state->filtered.load(), 2);
    EXPECT_TRUE(saver.admit(resting, say));
    const auto saved = saver.save(resting, {}, say);
    ASSERT_TRUE(saved && saved->success());
    EXPECT_EQ(store->get_company_count(), 1);
}

// A server that says it cannot take the write now is away, like one that does not answer; a
// server that refuses the document is not.
TEST(Outbox, AServerGoingAwayIsQueuedARefusalIsNot) {
    const struct {
        std::uint32_t domain;
        std::uint32_t code;
        bool away;
    } cases[] = {
        {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE, true},
        {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, true},
        {MONGOC_ERROR_SERVER, 91, true},     // ShutdownInProgress
        {MONGOC_ERROR_SERVER, 11600, true},  // InterruptedAtShutdown
        {MONGOC_ERROR_SERVER, 10107, true},  // NotWritablePrimary (a replica set electing)
        {MONGOC_ERROR_WRITE_CONCERN, 91, true},
        {MONGOC_ERROR_SERVER, 11000, false},  // duplicate key
        {MONGOC_ERROR_SERVER, 121, false},    // document failed validation
        {MONGOC_ERROR_SERVER, 13, false},     // unauthorized
        {MONGOC_ERROR_BSON, 91, false},
    };
    for (const auto& c : cases) {
        bson_error_t error{};
        bson_set_error(&error, c.domain, c.code, "test");
        EXPECT_EQ(qx::mongo::is_connection_error(error), c.away) << c.domain << "/" << c.code;
    }
}

}  // namespace
