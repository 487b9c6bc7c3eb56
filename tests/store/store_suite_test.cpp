// One suite of store behaviour, run against both backends: the embedded file (a temporary one)
// and MongoDB (the FerretDB fixture). What one backend does, the other must do the same way.
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history/history_store.h"
#include "support/held.h"
#include "notify/gateway_config.h"
#include "store/bson/bson_json.h"
#include "store/embedded/embedded_store.h"
#include "store/mongodb/mongo.h"
#include "store/mongodb/mongodb_manager.h"
#include "store_test_util.h"

namespace {

using nlohmann::ordered_json;
using qx::BusinessRecord;
using qx::Store;
using qx::test::ConsoleCapture;
using qx::test::held;

const std::string ALI = "64b000000000000000000001";
const std::string AYSE = "64b000000000000000000002";

BusinessRecord listing(const std::string& telefon, const std::string& telefon_2 = "", const std::string& isim = "Büfe") {
    BusinessRecord r;
    r.il = "İstanbul";
    r.ilce = "Kadıköy";
    r.isim = isim;
    r.telefon = telefon;
    r.telefon_2 = telefon_2;
    return r;
}

class StoreSuite : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ConsoleCapture quiet;
        if (GetParam() == "embedded") {
            dir = std::make_unique<qx::test::TempDir>();
            store = std::make_unique<qx::EmbeddedStore>(qx::EmbeddedSettings{(*dir / "quarrix.db").string(), {}});
        } else {
            settings = qx::test::test_settings("suite");
            store = std::make_unique<qx::MongoDBManager>(settings);
        }
        ASSERT_TRUE(store->connect_regiona());
        ASSERT_TRUE(store->connect_quarrix());
    }
    void TearDown() override {
        ConsoleCapture quiet;
        if (auto* mongodb = dynamic_cast<qx::MongoDBManager*>(store.get())) {
            for (auto db : {mongodb->regiona_database(), mongodb->quarrix_database()}) {
                bson_error_t error;
                if (db) db->client().command(db->name, {{"dropDatabase", 1}}, nullptr, &error);
            }
        }
        store.reset();
    }

    // The operator's documents as the history reads them, in the order the backend hands them out.
    std::vector<ordered_json> documents_of(const std::string& user_id, const std::string& collection = "companies") {
        std::vector<ordered_json> out;
        EXPECT_TRUE(held(store->read_operator_documents(collection, user_id, true, [&](nlohmann::ordered_json&& d) {
            out.push_back(std::move(d));
            return true;
        })));
        return out;
    }

    std::unique_ptr<qx::test::TempDir> dir;
    qx::ConnectionSettings settings;
    std::unique_ptr<Store> store;
};

TEST_P(StoreSuite, SaveWritesTheDigitsOnlyPhonesAndTheDocumentInFieldOrder) {
    BusinessRecord record = listing("+90 (532) 123-45 67", "");
    const auto saved_ok = store->save_company(record, ALI, "terminal-1");
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(message, "Basarili");
    EXPECT_EQ(record.telefon, "905321234567");
    EXPECT_EQ(record.id.size(), 24u);

    const auto docs = documents_of(ALI);
    ASSERT_EQ(docs.size(), 1u);
    const ordered_json& doc = docs[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    const std::vector<std::string> expected{"_id", "il", "ilce", "isim", "faaliyet_alani", "telefon", "telefon_2",
                                            "web_sitesi", "email", "adres", "puan", "yorum_sayisi", "maps_url",
                                            "created_at", "updated_at", "user_id", "terminal_id"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(qx::mongo::object_id_text(doc["_id"]), record.id);
    EXPECT_EQ(qx::mongo::date_ms(doc["created_at"]), record.created_at);
    EXPECT_EQ(doc["telefon_2"], "");  // an empty second phone stays empty
    EXPECT_EQ(doc["isim"], "Büfe");
}

// Where the e-mail came from is kept after the specified members, only for a listing with an
// address; a document without the member (stored before it was kept) reads as before.
TEST_P(StoreSuite, TheEmailsOriginIsKeptLastAndOnlyWithAnAddress) {
    struct Case {
        std::string telefon;
        std::string email;
        qx::EmailOrigin origin;
        std::optional<std::string> stored;  // email_kaynagi, or none
    };
    const std::vector<Case> cases{
        {"05321110001", "satis@firma.com.tr", qx::EmailOrigin::found_on_site, "sitede_bulundu"},
        {"05321110002", "info@firma.com.tr", qx::EmailOrigin::made_up, "uretildi"},
        {"05321110003", "", qx::EmailOrigin::none, std::nullopt},
        {"05321110004", "", qx::EmailOrigin::made_up, std::nullopt},  // no address, nothing to say of it
    };
    for (const auto& c : cases) {
        BusinessRecord record = listing(c.telefon);
        record.email = c.email;
        record.email_origin = c.origin;
        ASSERT_TRUE(store->save_company(record, ALI, "terminal-1").success());
    }
    // A document written before the member existed.
    BusinessRecord old = listing("05321110005");
    old.email = "eski@firma.com.tr";
    ASSERT_TRUE(store->save_company(old, ALI, "terminal-1").success());

    std::map<std::string, ordered_json> by_phone;
    for (auto& doc : documents_of(ALI)) by_phone[doc["telefon"].get<std::string>()] = doc;
    ASSERT_EQ(by_phone.size(), 5u);
    for (const auto& c : cases) {
        const ordered_json& doc = by_phone[c.telefon];
        if (c.stored) {
            ASSERT_TRUE(doc.contains("email_kaynagi")) << c.telefon;
            EXPECT_EQ(doc["email_kaynagi"], *c.stored) << c.telefon;
            EXPECT_EQ(std::prev(doc.end()).key(), "email_kaynagi") << "last member";
        } else {
            EXPECT_FALSE(doc.contains("email_kaynagi")) << c.telefon;
        }
    }
    EXPECT_FALSE(by_phone["05321110005"].contains("email_kaynagi"));
    EXPECT_EQ(by_phone["05321110005"]["email"], "eski@firma.com.tr");
}

// The listing's facts follow the e-mail's origin, each only when known, in their own types:
// coordinates as numbers, hours and social links as lists of text. A listing without them is
// stored without the members, as before.
TEST_P(StoreSuite, TheListingsFactsAreKeptInTheirTypesAfterTheSpecifiedMembers) {
    BusinessRecord whole = listing("05321110011");
    whole.email = "satis@firma.com.tr";
    whole.email_origin = qx::EmailOrigin::found_on_site;
    whole.facts.latitude = 41.0082376;
    whole.facts.longitude = -28.9783589;
    whole.facts.feature_id = "0x14cab9bd6e1f0b33:0x2f0c5a27d8a6f7c1";
    whole.facts.place_id = "ChIJM1r_Jvy5yhQRwfem2CdaDC8";
    whole.facts.opening_hours = {"Pazartesi: 09:00–18:00", "Cumartesi: 24 saat açık", "Pazar: Kapalı"};
    whole.facts.status = qx::STATUS_CLOSED_TEMPORARILY;
    whole.facts.social_links = {"https://www.instagram.com/firma", "https://www.facebook.com/firma"};
    ASSERT_TRUE(store->save_company(whole, ALI, "terminal-1").success());
    BusinessRecord some = listing("05321110012");
    some.facts.status = qx::STATUS_CLOSED_PERMANENTLY;
    ASSERT_TRUE(store->save_company(some, ALI, "terminal-1").success());
    BusinessRecord none = listing("05321110013");
    ASSERT_TRUE(store->save_company(none, ALI, "terminal-1").success());

    std::map<std::string, ordered_json> by_phone;
    for (auto& doc : documents_of(ALI)) by_phone[doc["telefon"].get<std::string>()] = doc;
    ASSERT_EQ(by_phone.size(), 3u);
    const ordered_json& doc = by_phone["05321110011"];
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    const std::vector<std::string> tail(keys.end() - 8, keys.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"email_kaynagi", "enlem", "boylam", "yer_kimligi", "yer_kodu",
                                              "calisma_saatleri", "durum", "sosyal_medya"}));
    EXPECT_TRUE(doc["enlem"].is_number_float());
    EXPECT_EQ(qx::facts_from_json(doc), whole.facts);
    EXPECT_EQ(std::prev(by_phone["05321110012"].end()).key(), "durum");
    EXPECT_EQ(qx::facts_from_json(by_phone["05321110012"]), some.facts);
    for (const char* key : {"enlem", "boylam", "yer_kimligi", "yer_kodu", "calisma_saatleri", "durum", "sosyal_medya"}) {
        EXPECT_FALSE(by_phone["05321110013"].contains(key)) << key;
    }
}

TEST_P(StoreSuite, PhoneCheckByOperatorAndColumn) {
    BusinessRecord first = listing("+90 532 123 45 67", "0212 555 11 22");
    ASSERT_TRUE(store->save_company(first, ALI).success());
    BusinessRecord other = listing("0216 999 88 77");
    ASSERT_TRUE(store->save_company(other, AYSE).success());

    struct Case {
        const char* phone;
        std::string user;
        bool stored;
    } cases[] = {
        {"+90-532-123-45-67", ALI, true},     // written with dashes
        {"905321234567", AYSE, false},        // another operator
        {"(0212) 555 11 22", ALI, true},      // found in telefon_2
        {"02169998877", "", true},            // no operator: every operator's documents
        {"02125551122", "", true},            // ... in either column
        {"02169998877", ALI, false},
        {"0000", ALI, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store->check_phone_exists(c.phone, c.user, "any-terminal"), c.stored)
            << c.phone << " for '" << c.user << "'";
    }
}

TEST_P(StoreSuite, UniqueIndexRefusesTheSamePhoneOfTheSameOperatorOnly) {
    BusinessRecord a = listing("+90 532 123 45 67");
    ASSERT_TRUE(store->save_company(a, ALI).success());

    BusinessRecord again = listing("90-532-123-45-67");
    const auto saved_ok = store->save_company(again, ALI);
    const bool ok = saved_ok.success();
    const std::string& message = saved_ok.message;
    EXPECT_FALSE(ok);
    EXPECT_EQ(saved_ok.kind, qx::SaveResult::Kind::Duplicate);
    EXPECT_EQ(message, "Telefon bu kullanici icin zaten kayitli: 905321234567");

    BusinessRecord for_ayse = listing("+90 532 123 45 67");
    EXPECT_TRUE(store->save_company(for_ayse, AYSE).success());
    EXPECT_EQ(store->get_company_count(), 2);  // every operator's documents

    // Documents without an operator collide with each other, as missing values do in MongoDB.
    // (FerretDB lets them repeat, unlike MongoDB, so this half holds for the embedded store only.)
    if (GetParam() != "embedded") return;
    BusinessRecord anonymous = listing("0312 000 00 00");
    ASSERT_TRUE(store->save_company(anonymous).success());
    BusinessRecord anonymous_again = listing("0312 000 00 00");
    const auto saved_ok2 = store->save_company(anonymous_again);
    const bool ok2 = saved_ok2.success();
    const std::string& message2 = saved_ok2.message;
    EXPECT_FALSE(ok2);
    EXPECT_EQ(saved_ok2.kind, qx::SaveResult::Kind::Duplicate);
    EXPECT_NE(message2.find("zaten kayitli"), std::string::npos) << message2;
    EXPECT_EQ(store->get_company_count(), 3);
}

TEST_P(StoreSuite, ProvincesInByteOrderAndDistrictsByKeyOfTheSameType) {
    ASSERT_TRUE(held(store->replace_reference("provinces",
                                         {{{"name", "Zonguldak"}, {"sql_id", 67}, {"plaka", "67"}},
                                          {{"name", "Çanakkale"}, {"sql_id", 17}, {"plaka", "17"}},
                                          {{"name", "Ankara"}, {"sql_id", 6}, {"plaka", "06"}},
                                          {{"name", "Plakali"}, {"plaka", "99"}}})));
    ASSERT_TRUE(held(store->replace_reference("districts",
                                         {{{"province_id", 6}, {"name", "Çankaya"}, {"sql_id", 601}},
                                          {{"province_id", 6}, {"name", "Altındağ"}, {"sql_id", 602}},
                                          {{"province_id", "6"}, {"name", "Text key"}, {"sql_id", 603}},
                                          {{"province_id", "99"}, {"name", "Merkez"}, {"sql_id", 9901}}})));
    EXPECT_EQ(store->count_reference("provinces"), 4);

    const auto provinces = store->get_provinces();
    std::vector<std::string> names;
    for (const auto& p : provinces) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Ankara", "Plakali", "Zonguldak", "Çanakkale"}));
    EXPECT_EQ(provinces[0].sql_id, 6);
    EXPECT_EQ(provinces[0].plaka, "06");
    EXPECT_TRUE(provinces[1].sql_id.is_null());
    EXPECT_EQ(provinces[1].key(), "99");

    const auto ankara = store->get_districts(6);
    ASSERT_EQ(ankara.size(), 2u);  // the text "6" is another key
    EXPECT_EQ(ankara[0].name, "Altındağ");
    EXPECT_EQ(ankara[1].sql_id, 601);
    EXPECT_TRUE(store->get_districts(12345).empty());

    const auto all = store->districts_of_provinces(provinces);
    ASSERT_TRUE(all);
    for (std::size_t i = 0; i < provinces.size(); ++i) {
        const auto one = store->get_districts(provinces[i].key());
        ASSERT_EQ((*all)[i].size(), one.size()) << provinces[i].name;
        for (std::size_t j = 0; j < one.size(); ++j) EXPECT_EQ((*all)[i][j].name, one[j].name);
    }
}

TEST_P(StoreSuite, HistoryReadsOneOperatorNewestFirstAndDeletesById) {
    for (const char* phone : {"1001", "1002", "1003"}) {
        BusinessRecord r = listing(phone);
        ASSERT_TRUE(store->save_company(r, ALI).success());
    }
    BusinessRecord ayse = listing("2001");
    ASSERT_TRUE(store->save_company(ayse, AYSE).success());

    ConsoleCapture console;
    qx::HistoryStore history(*store);
    auto load = history.load(ALI);
    ASSERT_EQ(load.status, qx::HistoryLoad::Status::Ok) << load.error;
    EXPECT_EQ(load.collection, "companies");
    ASSERT_EQ(load.documents.size(), 3u);
    EXPECT_NE(console.text().find("[DATA HISTORY] Found 3 records"), std::string::npos);

    // Empty operator: nothing at all, never other operators' documents.
    EXPECT_TRUE(history.load("").documents.empty());

    const auto export_rows = qx::read_operator_records(*store, ALI, nullptr);
    ASSERT_TRUE(export_rows);
    EXPECT_EQ(export_rows->size(), 3u);

    std::vector<const qx::HistoryDocument*> chosen{&load.documents[0], &load.documents[1]};
    auto deletion = history.delete_documents(chosen);
    ASSERT_TRUE(deletion) << deletion.error();
    EXPECT_EQ(deletion->deleted, 2);
    EXPECT_EQ(deletion->failed, 0);
    // Deleted already: counts as failed.
    deletion = history.delete_documents(chosen);
    ASSERT_TRUE(deletion) << deletion.error();
    EXPECT_EQ(deletion->deleted, 0);
    EXPECT_EQ(deletion->failed, 2);
    EXPECT_EQ(store->get_company_count(), 2);
    EXPECT_TRUE(store->check_phone_exists("2001", AYSE));
}

TEST_P(StoreSuite, HistoryPrefersBusinessDataWhenItExists) {
    BusinessRecord r = listing("1001");
    ASSERT_TRUE(store->save_company(r, ALI).success());
    ASSERT_TRUE(held(store->insert_document(
        "business_data",
        {{"isim", "Eski"}, {"user_id", ALI}, {"created_at", qx::mongo::date_value(1700000000000)}})));
    ASSERT_TRUE(held(store->insert_document(
        "business_data",
        {{"isim", "Yeni"}, {"user_id", ALI}, {"created_at", qx::mongo::date_value(1800000000000)}})));

    ConsoleCapture console;
    qx::HistoryStore history(*store);
    auto load = history.load(ALI);
    ASSERT_EQ(load.status, qx::HistoryLoad::Status::Ok) << load.error;
    EXPECT_EQ(load.collection, "business_data");
    ASSERT_EQ(load.documents.size(), 2u);
    const auto first = documents_of(ALI, "business_data");
    ASSERT_EQ(first.size(), 2u);

    std::vector<const qx::HistoryDocument*> chosen{&load.documents[0]};
    const auto deletion = history.delete_documents(chosen);
    ASSERT_TRUE(deletion) << deletion.error();
    EXPECT_EQ(deletion->deleted, 1);
    EXPECT_EQ(documents_of(ALI, "business_data").size(), 1u);
    EXPECT_EQ(store->get_company_count(), 1);  // companies untouched
}

TEST_P(StoreSuite, GatewayDocumentOnlyTheNewestActiveAndTheSentLog) {
    auto none = store->find_active_gateway();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    qx::GatewayConfig inactive{"https://gw.example", "off", "key-0", false};
    ASSERT_TRUE(held(qx::write_gateway_config(*store, inactive)));
    none = store->find_active_gateway();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());  // an inactive document is no configuration

    qx::GatewayConfig first{"https://gw.example", "first", "key-1", true};
    qx::GatewayConfig second{"https://gw2.example", "second", "key-2", true};
    ASSERT_TRUE(held(qx::write_gateway_config(*store, first)));
    ASSERT_TRUE(held(qx::write_gateway_config(*store, second)));
    auto found = store->find_active_gateway();
    ASSERT_TRUE(found && found->has_value()) << found.error();
    EXPECT_EQ((**found)["instance_name"], "second");
    EXPECT_EQ((**found)["apicode"], "key-2");
    EXPECT_EQ((**found)["is_active"], true);

    // Writing "first" again replaces its document and makes it the active one.
    ASSERT_TRUE(held(qx::write_gateway_config(*store, first)));
    found = store->find_active_gateway();
    ASSERT_TRUE(found && found->has_value()) << found.error();
    EXPECT_EQ((**found)["instance_name"], "first");

    const ordered_json sent = {{"sender_name", "Quarrix"}, {"to", "+90 532"}, {"message", "hi"},
                               {"sent_time", qx::mongo::date_value(qx::local_wall_clock_ms())},
                               {"user_id", ALI}, {"terminal_id", nullptr}, {"status", "sent"},
                               {"response_data", {{"key", "value"}}}};
    EXPECT_TRUE(held(store->insert_sent_message(sent)));
    const auto names = store->quarrix_collection_names();
    ASSERT_TRUE(names) << names.error();
    const std::set<std::string> have(names->begin(), names->end());
    EXPECT_TRUE(have.count("whatsapp_sent"));
    EXPECT_TRUE(have.count("companies"));
    EXPECT_FALSE(have.count("business_data"));
}

TEST_P(StoreSuite, ASecondConnectionToAnExistingStorePrintsOnlyTheConnectedLine) {
    std::unique_ptr<Store> again;
    if (GetParam() == "embedded") {
        again = std::make_unique<qx::EmbeddedStore>(qx::EmbeddedSettings{(*dir / "quarrix.db").string(), {}});
    } else {
        again = std::make_unique<qx::MongoDBManager>(settings);
    }
    ConsoleCapture console;
    ASSERT_TRUE(again->connect_quarrix());
    EXPECT_EQ(console.text(), "[OK] Quarrix veritabanina baglandi\n");
    again->close();
    EXPECT_NE(console.text().find("[OK] Quarrix baglantisi kapatildi"), std::string::npos);
}

// Every document of `whatsapp_api` as stored, in the order readers meet them.
std::vector<ordered_json> gateway_documents(Store& store, const qx::test::TempDir* dir) {
    std::vector<ordered_json> out;
    if (auto* mongodb = dynamic_cast<qx::MongoDBManager*>(&store)) {
        const auto found = mongodb->quarrix_database()->collection("whatsapp_api").find(ordered_json::object(),
                                                                                          ordered_json::object());
        EXPECT_TRUE(found) << found.error();
        if (found) out = *found;
        return out;
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((*dir / "quarrix.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT doc FROM whatsapp_api ORDER BY rowid", -1, &q, nullptr), SQLITE_OK);
    while (q && sqlite3_step(q) == SQLITE_ROW) {
        bson_t doc;
        bson_init_static(&doc, static_cast<const uint8_t*>(sqlite3_column_blob(q, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
        out.push_back(qx::bson_json::to_json(doc));
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

ordered_json gateway(const char* instance, bool active, const char* key = "key") {
    return {{"is_active", active}, {"instance_name", instance}, {"evo_server", "https://gw.example"}, {"apicode", key}};
}

// Writing the gateway changes the document readers take in place (its `_id` stays), so a shared
// server without transactions never shows the team no gateway or the old one between two writes; a
// new document comes only when there is none to take.
TEST_P(StoreSuite, GatewayIsWrittenInPlaceOverTheDocumentReadersTake) {
    struct After {
        const char* instance;
        bool active;
        int id_of;  // the index of the document before whose `_id` it keeps; -1 for a new one
    };
    const struct {
        const char* what;
        std::vector<ordered_json> before;
        ordered_json written;
        std::vector<After> after;
    } cases[] = {
        {"none yet", {}, gateway("a", true), {{"a", true, -1}}},
        {"over the active one", {gateway("old", true)}, gateway("new", true), {{"new", true, 0}}},
        {"over the first active one, the stale one of its name gone, another one marked inactive",
         {gateway("old", true), gateway("new", true), gateway("spare", false), gateway("other", true)},
         gateway("new", true),
         {{"new", true, 0}, {"spare", false, 2}, {"other", false, 3}}},
        {"an inactive one beside the active one", {gateway("live", true)}, gateway("spare", false),
         {{"live", true, 0}, {"spare", false, -1}}},
        {"an inactive one over its own name", {gateway("a", true), gateway("b", false)}, gateway("b", false, "key-2"),
         {{"a", true, 0}, {"b", false, 1}}},
        {"no active one: over its own name", {gateway("x", false), gateway("a", false)}, gateway("a", true, "key-2"),
         {{"x", false, 0}, {"a", true, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (const auto& document : c.before) ASSERT_TRUE(held(store->insert_document("whatsapp_api", document)));
        const auto before = gateway_documents(*store, dir.get());
        ASSERT_EQ(before.size(), c.before.size());
        ASSERT_TRUE(held(store->write_gateway(c.written)));
        const auto after = gateway_documents(*store, dir.get());
        ASSERT_EQ(after.size(), c.after.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i]["instance_name"], c.after[i].instance) << i;
            EXPECT_EQ(after[i]["is_active"], c.after[i].active) << i;
            if (c.after[i].id_of >= 0) {
                EXPECT_EQ(after[i]["_id"], before[c.after[i].id_of]["_id"]) << i;
            }
            if (after[i]["instance_name"] == c.written["instance_name"]) {
                ordered_json content = after[i];
                content.erase("_id");
                EXPECT_EQ(content, c.written) << i;
            }
        }
        const auto found = store->find_active_gateway();
        ASSERT_TRUE(found) << found.error();
        if (c.written["is_active"] == true) {
            ASSERT_TRUE(found->has_value());
            EXPECT_EQ((**found)["instance_name"], c.written["instance_name"]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreSuite, ::testing::Values("embedded", "mongodb"),
                         [](const auto& info) { return info.param; });

}  // namespace
