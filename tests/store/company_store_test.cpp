// The company record store (check, save, count) against the FerretDB fixture.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "store/mongodb/mongodb_manager.h"
#include "store_test_util.h"

namespace {

using nlohmann::ordered_json;
using qx::BusinessRecord;
using qx::MongoDBManager;
using qx::test::ConsoleCapture;

// Every record carries the same fixed fields and differs only in its phones, so duplicate and
// check tests hinge on the phone alone.
BusinessRecord listing(const std::string& telefon, const std::string& telefon_2 = "") {
    BusinessRecord r;
    r.il = "İstanbul";
    r.ilce = "Kadıköy";
    r.isim = "Çiçek Büfe";
    r.faaliyet_alani = "Büfe";
    r.telefon = telefon;
    r.telefon_2 = telefon_2;
    r.web_sitesi = "https://cicek.example";
    r.email = "info@cicek.example";
    r.adres = "Moda Cd. 1";
    r.maps_url = "https://maps.example/place/1";
    return r;
}

// Each test gets a fresh manager built from the base fixture's `settings`, so it is made after the
// base `SetUp`.
class CompanyStore : public qx::test::StoreDatabaseTest {
protected:
    std::string prefix() const override { return "companies"; }
    void SetUp() override {
        StoreDatabaseTest::SetUp();
        manager = std::make_unique<MongoDBManager>(settings);
    }
    void TearDown() override {
        // The manager is released before the base teardown runs.
        manager.reset();
        StoreDatabaseTest::TearDown();
    }
    // Reads the `companies` collection directly, not through the manager, so the stored form
    // itself is checked; on a failed read it records a failure and returns an empty list.
    std::vector<ordered_json> documents(const ordered_json& filter = ordered_json::object()) {
        const auto db = manager->quarrix_database();
        EXPECT_TRUE(db);
        auto found = db->collection("companies").find(filter, ordered_json::object());
        EXPECT_TRUE(found);
        return found ? *found : std::vector<ordered_json>{};
    }

    std::unique_ptr<MongoDBManager> manager;
    // Captures console output, so tests can assert on logged `[OK]` and `[ERROR]` lines.
    ConsoleCapture console;
};

TEST_F(CompanyStore, StoresTheDocumentInFieldOrderAndWritesBackIntoTheRecord) {
    // Reduced to digits, "+90 (532) 123-45 67" becomes "905321234567".
    BusinessRecord record = listing("+90 (532) 123-45 67");
    // The stored time must fall between the readings taken before and after the save.
    const auto before = qx::local_wall_clock_ms();
    const auto saved_ok = manager->save_company(record, "64b000000000000000000001", "3f0c-terminal");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    const auto after = qx::local_wall_clock_ms();
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(message, "Basarili");

    // Written back into the caller's record.
    EXPECT_EQ(record.telefon, "905321234567");
    EXPECT_EQ(record.telefon_2, "");
    // 24 characters is the hex text of an ObjectId.
    ASSERT_EQ(record.id.size(), 24u);
    ASSERT_TRUE(record.created_at);
    EXPECT_EQ(record.created_at, record.updated_at);
    EXPECT_GE(*record.created_at, before);
    EXPECT_LE(*record.created_at, after);
    EXPECT_EQ(record.user_id, "64b000000000000000000001");
    EXPECT_EQ(record.terminal_id, "3f0c-terminal");

    const auto docs = documents();
    ASSERT_EQ(docs.size(), 1u);
    const auto& doc = docs[0];
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // The document keeps a fixed field order, with `_id` first and the operator and terminal
    // fields last.
    EXPECT_EQ(keys, (std::vector<std::string>{"_id", "il", "ilce", "isim", "faaliyet_alani", "telefon", "telefon_2",
                                              "web_sitesi", "email", "adres", "puan", "yorum_sayisi", "maps_url",
                                              "created_at", "updated_at", "user_id", "terminal_id"}));
    EXPECT_EQ(qx::mongo::object_id_text(doc["_id"]), record.id);
    EXPECT_EQ(doc["telefon"], "905321234567");
    EXPECT_EQ(doc["isim"], "Çiçek Büfe");
    // Empty fields stay as empty text.
    EXPECT_EQ(doc["telefon_2"], "");
    EXPECT_EQ(doc["puan"], "");
    EXPECT_EQ(doc["yorum_sayisi"], "");
    // Dates are BSON dates holding the local clock reading, to the millisecond.
    EXPECT_EQ(qx::mongo::date_ms(doc["created_at"]), record.created_at);
    EXPECT_EQ(qx::mongo::date_ms(doc["updated_at"]), record.created_at);
}

TEST_F(CompanyStore, WithoutOperatorAndInstallationTheFieldsAreLeftOut) {
    BusinessRecord record = listing("05321112233");
    ASSERT_TRUE(manager->save_company(record).success());
    EXPECT_FALSE(record.user_id);
    EXPECT_FALSE(record.terminal_id);
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_FALSE(docs[0].contains("user_id"));
    EXPECT_FALSE(docs[0].contains("terminal_id"));
    // 15 is the 17 keys of the full document minus `user_id` and `terminal_id`.
    EXPECT_EQ(docs[0].size(), 15u);
}

TEST_F(CompanyStore, SecondPhoneIsReducedToDigitsWhenPresent) {
    // "0 (216) 555-12.34" reduces to "02165551234"; the leading 0 is kept.
    BusinessRecord record = listing("+905321234567", "0 (216) 555-12.34");
    ASSERT_TRUE(manager->save_company(record, "op").success());
    EXPECT_EQ(record.telefon, "905321234567");
    EXPECT_EQ(record.telefon_2, "02165551234");
    EXPECT_EQ(documents()[0]["telefon_2"], "02165551234");
}

TEST_F(CompanyStore, CheckFindsTheNumberForThisOperatorOnly) {
    BusinessRecord record = listing("+90 532 123 45 67");
    ASSERT_TRUE(manager->save_company(record, "op-a", "t1").success());

    struct Case {
        std::string phone, user;
        bool exists;
    };
    // One saved number, asked for with different separators and operators; an empty operator
    // searches across all of them.
    const Case cases[] = {
        {"90-532-123-45-67", "op-a", true},   // same digits, other separators
        {"+905321234567", "op-a", true},
        {"905321234567", "op-b", false},      // another operator
        {"905321234567", "", true},           // no operator: across all operators
        {"905321234568", "op-a", false},
        {"905321234568", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager->check_phone_exists(c.phone, c.user, "some-other-terminal"), c.exists)
            << c.phone << " / " << c.user;
    }
    // The other operator may store it.
    BusinessRecord same = listing("905321234567");
    const auto saved_ok = manager->save_company(same, "op-b", "t2");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    EXPECT_TRUE(ok) << message;
    EXPECT_EQ(manager->get_company_count(), 2);
    // A refusal for another operator, or an allowed save, must not log an error.
    EXPECT_EQ(console.text().find("[ERROR]"), std::string::npos) << console.text();
}

TEST_F(CompanyStore, ANumberHeldInTheSecondPhoneCountsAsStored) {
    // Only the second phone matches the numbers asked for below, so a hit shows that the check
    // also searches `telefon_2`.
    BusinessRecord record = listing("02120000001", "0532 999 88 77");
    ASSERT_TRUE(manager->save_company(record, "op-a").success());
    EXPECT_TRUE(manager->check_phone_exists("0532-999 88 77", "op-a"));
    EXPECT_TRUE(manager->check_phone_exists("05329998877", "op-a"));
    EXPECT_FALSE(manager->check_phone_exists("05329998877", "op-b"));
    EXPECT_TRUE(manager->check_phone_exists("05329998877", ""));
}

TEST_F(CompanyStore, DuplicateIsRefusedByTheUniqueIndexAndNothingIsInserted) {
    BusinessRecord first = listing("0532 123 45 67");
    ASSERT_TRUE(manager->save_company(first, "op-a").success());
    // "+0532-123-45-67" and "0532 123 45 67" both reduce to "05321234567", so the same operator
    // collides.
    BusinessRecord second = listing("+0532-123-45-67");
    second.isim = "Başka";
    const auto saved_ok = manager->save_company(second, "op-a", "t9");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Telefon bu kullanici icin zaten kayitli: 05321234567");
    // A refused save leaves the record without an id, and the first document is unchanged.
    EXPECT_TRUE(second.id.empty());
    EXPECT_EQ(manager->get_company_count(), 1);
    EXPECT_EQ(documents()[0]["isim"], "Çiçek Büfe");
    EXPECT_EQ(console.text().find("[ERROR]"), std::string::npos) << console.text();
    // (Documents without user_id share the missing value in a MongoDB index and collide too;
    // FerretDB's SQLite indexes let missing values repeat, so that case is not checked here.)
}

TEST_F(CompanyStore, CountCoversEveryOperator) {
    EXPECT_EQ(manager->get_company_count(), 0);
    // "1001" is saved for both "a" and "b", and once with no operator; the count of 4 shows that
    // every operator is counted.
    for (const auto& [phone, user] : {std::pair{"1001", "a"}, {"1002", "a"}, {"1001", "b"}, {"1003", ""}}) {
        BusinessRecord r = listing(phone);
        ASSERT_TRUE(manager->save_company(r, user).success());
    }
    EXPECT_EQ(manager->get_company_count(), 4);
}

// The connection opens lazily on the first call and logs its success line once.
TEST_F(CompanyStore, OpensTheConnectionOnFirstUse) {
    EXPECT_FALSE(manager->is_quarrix_connected());
    EXPECT_FALSE(manager->check_phone_exists("123", "op"));
    EXPECT_TRUE(manager->is_quarrix_connected());
    EXPECT_EQ(console.count("[OK] Quarrix veritabanina baglandi\n"), 1u);
}

TEST(CompanyStoreWithoutConnection, AnswersFailureValues) {
    // With the password cleared, every call fails to connect and logs the missing-password error,
    // which gives 3 lines for three calls.
    auto settings = qx::test::test_settings("nodb");
    settings.password.clear();
    MongoDBManager manager(settings);
    ConsoleCapture console;
    BusinessRecord record = listing("+90 532");
    EXPECT_FALSE(manager.check_phone_exists("0532", "op"));
    const auto saved_ok = manager.save_company(record, "op", "t");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Veritabani baglantisi yok");
    EXPECT_EQ(record.telefon, "+90 532");  // untouched: nothing was attempted
    EXPECT_FALSE(record.created_at);
    EXPECT_EQ(manager.get_company_count(), 0);
    EXPECT_EQ(console.count("[ERROR] MONGODB_PASSWORD not found in secure config!\n"), 3u);
}

TEST_F(CompanyStore, TwoThreadsCheckingAndSavingTheSameNumbers) {
    // Both threads find the connection closed and race to open it, then store the same 40 numbers
    // for one operator with the run controller's check-then-save.
    constexpr int kNumbers = 40;
    std::atomic<int> saved{0}, skipped_by_check{0}, refused_by_index{0}, other{0};
    auto worker = [&](int offset) {
        for (int i = 0; i < kNumbers; ++i) {
            // Maps i to "05321000000" through "05321000039"; both threads start at offset 0, so
            // they walk the same numbers in the same order.
            const std::string phone = "0532" + std::to_string(1000000 + (i + offset) % kNumbers);
            if (manager->check_phone_exists(phone, "op")) {
                ++skipped_by_check;
                continue;
            }
            BusinessRecord r = listing(phone);
            const auto saved_ok = manager->save_company(r, "op", "t");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
            if (ok) ++saved;
            else if (message.find("zaten kayitli") != std::string::npos) ++refused_by_index;
            else ++other;
        }
    };
    std::thread a(worker, 0), b(worker, 0);
    a.join();
    b.join();
    // Each number ends up stored once; every other attempt is either skipped by the check or
    // refused by the index.
    EXPECT_EQ(saved, kNumbers);
    EXPECT_EQ(saved + skipped_by_check + refused_by_index, 2 * kNumbers);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(manager->get_company_count(), kNumbers);
    // Despite the race to open it, only one connection is logged.
    EXPECT_EQ(console.count("[OK] Quarrix veritabanina baglandi\n"), 1u) << console.text();
    std::set<std::string> phones;
    for (const auto& d : documents()) phones.insert(d["telefon"].get<std::string>());
    EXPECT_EQ(phones.size(), static_cast<std::size_t>(kNumbers));
}

}  // namespace
