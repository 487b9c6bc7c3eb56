// Which backend the configuration chooses, and MONGODB_URI: a whole connection string that
// connects, creates the indexes of a new `companies`, and never shows its password.
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/http_session.h"
#include "store/mongodb/mongodb_manager.h"
#include "config/secure_config.h"
#include "store/store_factory.h"
#include "store_test_util.h"

namespace {

using nlohmann::ordered_json;
using qx::test::ConsoleCapture;

// Sets the environment for one test and reads the configuration afresh.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* key : {"MONGODB_URI", "MONGODB_HOST", "MONGODB_PORT", "MONGODB_USERNAME", "MONGODB_PASSWORD",
                                "QUARRIX_DB_PATH"}) {
            if (const char* old = std::getenv(key)) saved_.emplace_back(key, old);
            ::unsetenv(key);
        }
        for (const auto& [key, value] : values) ::setenv(key, value, 1);
        qx::SecureConfig::set_encrypted_data(std::nullopt);
    }
    ~Environment() {
        for (const char* key : {"MONGODB_URI", "MONGODB_HOST", "MONGODB_PORT", "MONGODB_USERNAME", "MONGODB_PASSWORD",
                                "QUARRIX_DB_PATH"}) {
            ::unsetenv(key);
        }
        for (const auto& [key, value] : saved_) ::setenv(key.c_str(), value.c_str(), 1);
        qx::SecureConfig::set_encrypted_data(std::nullopt);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(StoreChoice, EmbeddedUnlessAMongoDBServerIsNamed) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> env;
        const char* backend;
    };
    const Case cases[] = {
        {{}, "embedded"},
        {{{"MONGODB_PASSWORD", "secret"}}, "embedded"},  // a login alone names no server
        {{{"QUARRIX_DB_PATH", "/tmp/x.db"}}, "embedded"},
        {{{"MONGODB_HOST", "db.example"}}, "mongodb"},
        {{{"MONGODB_URI", "mongodb://db.example/"}}, "mongodb"},
        {{{"MONGODB_HOST", ""}}, "embedded"},
    };
    for (const auto& c : cases) {
        Environment env(c.env);
        EXPECT_STREQ(qx::make_store()->backend(), c.backend);
    }
}

class MongoUri : public qx::test::StoreDatabaseTest {
protected:
    std::string prefix() const override { return "uri"; }
    std::string uri(const std::string& password, const std::string& options = "authSource=admin") const {
        return "mongodb://" + settings.username + ":" + password + "@" + settings.host + ":" + settings.port + "/?" +
               options;
    }
};

TEST_F(MongoUri, ConnectsAndCreatesTheIndexesTheCheckAndTheHistoryNeed) {
    qx::ConnectionSettings s = settings;
    s.uri = uri(qx::url_encode(settings.password));
    s.host = "nowhere.invalid";  // the connection string wins over the separate keys
    s.password.clear();
    qx::MongoDBManager manager(s);
    ConsoleCapture console;
    ASSERT_TRUE(manager.connect_quarrix()) << console.text();
    EXPECT_NE(console.text().find("[OK] Quarrix 'companies' collection olusturuldu"), std::string::npos);

    const auto db = manager.current_quarrix_database();
    ASSERT_TRUE(db);
    ordered_json reply;
    bson_error_t error;
    ASSERT_TRUE(db->client().command(db->name, {{"listIndexes", "companies"}}, &reply, &error))
        << qx::mongo::error_text(error);
    std::map<std::string, ordered_json> keys;
    for (const auto& index : reply["cursor"]["firstBatch"]) keys[index["name"]] = index["key"];
    EXPECT_EQ(keys["unique_phone_per_user"].dump(), R"({"telefon":1,"user_id":1})");
    EXPECT_EQ(keys["phone2_per_user"].dump(), R"({"telefon_2":1,"user_id":1})");
    EXPECT_EQ(keys["user_newest_first"].dump(), R"({"user_id":1,"created_at":-1})");

    qx::BusinessRecord record;
    record.telefon = "0532 111";
    EXPECT_TRUE(manager.save_company(record, "u1").success());
    EXPECT_TRUE(manager.check_phone_exists("0532111", "u1"));
}

TEST_F(MongoUri, ThePasswordNeverShowsInAnyForm) {
    const std::string raw = "Wr0ng p@ss:w/rd";
    struct Case {
        const char* what;
        std::string uri;
    } cases[] = {
        {"refused login", uri("Wr0ng%20p%40ss%3Aw%2Frd")},
        {"unreachable server", "mongodb://admin:Wr0ng%20p%40ss%3Aw%2Frd@127.0.0.1:1/?serverSelectionTimeoutMS=300"},
        {"malformed string", "mongodb://admin:Wr0ng%20p%40ss%3Aw%2Frd@host:notaport/?authSource=admin"},
        {"unknown scheme", "mongo://admin:Wr0ng%20p%40ss%3Aw%2Frd@host/"},
    };
    for (const auto& c : cases) {
        qx::ConnectionSettings s = settings;
        s.uri = c.uri;
        s.server_selection_timeout = std::chrono::milliseconds(1500);
        qx::MongoDBManager manager(s);
        ConsoleCapture console;
        EXPECT_FALSE(manager.connect_quarrix()) << c.what;
        const std::string shown = console.text() + manager.last_error() + manager.location();
        EXPECT_NE(console.text().find("[ERROR] Quarrix"), std::string::npos) << c.what << ": " << shown;
        for (const std::string& form : {raw, std::string("Wr0ng%20p%40ss%3Aw%2Frd"), qx::form_encode(raw),
                                        std::string("p@ss"), std::string("p%40ss")}) {
            EXPECT_EQ(shown.find(form), std::string::npos) << c.what << " shows " << form << ": " << shown;
        }
    }
}

}  // namespace
