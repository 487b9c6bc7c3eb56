// The database stack end to end: libmongoc logs in to the FerretDB fixture with SCRAM through a
// connection string whose password needs form-encoding, writes and reads back.
#include <mongoc/mongoc.h>

#include <gtest/gtest.h>

#include "common/http_session.h"
#include "support/test_env.h"

namespace {

// RAII holder for one libmongoc client; `client` stays null when the URI does not parse, which the
// tests assert before use.
struct Client {
    mongoc_client_t* client = nullptr;
    explicit Client(const std::string& uri) {
        bson_error_t error;
        mongoc_uri_t* parsed = mongoc_uri_new_with_error(uri.c_str(), &error);
        if (parsed) {
            // A 3000 ms server selection timeout makes a ping against an unreachable or refusing
            // server fail within seconds.
            mongoc_uri_set_option_as_int32(parsed, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 3000);
            client = mongoc_client_new_from_uri(parsed);
            mongoc_uri_destroy(parsed);
        }
    }
    ~Client() { mongoc_client_destroy(client); }
    // Sends `ping` to the named database; on failure the libmongoc error text is copied into
    // `message` when one is given.
    bool ping(const std::string& db, std::string* message = nullptr) {
        bson_t* cmd = BCON_NEW("ping", BCON_INT32(1));
        bson_error_t error;
        const bool ok = mongoc_client_command_simple(client, db.c_str(), cmd, nullptr, nullptr, &error);
        if (!ok && message) *message = error.message;
        bson_destroy(cmd);
        return ok;
    }
};

// Both user name and password go through `url_encode`, so characters such as ':' '/' or ' ' cannot
// split the URI; `authSource=admin` makes the login check run against admin whatever database
// `name` is.
std::string uri_for(const qx::test::TestDatabase& db, const std::string& password, const std::string& name) {
    return "mongodb://" + qx::url_encode(db.username) + ":" + qx::url_encode(password) + "@" + db.host + ":" +
           db.port + "/" + name + "?authSource=admin";
}

class DatabaseSmoke : public ::testing::Test {
protected:
    // `mongoc_init` runs once for the suite before any client exists; the null log handler
    // silences libmongoc's own logging.
    static void SetUpTestSuite() { mongoc_init(); mongoc_log_set_handler(nullptr, nullptr); }
};

TEST_F(DatabaseSmoke, LogsInWithAnEncodedPasswordAndRoundTripsADocument) {
    const auto db = qx::test::use_test_database();
    // The fixture password must contain these characters, or the test would not exercise the
    // encoding at all.
    ASSERT_NE(db.password.find(':'), std::string::npos);
    ASSERT_NE(db.password.find('/'), std::string::npos);
    ASSERT_NE(db.password.find(' '), std::string::npos);
    // A fresh database name per run keeps documents from other runs out of the read-back.
    const std::string name = qx::test::unique_name("smoke");
    Client c(uri_for(db, db.password, name));
    ASSERT_NE(c.client, nullptr);
    std::string message;
    ASSERT_TRUE(c.ping(name, &message)) << message;

    mongoc_collection_t* coll = mongoc_client_get_collection(c.client, name.c_str(), "things");
    // Non-ASCII text checks that UTF-8 survives the round trip unchanged.
    bson_t* doc = BCON_NEW("isim", BCON_UTF8("Çiçek Büfe"), "telefon", BCON_UTF8("05321234567"));
    bson_error_t error;
    ASSERT_TRUE(mongoc_collection_insert_one(coll, doc, nullptr, nullptr, &error)) << error.message;
    bson_t* filter = BCON_NEW("telefon", BCON_UTF8("05321234567"));
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter, nullptr, nullptr);
    const bson_t* found = nullptr;
    ASSERT_TRUE(mongoc_cursor_next(cursor, &found));
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, found, "isim"));
    EXPECT_STREQ(bson_iter_utf8(&it, nullptr), "Çiçek Büfe");
    mongoc_cursor_destroy(cursor);
    bson_destroy(filter);
    bson_destroy(doc);
    // Dropping the collection removes the test data before the handle is released.
    mongoc_collection_drop(coll, nullptr);
    mongoc_collection_destroy(coll);
}

TEST_F(DatabaseSmoke, RefusesAWrongPassword) {
    const auto db = qx::test::use_test_database();
    // Appending "x" makes the password wrong while keeping the user and host valid, so only
    // authentication can fail.
    Client c(uri_for(db, db.password + "x", "admin"));
    ASSERT_NE(c.client, nullptr);
    std::string message;
    EXPECT_FALSE(c.ping("admin", &message));
    EXPECT_FALSE(message.empty());
}

}  // namespace
