// What only the embedded store has: its file (mode, foreign or damaged content, a second process),
// its query plans, and the first start with the shipped reference data.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "store/embedded/embedded_store.h"
#include "store_test_util.h"
#include "support/test_env.h"

namespace {

using qx::BusinessRecord;
using qx::EmbeddedSettings;
using qx::EmbeddedStore;
using qx::test::ConsoleCapture;

const std::string ALI = "64b000000000000000000001";

BusinessRecord listing(const std::string& telefon) {
    BusinessRecord r;
    r.isim = "Büfe";
    r.telefon = telefon;
    return r;
}

std::string file_bytes(const std::filesystem::path& path) { return qx::test::read_file(path); }

// The plan's detail lines of a statement, as SQLite's EXPLAIN QUERY PLAN gives them.
std::vector<std::string> plan_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    const std::string explain = "EXPLAIN QUERY PLAN " + sql;
    EXPECT_EQ(sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> lines;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    }
    sqlite3_finalize(stmt);
    return lines;
}

class EmbeddedFile : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir / "quarrix.db"; }
    EmbeddedSettings settings() const { return {path().string(), {}, 10000}; }

    qx::test::TempDir dir;
    ConsoleCapture console;
};

TEST_F(EmbeddedFile, IsMadeReadableByItsOwnerOnly) {
    const mode_t old = ::umask(022);
    EmbeddedStore store(settings());
    ASSERT_TRUE(store.connect_quarrix());
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_NE(console.text().find("[OK] Quarrix 'companies' collection olusturuldu (unique: telefon+user_id)\n"
                                  "[OK] Quarrix veritabanina baglandi\n"),
              std::string::npos)
        << console.text();
}

TEST_F(EmbeddedFile, AForeignOrDamagedFileGivesAClearErrorAndIsLeftAsItWas) {
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"text", std::string(2000, 'x') + "\n"},
        {"random bytes", noise},
        {"damaged database", std::string("SQLite format 3", 16) + noise},
    };
    for (const auto& c : cases) {
        qx::test::write_file(path(), c.content);
        EmbeddedStore store(settings());
        EXPECT_FALSE(store.connect_regiona()) << c.what;
        EXPECT_FALSE(store.connect_quarrix()) << c.what;
        EXPECT_NE(store.last_error().find(path().string() + ": not a usable database file"), std::string::npos)
            << c.what << ": " << store.last_error();
        BusinessRecord record = listing("0532");
        EXPECT_EQ(store.save_company(record, ALI).message, "Veritabani baglantisi yok") << c.what;
        EXPECT_FALSE(store.check_phone_exists("0532", ALI));
        EXPECT_EQ(store.get_company_count(), 0);
        EXPECT_TRUE(store.get_provinces().empty());
        EXPECT_EQ(file_bytes(path()), c.content) << c.what << ": the file was changed";
    }
}

TEST_F(EmbeddedFile, PhoneCheckAndHistoryPageAreIndexLookupsBeforeAndAfterStatistics) {
    {
        EmbeddedStore store(settings());
        ASSERT_TRUE(store.connect_quarrix());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    // 3,000 documents, 90 % of one operator: the shape that made an OR check walk the operator's rows.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO companies(id, telefon, telefon_2, user_id, created_at, doc) "
                                 "VALUES(?1, ?2, ?3, ?4, ?5, x'05000000' || x'00')",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    for (int i = 0; i < 3000; ++i) {
        const std::string id = std::to_string(i), phone = "90532" + std::to_string(1000000 + i);
        const std::string user = i % 10 == 0 ? "other" : ALI;
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, phone.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, 1700000000000 + i);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    const std::string statements[] = {EmbeddedStore::phone_check_sql(true), EmbeddedStore::phone_check_sql(false),
                                       EmbeddedStore::history_page_sql()};
    for (const char* stage : {"without statistics", "after ANALYZE"}) {
        for (const auto& sql : statements) {
            const auto plan = plan_of(db, sql);
            ASSERT_FALSE(plan.empty()) << sql;
            int searches = 0;
            for (const auto& line : plan) {
                // A table scan fails; the constant row of a SELECT without FROM is no table.
                EXPECT_TRUE(line.rfind("SCAN", 0) == std::string::npos || line == "SCAN CONSTANT ROW")
                    << stage << ": " << sql << "\n  " << line;
                EXPECT_EQ(line.find("TEMP B-TREE"), std::string::npos) << stage << ": " << sql << "\n  " << line;
                if (line.find("SEARCH companies USING") != std::string::npos) ++searches;
            }
            EXPECT_EQ(searches, sql == EmbeddedStore::history_page_sql() ? 1 : 2) << stage << ": " << sql;
        }
        ASSERT_EQ(sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The phone columns each have their own index, and the history its newest-first one.
    std::string with_user;
    for (const auto& line : plan_of(db, EmbeddedStore::phone_check_sql(true))) with_user += line + "\n";
    EXPECT_NE(with_user.find("unique_phone_per_user (telefon=? AND user_id=?)"), std::string::npos) << with_user;
    EXPECT_NE(with_user.find("phone2_per_user (telefon_2=? AND user_id=?)"), std::string::npos) << with_user;
    EXPECT_NE(plan_of(db, EmbeddedStore::history_page_sql())[0].find("user_newest_first (user_id=?)"),
              std::string::npos);
    sqlite3_close(db);
}

TEST_F(EmbeddedFile, FirstStartLoadsTheShippedReferenceDataOnce) {
    EmbeddedSettings s = settings();
    s.reference_file = qx::test::bin_dir() / "data" / "turkey_regions.json";
    {
        EmbeddedStore store(s);
        ASSERT_TRUE(store.connect_regiona());
        EXPECT_NE(console.text().find("[OK] Reference data loaded: 81 provinces, 973 districts"), std::string::npos)
            << console.text();
        const auto provinces = store.get_provinces();
        ASSERT_EQ(provinces.size(), 81u);
        EXPECT_EQ(provinces.front().name, "Adana");
        EXPECT_EQ(provinces.back().name, "Şırnak");  // non-ASCII initials sort last
        const auto districts = store.districts_of_provinces(provinces);
        ASSERT_TRUE(districts);
        std::size_t total = 0;
        for (const auto& list : *districts) total += list.size();
        EXPECT_EQ(total, 973u);
    }
    console.clear();
    EmbeddedStore again(s);
    ASSERT_TRUE(again.connect_regiona());
    EXPECT_EQ(console.text(), "[OK] Regiona veritabanina baglandi\n");
}

// A listing whose save answered is in the file even when the process dies right after.
TEST_F(EmbeddedFile, ASavedListingSurvivesSigkill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        EmbeddedStore store(settings());
        BusinessRecord record = listing("+90 532 111 22 33");
        const bool saved = store.save_company(record, ALI).success();
        const char answer = saved ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(answer, 'y');

    EmbeddedStore store(settings());
    EXPECT_TRUE(store.check_phone_exists("905321112233", ALI));
    EXPECT_EQ(store.get_company_count(), 1);
}

// quarrix-admin writes the gateway while another process holds the file's write lock for a while.
TEST_F(EmbeddedFile, AdminWritesTheGatewayWhileAnotherConnectionHoldsTheFile) {
    EmbeddedStore running(settings());
    ASSERT_TRUE(running.connect_quarrix());
    BusinessRecord record = listing("0532");
    ASSERT_TRUE(running.save_company(record, ALI).success());

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; DELETE FROM whatsapp_sent;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    QProcess admin;
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* key : {"MONGODB_URI", "MONGODB_HOST", "MONGODB_PORT", "MONGODB_USERNAME", "MONGODB_PASSWORD",
                            "QX_APP_DIR"}) {
        env.remove(key);
    }
    env.insert("QUARRIX_DB_PATH", QString::fromStdString(path().string()));
    env.insert("WHATSAPP_API_KEY", "key-from-env");
    admin.setProcessEnvironment(env);
    admin.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    admin.setProcessChannelMode(QProcess::MergedChannels);
    admin.start(QString::fromStdString((qx::test::bin_dir() / "quarrix-admin").string()),
                {"set-gateway", "--server", "https://gw.example", "--instance", "team"});
    ASSERT_TRUE(admin.waitForStarted());
    EXPECT_FALSE(admin.waitForFinished(1500));  // waits for the lock rather than failing
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(admin.waitForFinished(30000));
    const std::string output = admin.readAll().toStdString();
    EXPECT_EQ(admin.exitCode(), 0) << output;
    EXPECT_NE(output.find("[OK] Gateway configuration saved: team at https://gw.example (active)"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("key-from-env"), std::string::npos);

    const auto found = running.find_active_gateway();
    ASSERT_TRUE(found && found->has_value()) << found.error();
    EXPECT_EQ((**found)["apicode"], "key-from-env");
    EXPECT_TRUE(running.check_phone_exists("0532", ALI));
}

}  // namespace
