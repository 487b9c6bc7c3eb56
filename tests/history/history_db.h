/*
 * Gives a test its own uniquely named application database on the test server. The constructor
 * initialises the driver and opens a MongoDBManager whose quarrix database has that name. The
 * destructor drops that database through a client borrowed from the manager. insert,
 * insert_numbered and count all go through the manager's quarrix_database() handle, so tests fill
 * and inspect the same database that the code under test reads.
 */
#pragma once
// A throwaway application database on the FerretDB fixture, with a MongoDBManager opened on it,
// and quick ways to put stored documents into it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history_fixtures.h"
#include "store/mongodb/mongodb_manager.h"
#include "support/test_env.h"

namespace qx::test {

// Copies the server's address and credentials and derives both database names from name: a name N
// gives quarrix_db N and regiona_db N_ref. The 3,000 ms server selection timeout bounds how long
// an unreachable server can stall a test.
inline ConnectionSettings history_settings(const TestDatabase& db, const std::string& name) {
    ConnectionSettings settings;
    settings.host = db.host;
    settings.port = db.port;
    settings.username = db.username;
    settings.password = db.password;
    settings.regiona_db = name + "_ref";
    settings.quarrix_db = name;
    settings.server_selection_timeout = std::chrono::milliseconds(3000);
    return settings;
}

class HistoryDatabase {
public:
    // server_ and name_ are initialised before the body runs, so history_settings can read them
    // when the manager is built after mongo::init.
    HistoryDatabase() : server_(use_test_database()), name_(unique_name("hist")) {
        mongo::init();
        manager_ = std::make_unique<MongoDBManager>(history_settings(server_, name_));
    }
    // Nothing is dropped when the manager reports no current quarrix database.
    ~HistoryDatabase() {
        if (auto db = manager_->current_quarrix_database()) {
            mongo::Client client = db->client();
            mongoc_database_t* database = mongoc_client_get_database(client.get(), name_.c_str());
            mongoc_database_drop(database, nullptr);
            mongoc_database_destroy(database);
        }
    }
    // Copying is deleted because two copies would each drop the same database when destroyed.
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    MongoDBManager& manager() { return *manager_; }
    const std::string& name() const { return name_; }
    const TestDatabase& server() const { return server_; }

    // Inserts the documents into `collection` in batches of 1,000.
    void insert(const std::string& collection, const std::vector<BsonDoc>& documents) {
        auto db = manager_->quarrix_database();
        ASSERT_TRUE(db.has_value());
        mongo::Collection coll = db->collection(collection);
        // Each batch holds at most 1,000 pointers on the stack; for example, 2,500 documents go as
        // batches of 1,000, 1,000 and 500.
        for (std::size_t start = 0; start < documents.size(); start += 1000) {
            const bson_t* batch[1000];
            std::size_t n = 0;
            for (std::size_t i = start; i < documents.size() && i < start + 1000; ++i) batch[n++] = documents[i].get();
            bson_error_t error;
            // ASSERT_TRUE returns from this void method on failure, so no later batch is sent and
            // the driver's message is shown.
            ASSERT_TRUE(mongoc_collection_insert_many(coll.get(), batch, n, nullptr, nullptr, &error))
                << error.message;
        }
    }

    // `count` stored documents of `user_id` named "{prefix} {i}", i = first .. first+count-1, the
    // higher numbers newer, each with a phone of its own.
    void insert_numbered(const std::string& user_id, int first, int count, const std::string& prefix = "Firma",
                         const std::string& collection = "companies") {
        std::vector<BsonDoc> documents;
        // For example, first 3 and count 2 give "Firma 3" with phone 03125000003 and "Firma 4"
        // with phone 03125000004.
        for (int i = first; i < first + count; ++i) {
            documents.push_back(stored_bson(i, user_id, prefix + " " + std::to_string(i), "0312" + std::to_string(5000000 + i)));
        }
        insert(collection, documents);
    }

    std::int64_t count(const std::string& collection, const std::string& user_id) {
        auto db = manager_->quarrix_database();
        mongo::Collection coll = db->collection(collection);
        bson_t* filter = BCON_NEW("user_id", BCON_UTF8(user_id.c_str()));
        // libmongoc returns -1 on failure, and that value is passed on as the count.
        const auto n = mongoc_collection_count_documents(coll.get(), filter, nullptr, nullptr, nullptr, nullptr);
        bson_destroy(filter);
        return n;
    }

private:
    TestDatabase server_;
    std::string name_;
    std::unique_ptr<MongoDBManager> manager_;
};

}  // namespace qx::test
