// A team's shared run on the FerretDB fixture: creating and joining by run code, claims under a
// lease from two workstations at once, a workstation that dies mid-unit, progress.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <QProcess>
#include <QStringList>
#include <csignal>

#include <gtest/gtest.h>

#include "store/lease_keeper.h"
#include "store/mongodb/shared_run_queue.h"
#include "store_test_util.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using qx::LeaseKeeper;
using qx::RunUnit;
using qx::SharedRunError;
using qx::SharedRunQueue;
using Outcome = SharedRunQueue::Outcome;

// The lease is short so the expiry tests can sleep just past it (kLease + 300ms) without slowing
// the suite. create passes it on, and joiners read it back from the run.
constexpr auto kLease = 2000ms;

// Builds `count` units indexed from 0, with districts in groups of three and sectors cycling over
// three. For example, index 4 gives "District 1" and "Sector 1". The contents only need to tell
// units apart, as in the sector comparison after a takeover.
std::vector<RunUnit> make_units(int count) {
    std::vector<RunUnit> units;
    for (int i = 0; i < count; ++i) {
        RunUnit u;
        u.index = i;
        u.province = "Ankara";
        u.district = "District " + std::to_string(i / 3);
        u.district_row = "Ankara - " + u.district;
        u.sector = "Sector " + std::to_string(i % 3);
        units.push_back(u);
    }
    return units;
}

// What a run's unit documents say, by index.
std::map<std::int64_t, ordered_json> unit_documents(const qx::DatabaseHandle& db, const std::string& code) {
    // Reads run_units for one run. The map is empty when find fails, and a later document with the
    // same index would overwrite an earlier one.
    std::map<std::int64_t, ordered_json> out;
    const auto found = db.collection("run_units").find({{"run_id", code}}, ordered_json::object());
    if (found) {
        for (const auto& doc : *found) out[doc["index"].get<std::int64_t>()] = doc;
    }
    return out;
}

// One workstation: a connection of its own and its installation id.
struct Workstation {
    // Each workstation builds its own manager and so opens its own connection. If no database
    // handle comes back, `db` stays default-constructed, which SetUp detects through db.pool.
    Workstation(const qx::ConnectionSettings& settings, std::string id)
        : manager(settings), installation(std::move(id)) {
        qx::test::ConsoleCapture quiet;
        auto handle = manager.quarrix_database();
        if (handle) db = *handle;
    }
    std::unique_ptr<SharedRunQueue> create(const std::vector<RunUnit>& units, const std::string& user = "operator-1",
                                           std::chrono::milliseconds lease = kLease) {
        // The user and lease default to operator-1 and kLease, so tests that join under another
        // user or expect another lease must say so.
        return SharedRunQueue::create(db, user, installation, units, lease);
    }
    std::unique_ptr<SharedRunQueue> join(const std::string& code, const std::string& user = "operator-1") {
        return SharedRunQueue::join(db, code, user, installation);
    }
    qx::MongoDBManager manager;
    qx::DatabaseHandle db;
    std::string installation;
};

class SharedRun : public qx::test::StoreDatabaseTest {
protected:
    std::string prefix() const override { return "team"; }
    // The base SetUp must run first, because it fills in the `settings` used to build both
    // workstations.
    void SetUp() override {
        StoreDatabaseTest::SetUp();
        first = std::make_unique<Workstation>(settings, "install-A");
        second = std::make_unique<Workstation>(settings, "install-B");
        // A missing pool stops the test here, before any queue call runs against a workstation
        // without a connection.
        ASSERT_TRUE(first->db.pool && second->db.pool);
    }
    void TearDown() override {
        // The workstations, and their connections, are destroyed before the base TearDown runs.
        first.reset();
        second.reset();
        StoreDatabaseTest::TearDown();
    }
    // The console is captured for the whole test, and some tests inspect its text.
    qx::test::ConsoleCapture console;
    std::unique_ptr<Workstation> first, second;
};

TEST_F(SharedRun, CreatedRunHasATypableCodeAndIsJoinedByIt) {
    const auto created = first->create(make_units(7));
    const std::string code = created->code();
    // The length and the alphabet come from the queue's own constants, so these checks follow any
    // change to them.
    ASSERT_EQ(code.size(), SharedRunQueue::code_length);
    EXPECT_EQ(code.find_first_not_of(SharedRunQueue::code_alphabet), std::string::npos) << code;
    EXPECT_EQ(created->lease(), kLease);

    // Typed in lower case with a dash and spaces: the same run, with the creator's lease.
    std::string typed = code.substr(0, 3) + "- " + code.substr(3);
    // Lower-casing the whole string, after the dash and space were inserted, means join must
    // ignore case, dashes and spaces to find the same run.
    std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto joined = second->join(typed);
    EXPECT_EQ(joined->code(), code);
    // The joiner passes no lease, yet it must get the creator's lease.
    EXPECT_EQ(joined->lease(), kLease);
    const auto progress = joined->progress();
    EXPECT_EQ(progress.total, 7);
    EXPECT_EQ(progress.pending(), 7);

    // Every run gets a code of its own.
    std::set<std::string> codes{code};
    // Four more runs are created; a set of size 5 means no code was repeated.
    for (int i = 0; i < 4; ++i) codes.insert(first->create(make_units(1))->code());
    EXPECT_EQ(codes.size(), 5u);
}

TEST_F(SharedRun, JoiningABadCodeOrAnotherOperatorsRunSaysWhy) {
    const std::string code = first->create(make_units(2))->code();
    // A well-formed code that no run has: change one letter.
    std::string absent = code;
    // Changing only the first character keeps the length, so this case fails on lookup rather than
    // on format.
    absent[0] = absent[0] == 'A' ? 'B' : 'A';
    struct Case {
        std::string code, user, message;
    };
    // Each case pairs a code and user with the exact message join must throw. "ABCDE0" has six
    // characters yet is still rejected as not a run code.
    const Case cases[] = {
        {absent, "operator-1", "There is no shared run with the code " + absent},
        {code, "operator-2", "The shared run " + code + " belongs to another operator"},
        {"AB12", "operator-1", "\"AB12\" is not a run code: a run code is 6 letters and digits"},
        {"ABCDE0", "operator-1", "\"ABCDE0\" is not a run code: a run code is 6 letters and digits"},
        {"", "operator-1", "\"\" is not a run code: a run code is 6 letters and digits"},
    };
    for (const auto& c : cases) {
        try {
            // join must throw; reaching the next line records a failure.
            second->join(c.code, c.user);
            ADD_FAILURE() << "joined " << c.code;
        } catch (const SharedRunError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(SharedRun, ConcurrentClaimsFromTwoWorkstationsTakeEveryUnitOnce) {
    constexpr int kUnits = 30;
    const auto a = first->create(make_units(kUnits));
    const auto b = second->join(a->code());

    std::mutex mutex;
    std::map<std::int64_t, std::vector<std::string>> claimed_by;
    std::vector<std::thread> workers;
    // Three threads on each of two queues give six claimants over two connections, all racing for
    // the same units.
    for (SharedRunQueue* queue : {a.get(), b.get()}) {
        for (const std::string worker : {"w1", "w2", "w3"}) {
            workers.emplace_back([&, queue, worker] {
                // The loop ends when claim returns nothing, that is, when no unit is left to take.
                while (auto unit = queue->claim(worker)) {
                    {
                        // The lock is needed because all six threads write to the shared map.
                        std::lock_guard lock(mutex);
                        claimed_by[unit->index].push_back(queue->owner_of(worker));
                    }
                    // The collected value is index * 10, so every document's value can be traced
                    // to the completion of its own unit.
                    EXPECT_EQ(queue->try_complete(*unit, worker, unit->index * 10), Outcome::Done);
                }
            });
        }
    }
    for (auto& t : workers) t.join();

    // Every index must have been claimed at least once.
    ASSERT_EQ(claimed_by.size(), static_cast<std::size_t>(kUnits));
    std::set<std::string> owners;
    for (const auto& [index, by] : claimed_by) {
        EXPECT_EQ(by.size(), 1u) << "unit " << index << " claimed " << by.size() << " times";
        owners.insert(by.front());
    }
    // Without more than one owner, the once-each check would prove nothing about concurrent
    // claims.
    EXPECT_GT(owners.size(), 1u) << "one claimant took everything: no concurrency shown";

    const auto docs = unit_documents(first->db, a->code());
    ASSERT_EQ(docs.size(), static_cast<std::size_t>(kUnits));
    for (const auto& [index, doc] : docs) {
        EXPECT_EQ(doc["state"], "completed") << index;
        // attempts is 1 because no unit was ever claimed a second time.
        EXPECT_EQ(doc["attempts"], 1) << index;
        EXPECT_EQ(doc["collected"], index * 10) << index;
        // The owner stored in the document is the same name that owner_of reported for the
        // claiming worker.
        EXPECT_EQ(doc["owner"], claimed_by[index].front()) << index;
    }
    const auto progress = b->progress();
    EXPECT_EQ(progress.total, kUnits);
    EXPECT_EQ(progress.completed, kUnits);
    EXPECT_EQ(progress.pending(), 0);
    // Once every unit is completed, claim returns nothing.
    EXPECT_FALSE(a->claim("w1"));
}

TEST_F(SharedRun, ADeadWorkstationsUnitGoesToAnotherWhenItsLeaseRunsOut) {
    const auto a = first->create(make_units(3));
    const auto b = second->join(a->code());

    // A claims unit 0 and then stops renewing (it "died").
    const auto lost = a->claim("w");
    ASSERT_TRUE(lost);
    // Claims go in index order, so the first claim takes unit 0.
    EXPECT_EQ(lost->index, 0);
    // Under a live lease the unit is not B's to take.
    const auto next = b->claim("w");
    ASSERT_TRUE(next);
    // B skips unit 0 because A's lease on it is still live.
    EXPECT_EQ(next->index, 1);

    // Sleeping past the lease, plus a margin, is what makes unit 0 free again without A doing
    // anything.
    std::this_thread::sleep_for(kLease + 300ms);
    const auto taken = b->claim("w2");
    ASSERT_TRUE(taken);
    // After the lease has run out, B takes unit 0; the same sector shows it is the same unit.
    EXPECT_EQ(taken->index, 0);
    EXPECT_EQ(taken->sector, lost->sector);

    // The dead workstation, back too late: no renewal, no completion, no release.
    EXPECT_FALSE(a->renew(*lost, "w"));
    // A still holds its copy of the unit, but it now belongs to B, so renew, complete and release
    // must all refuse.
    EXPECT_EQ(a->try_complete(*lost, "w", 99), Outcome::Lost);
    EXPECT_EQ(a->try_release(*lost, "w"), Outcome::Lost);
    EXPECT_TRUE(b->renew(*taken, "w2"));
    EXPECT_EQ(b->try_complete(*taken, "w2", 5), Outcome::Done);

    const auto docs = unit_documents(first->db, a->code());
    EXPECT_EQ(docs.at(0)["state"], "completed");
    // The owner is written as installation/worker.
    EXPECT_EQ(docs.at(0)["owner"], "install-B/w2");
    // attempts counts every claim, including A's expired one, which gives 2.
    EXPECT_EQ(docs.at(0)["attempts"], 2);
    EXPECT_EQ(docs.at(0)["collected"], 5);
    // B's first claim was never finished, so unit 1 stays in progress.
    EXPECT_EQ(docs.at(1)["state"], "in_progress");
}

TEST_F(SharedRun, OnlyTheHolderRenewsOrFinishesAUnit) {
    const auto a = first->create(make_units(2));
    const auto b = second->join(a->code());
    const auto unit = a->claim("w1");
    ASSERT_TRUE(unit);

    // Another workstation, another worker of the same workstation, a unit never claimed.
    EXPECT_FALSE(b->renew(*unit, "w1"));
    // A holder is both the workstation and the worker name. The same workstation with another
    // worker is refused.
    EXPECT_FALSE(a->renew(*unit, "w2"));
    RunUnit other = *unit;
    other.index = 1;
    // Unit 1 was never claimed, so nobody holds it to renew.
    EXPECT_FALSE(a->renew(other, "w1"));
    EXPECT_EQ(b->try_complete(*unit, "w1", 1), Outcome::Lost);
    EXPECT_EQ(b->try_fail(*unit, "w1", "x"), Outcome::Lost);
    EXPECT_EQ(a->try_release(*unit, "w2"), Outcome::Lost);
    // A refused completion logs a warning, which the fixture's console captures.
    EXPECT_NE(console.text().find("is no longer this workstation's; not marked completed"), std::string::npos);

    EXPECT_TRUE(a->renew(*unit, "w1"));
    EXPECT_EQ(unit_documents(first->db, a->code()).at(0)["state"], "in_progress");
    EXPECT_EQ(a->try_complete(*unit, "w1", 3), Outcome::Done);
    // Finished: not held any more.
    EXPECT_FALSE(a->renew(*unit, "w1"));
    EXPECT_EQ(a->try_complete(*unit, "w1", 3), Outcome::Lost);
}

TEST_F(SharedRun, ProgressCountsEveryWorkstationsUnitsByState) {
    const auto a = first->create(make_units(6));
    const auto b = second->join(a->code());
    const auto u0 = a->claim("w");
    const auto u1 = b->claim("w");
    const auto u2 = b->claim("v");
    const auto u3 = a->claim("v");
    ASSERT_TRUE(u0 && u1 && u2 && u3);
    // With six units: 0 is completed, 1 failed, 2 released back to pending, and 3 still held. That
    // leaves 1 completed, 1 failed, 1 in progress and 3 pending (2, 4 and 5).
    a->complete(*u0, "w", 4);
    b->fail(*u1, "w", "browser lost");
    // Released: pending again, and the next claim takes it first (lowest index).
    b->release(*u2, "v");

    // Both workstations read progress from the shared documents, so they must agree.
    for (const auto* queue : {a.get(), b.get()}) {
        const auto p = queue->progress();
        EXPECT_EQ(p.total, 6);
        EXPECT_EQ(p.completed, 1);
        EXPECT_EQ(p.failed, 1);
        EXPECT_EQ(p.in_progress, 1);
        EXPECT_EQ(p.pending(), 3);
    }
    const auto again = a->claim("x");
    ASSERT_TRUE(again);
    // The released unit 2 is the lowest pending index, so it comes before 4 and 5.
    EXPECT_EQ(again->index, u2->index);
    const auto docs = unit_documents(first->db, a->code());
    // The released unit has been claimed twice, so its attempts count is 2.
    EXPECT_EQ(docs.at(u2->index)["attempts"], 2);
    EXPECT_EQ(docs.at(u1->index)["error"], "browser lost");

    // Failed units go back to pending, once, and are claimed like any other.
    EXPECT_EQ(b->retry_failed(), 1);
    EXPECT_EQ(a->retry_failed(), 0);
    EXPECT_EQ(a->progress().failed, 0);
    const auto retried = b->claim("w");
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->index, u1->index);
    // A retried unit counts its new claim as another attempt.
    EXPECT_EQ(unit_documents(first->db, a->code()).at(u1->index)["attempts"], 2);
}

TEST_F(SharedRun, LeaseKeeperHoldsTheUnitAndReportsItsLoss) {
    const auto a = first->create(make_units(2));
    const auto b = second->join(a->code());
    const auto held = a->claim("w");
    ASSERT_TRUE(held);
    {
        // period_for derives the renewal interval from the run's lease.
        LeaseKeeper keeper(*a, *held, "w", LeaseKeeper::period_for(a->lease()));
        // Two full leases pass; without renewals the unit would be open to B by then.
        std::this_thread::sleep_for(2 * kLease);
        // Renewed all along: B gets the other unit, then nothing.
        const auto other = b->claim("w");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->index, 1);
        EXPECT_FALSE(b->claim("w"));
        keeper.stop();
        EXPECT_FALSE(keeper.lost());
        // Over about 4 s of holding, the keeper must have renewed at least three times.
        EXPECT_GE(keeper.renewals(), 3);
    }
    // The keeper's renewals left the unit held by A, so completion succeeds after the keeper
    // stops.
    EXPECT_EQ(a->try_complete(*held, "w", 1), Outcome::Done);

    // A keeper whose renewals come too late: the unit is taken over, and the keeper says so.
    const auto c = first->create(make_units(1));
    const auto d = second->join(c->code());
    const auto unit = c->claim("w");
    ASSERT_TRUE(unit);
    std::atomic<int> lost_calls{0};
    // The renewal period, 3.5 s, is longer than the 2 s lease, so the lease runs out before the
    // first renewal. D takes the unit at about 2.3 s, and the renewal at 3.5 s then finds it lost.
    LeaseKeeper late(*c, *unit, "w", kLease + 1500ms, [&] { ++lost_calls; });
    std::this_thread::sleep_for(kLease + 300ms);
    ASSERT_TRUE(d->claim("w"));
    // The poll waits up to 5 s, long enough for the late renewal to happen.
    for (int i = 0; i < 50 && !late.lost(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(late.lost());
    late.stop();
    // The loss callback must run exactly once, even though the keeper is stopped afterwards.
    EXPECT_EQ(lost_calls.load(), 1);
}

// A claimant that died between writing a unit's next version and its unit document (or a unit
// document written back stale): the unit document is behind, and claimants bring it forward.
TEST_F(SharedRun, AUnitDocumentBehindItsVersionsIsBroughtForward) {
    const auto a = first->create(make_units(3));
    const std::string code = a->code();
    // Milliseconds since the epoch, on the same scale as the lease_until dates written below.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Writes a claim document straight into run_claims, bypassing the queue, so the unit document
    // lags behind it. The id is the run code, the zero-padded index and version 1; for index 2 it
    // ends in /00000002/1.
    auto ghost_claim = [&](std::int64_t index, std::int64_t lease_until) {
        char id[64];
        std::snprintf(id, sizeof id, "%s/%08lld/1", code.c_str(), static_cast<long long>(index));
        ASSERT_TRUE(first->db.collection("run_claims")
                        .insert_one({{"_id", id}, {"run_id", code}, {"index", index}, {"version", 1},
                                     {"state", "in_progress"}, {"owner", "ghost/w"}, {"attempts", 1},
                                     {"collected", 0}, {"error", ""},
                                     {"lease_until", qx::mongo::date_value(lease_until)}}));
    };
    ghost_claim(0, now - 1000);  // its lease already over
    ghost_claim(2, now + 60000);  // still held

    const auto first_claim = a->claim("w");
    ASSERT_TRUE(first_claim);
    // Unit 1 has no ghost claim, so it is claimed first even though unit 0 has a lower index.
    EXPECT_EQ(first_claim->index, 1);
    // Unit 0: lost once, brought forward (in progress, lease over), then taken over.
    const auto second_claim = a->claim("w");
    ASSERT_TRUE(second_claim);
    EXPECT_EQ(second_claim->index, 0);
    // Unit 2 is the ghost's under a live lease: nothing to claim, and it counts as in progress.
    EXPECT_FALSE(a->claim("w"));
    const auto docs = unit_documents(first->db, code);
    // The ghost's attempt plus this claim make 2.
    EXPECT_EQ(docs.at(0)["attempts"], 2);
    EXPECT_EQ(docs.at(0)["owner"], "install-A/w");
    EXPECT_EQ(docs.at(2)["state"], "in_progress");
    EXPECT_EQ(docs.at(2)["owner"], "ghost/w");
    // The in-progress units are 0 and 1, held by w, and 2, held by the ghost.
    EXPECT_EQ(a->progress().in_progress, 3);
}

TEST_F(SharedRun, ClaimOrWaitWaitsWhileUnitsAreInProgressElsewhere) {
    const auto a = first->create(make_units(1));
    const auto b = second->join(a->code());
    const auto held = a->claim("w");
    ASSERT_TRUE(held);

    // Stopped while waiting: nothing, without the unit.
    const auto stop_at = std::chrono::steady_clock::now() + 400ms;
    // The stop predicate turns true after 400 ms. Polling every 100 ms, the wait returns nothing
    // without ever taking the unit.
    EXPECT_FALSE(qx::claim_or_wait(*b, "w", 100ms, [&] { return std::chrono::steady_clock::now() > stop_at; }));

    // Released by its holder meanwhile: the waiting worker gets it.
    std::thread releaser([&] {
        // The release comes after the first wait has ended, so the second wait is already polling
        // when it happens.
        std::this_thread::sleep_for(500ms);
        a->release(*held, "w");
    });
    // Without a stop predicate, the call keeps waiting until the unit can be claimed.
    const auto got = qx::claim_or_wait(*b, "w", 100ms);
    releaser.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->index, held->index);
    b->complete(*got, "w", 0);
    // Nothing left at all: answers at once.
    EXPECT_FALSE(qx::claim_or_wait(*a, "w", 10s));
}

// The lines a child workstation printed, by their first word ("CLAIM", "DONE", "HANG").
struct ChildLines {
    // The numbers of the lines a child printed, keyed by the line's first word.
    std::map<std::string, std::vector<std::int64_t>> by_kind;
    void read(QProcess& process) {
        // canReadLine reports only complete lines; a partial line stays buffered for the next
        // read.
        while (process.canReadLine()) {
            const std::string line = process.readLine().trimmed().toStdString();
            const auto space = line.find(' ');
            // Lines without a space, or starting with any other word, are skipped, so stray output
            // does not disturb the counts.
            if (space == std::string::npos) continue;
            const std::string kind = line.substr(0, space);
            if (kind == "CLAIM" || kind == "DONE" || kind == "HANG") {
                by_kind[kind].push_back(std::stoll(line.substr(space + 1)));
            }
        }
    }
    // A kind with no lines yet reads as an empty vector, so empty() and size() work before any
    // output arrives.
    const std::vector<std::int64_t>& operator[](const std::string& kind) { return by_kind[kind]; }
};

TEST_F(SharedRun, TwoProcessesShareARunAndAKilledOnesUnitIsFinishedByTheOther) {
    constexpr int kUnits = 12;
    const auto run = first->create(make_units(kUnits));
    // The child gets the database, run code, installation, a unit time of 150 ms and its
    // hang-after count. Its stderr goes straight to the test's stderr, and stdout is read here.
    auto start = [&](QProcess& process, const char* installation, int hang_after) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromStdString((qx::test::bin_dir() / "store_shared_run_child").string()),
                      {QString::fromStdString(settings.quarrix_db), QString::fromStdString(run->code()),
                       installation, "150", QString::number(hang_after)});
    };
    QProcess victim, survivor;
    // The victim hangs after one unit, while the survivor never hangs.
    start(victim, "install-C", 1);
    start(survivor, "install-D", -1);

    // The victim does one unit, claims the next and keeps its lease alive until it is killed.
    ChildLines victim_lines;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop reads output until a HANG line appears, the victim exits, or 60 s pass.
    while (victim_lines["HANG"].empty() && victim.state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < deadline) {
        victim.waitForReadyRead(200);
        victim_lines.read(victim);
    }
    ASSERT_EQ(victim_lines["HANG"].size(), 1u) << "the victim never held a unit to die with";
    const std::int64_t orphan = victim_lines["HANG"].front();
    ::kill(static_cast<pid_t>(victim.processId()), SIGKILL);
    // After the kill, any lines still buffered, such as the victim's earlier DONE, are read in.
    victim.waitForFinished(10000);
    victim_lines.read(victim);

    // The survivor ends only when no units remain, which includes waiting out the orphan's lease.
    ASSERT_TRUE(survivor.waitForFinished(90000));
    EXPECT_EQ(survivor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(survivor.exitCode(), 0);
    ChildLines survivor_lines;
    survivor_lines.read(survivor);

    // Every unit done exactly once between the two, the orphan by the survivor.
    std::map<std::int64_t, int> done;
    for (auto i : victim_lines["DONE"]) ++done[i];
    for (auto i : survivor_lines["DONE"]) ++done[i];
    EXPECT_EQ(done.size(), static_cast<std::size_t>(kUnits));
    // Each unit must be done once, counting both processes together.
    for (const auto& [index, times] : done) EXPECT_EQ(times, 1) << "unit " << index;
    const auto& rescued = survivor_lines["DONE"];
    // The unit the victim died holding must be among the survivor's completions.
    EXPECT_NE(std::find(rescued.begin(), rescued.end(), orphan), rescued.end());
    EXPECT_FALSE(victim_lines["DONE"].empty());

    const auto docs = unit_documents(first->db, run->code());
    for (const auto& [index, doc] : docs) EXPECT_EQ(doc["state"], "completed") << index;
    // The victim's claim and the survivor's make 2 attempts. The owner is install-D/w because the
    // child always claims as worker "w".
    EXPECT_EQ(docs.at(orphan)["attempts"], 2);
    EXPECT_EQ(docs.at(orphan)["owner"], "install-D/w");
    EXPECT_EQ(run->progress().completed, kUnits);
}

}  // namespace
