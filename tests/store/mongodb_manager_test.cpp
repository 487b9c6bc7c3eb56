// MongoDBManager connections and reference data against the FerretDB fixture.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/http_session.h"
#include "store/mongodb/mongodb_manager.h"
#include "config/secure_config.h"
#include "store_test_util.h"

namespace {

using nlohmann::ordered_json;
using qx::ConnectionSettings;
using qx::MongoDBManager;
using qx::test::ConsoleCapture;

TEST(ConnectionString, FormEncodesUserAndPassword) {
    struct Case {
        std::string raw, encoded;
    };
    const Case cases[] = {
        {"te:st/pw x", "te%3Ast%2Fpw+x"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"p@ss%word+1", "p%40ss%25word%2B1"},
        {"şifre", "%C5%9Fifre"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qx::form_encode(c.raw), c.encoded) << c.raw;

    ConnectionSettings s;
    s.host = "db.example";
    s.port = "27018";
    s.username = "ad min";
    s.password = "a:b/c d";
    EXPECT_EQ(qx::connection_string(s, "placedex"),
              "mongodb://ad+min:a%3Ab%2Fc+d@db.example:27018/placedex?authSource=admin");
}

TEST(LocalWallClock, StoresTheLocalReadingAsIfItWereUtc) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Asia/Istanbul", 1);  // UTC+3 all year
    ::tzset();
    // 2025-01-08T07:15:30.123Z is 10:15:30.123 in Istanbul.
    const auto utc = std::chrono::system_clock::time_point(std::chrono::milliseconds(1736320530123LL));
    EXPECT_EQ(qx::local_wall_clock_ms(utc), 1736320530123LL + 3 * 3600 * 1000);
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

class Connections : public qx::test::StoreDatabaseTest {
protected:
    std::string prefix() const override { return "conn"; }
};

TEST_F(Connections, EmptyPasswordRefusesAtOnceAndListsAreEmpty) {
    settings.password.clear();
    MongoDBManager manager(settings);
    ConsoleCapture console;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.connect_regiona());
    EXPECT_FALSE(manager.connect_quarrix());
    EXPECT_TRUE(manager.get_provinces().empty());
    EXPECT_TRUE(manager.get_districts(1).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(console.count("[ERROR] MONGODB_PASSWORD not found in secure config!\n"), 4u);
    EXPECT_FALSE(manager.is_regiona_connected());
    EXPECT_FALSE(manager.is_quarrix_connected());
}

TEST_F(Connections, ConnectsWithAPasswordThatNeedsEncoding) {
    // The fixture's password holds ":", "/" and a space.
    ASSERT_NE(settings.password.find(' '), std::string::npos);
    MongoDBManager manager(settings);
    ConsoleCapture console;
    EXPECT_TRUE(manager.connect_regiona());
    EXPECT_TRUE(manager.connect_quarrix());
    EXPECT_EQ(console.count("[OK] Regiona veritabanina baglandi\n"), 1u);
    EXPECT_EQ(console.count("[OK] Quarrix veritabanina baglandi\n"), 1u);
    EXPECT_TRUE(manager.is_regiona_connected());
    EXPECT_TRUE(manager.is_quarrix_connected());

    manager.close();
    EXPECT_NE(console.text().find("[OK] Regiona baglantisi kapatildi\n[OK] Quarrix baglantisi kapatildi\n"),
              std::string::npos);
    EXPECT_FALSE(manager.is_quarrix_connected());
}

TEST_F(Connections, CloseWithoutConnectionsPrintsNothing) {
    MongoDBManager manager(settings);
    ConsoleCapture console;
    manager.close();
    EXPECT_EQ(console.text(), "");
}

TEST_F(Connections, RefusedLoginIsReportedWithoutThePassword) {
    const std::string wrong = settings.password + " x:y/z";
    settings.password = wrong;
    MongoDBManager manager(settings);
    ConsoleCapture console;
    EXPECT_FALSE(manager.connect_regiona());
    EXPECT_FALSE(manager.connect_quarrix());
    EXPECT_TRUE(manager.get_provinces().empty());
    const std::string out = console.text();
    EXPECT_NE(out.find("[ERROR] Regiona hata: "), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR] Quarrix hata: "), std::string::npos) << out;
    EXPECT_EQ(out.find(wrong), std::string::npos);
    EXPECT_EQ(out.find(qx::form_encode(wrong)), std::string::npos);
    EXPECT_EQ(out.find(qx::url_encode(wrong)), std::string::npos);
    EXPECT_FALSE(manager.is_regiona_connected());
}

TEST_F(Connections, MalformedAddressIsReportedAsAnOtherFailure) {
    settings.port = "not-a-port";
    MongoDBManager manager(settings);
    ConsoleCapture console;
    EXPECT_FALSE(manager.connect_regiona());
    EXPECT_NE(console.text().find("[ERROR] Regiona hata: "), std::string::npos) << console.text();
    EXPECT_EQ(console.text().find(settings.password), std::string::npos);
}

TEST_F(Connections, CompaniesAndItsUniqueIndexAreCreatedOnce) {
    {
        MongoDBManager manager(settings);
        ConsoleCapture console;
        ASSERT_TRUE(manager.connect_quarrix());
        EXPECT_EQ(console.text(),
                  "[OK] Quarrix 'companies' collection olusturuldu (unique: telefon+user_id)\n"
                  "[OK] Quarrix veritabanina baglandi\n");
        console.clear();
        ASSERT_TRUE(manager.connect_quarrix());
        EXPECT_EQ(console.text(), "[OK] Quarrix veritabanina baglandi\n");
    }
    MongoDBManager again(settings);
    ConsoleCapture console;
    ASSERT_TRUE(again.connect_quarrix());
    EXPECT_EQ(console.text(), "[OK] Quarrix veritabanina baglandi\n");

    const auto db = again.current_quarrix_database();
    ASSERT_TRUE(db);
    ordered_json reply;
    bson_error_t error;
    ASSERT_TRUE(db->client().command(db->name, {{"listIndexes", "companies"}}, &reply, &error)) << error.message;
    const auto& indexes = reply["cursor"]["firstBatch"];
    const ordered_json* unique = nullptr;
    for (const auto& index : indexes) {
        if (index.value("name", "") == "unique_phone_per_user") unique = &index;
    }
    ASSERT_NE(unique, nullptr) << reply.dump();
    EXPECT_EQ((*unique)["key"], (ordered_json{{"telefon", 1}, {"user_id", 1}}));
    EXPECT_EQ(unique->value("unique", false), true);
}

TEST_F(Connections, AnExistingCompaniesCollectionIsLeftUnchanged) {
    MongoDBManager manager(settings);
    ConsoleCapture console;
    {
        // Make `companies` by another way first: an insert creates it without the index.
        ASSERT_TRUE(manager.connect_regiona());
        auto other = qx::DatabaseHandle{manager.regiona_database()->pool, settings.quarrix_db};
        ASSERT_TRUE(other.collection("companies").insert_one({{"telefon", "1"}}));
    }
    console.clear();
    ASSERT_TRUE(manager.connect_quarrix());
    EXPECT_EQ(console.text(), "[OK] Quarrix veritabanina baglandi\n");
    const auto db = manager.current_quarrix_database();
    ordered_json reply;
    bson_error_t error;
    ASSERT_TRUE(db->client().command(db->name, {{"listIndexes", "companies"}}, &reply, &error));
    for (const auto& index : reply["cursor"]["firstBatch"]) EXPECT_NE(index.value("name", ""), "unique_phone_per_user");
}

TEST_F(Connections, ListsCollectionsOfTheApplicationDatabase) {
    MongoDBManager manager(settings);
    ConsoleCapture console;
    const auto names = manager.quarrix_collection_names();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"companies"});
}

TEST_F(Connections, ReadsItsSettingsThroughTheConfiguration) {
    for (const auto& [key, value] : {std::pair{"MONGODB_HOST", settings.host}, {"MONGODB_PORT", settings.port},
                                     {"MONGODB_USERNAME", settings.username}, {"MONGODB_PASSWORD", settings.password},
                                     {"MONGODB_REGIONA_DB", settings.regiona_db},
                                     {"MONGODB_QUARRIX_DB", settings.quarrix_db}}) {
        ::setenv(key, value.c_str(), 1);
    }
    qx::SecureConfig::set_encrypted_data(std::nullopt);  // drop a cache an earlier test filled
    MongoDBManager manager;
    ConsoleCapture console;
    EXPECT_EQ(manager.settings().quarrix_db, settings.quarrix_db);
    ASSERT_TRUE(manager.connect_quarrix());
    EXPECT_EQ(manager.current_quarrix_database()->name, settings.quarrix_db);
}

// --- reference data -----------------------------------------------------------------------------

class ReferenceData : public qx::test::StoreDatabaseTest {
protected:
    std::string prefix() const override { return "ref"; }
    void SetUp() override {
        StoreDatabaseTest::SetUp();
        MongoDBManager loader(settings);
        ConsoleCapture quiet;
        const auto db = loader.regiona_database();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->collection("provinces").insert_many({
            {{"name", "Zonguldak"}, {"sql_id", 67}, {"plaka", "67"}, {"nufus", 588510}},
            {{"name", "Çanakkale"}, {"sql_id", 17}, {"plaka", "17"}},
            {{"name", "Ankara"}, {"sql_id", 6}, {"plaka", "06"}},
            {{"name", "ankara"}, {"plaka", "99"}},
        }));
        ASSERT_TRUE(db->collection("districts").insert_many({
            {{"province_id", 6}, {"name", "Yenimahalle"}, {"sql_id", 602}, {"extra", true}},
            {{"province_id", 6}, {"name", "Çankaya"}, {"sql_id", 601}},
            {{"province_id", 6}, {"name", "Altındağ"}, {"sql_id", 603}},
            {{"province_id", 67}, {"name", "Merkez"}, {"sql_id", 6701}},
            {{"province_id", "6"}, {"name", "Text key"}, {"sql_id", 9}},
        }));
    }
};

TEST_F(ReferenceData, ProvincesComeSortedByBytesWithOnlyTheirThreeFields) {
    MongoDBManager manager(settings);
    ConsoleCapture console;
    const auto provinces = manager.get_provinces();
    ASSERT_EQ(provinces.size(), 4u);
    std::vector<std::string> names;
    for (const auto& p : provinces) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Ankara", "Zonguldak", "ankara", "Çanakkale"}));
    EXPECT_EQ(provinces[0].sql_id, 6);
    EXPECT_EQ(provinces[0].plaka, "06");
    EXPECT_EQ(provinces[0].key(), 6);
    // No sql_id: the plate code is the key.
    EXPECT_TRUE(provinces[2].sql_id.is_null());
    EXPECT_EQ(provinces[2].key(), "99");
    EXPECT_EQ(console.text(), "[OK] Regiona veritabanina baglandi\n");
}

TEST_F(ReferenceData, DistrictsOfOneProvinceSortedByName) {
    MongoDBManager manager(settings);
    ConsoleCapture console;
    const auto districts = manager.get_districts(6);
    ASSERT_EQ(districts.size(), 3u);
    EXPECT_EQ(districts[0].name, "Altındağ");
    EXPECT_EQ(districts[1].name, "Yenimahalle");
    EXPECT_EQ(districts[2].name, "Çankaya");
    EXPECT_EQ(districts[1].sql_id, 602);
    // The key is compared with its type: the text "6" is another province.
    const auto by_text = manager.get_districts("6");
    ASSERT_EQ(by_text.size(), 1u);
    EXPECT_EQ(by_text[0].name, "Text key");
}

TEST_F(ReferenceData, UnknownProvinceGivesAnEmptyListWithoutAnError) {
    MongoDBManager manager(settings);
    ConsoleCapture console;
    EXPECT_TRUE(manager.get_districts(12345).empty());
    // An operator document as key is matched as a value, not run as a query.
    EXPECT_TRUE(manager.get_districts(ordered_json{{"$ne", nullptr}}).empty());
    EXPECT_EQ(console.text().find("[ERROR]"), std::string::npos) << console.text();
}

}  // namespace
