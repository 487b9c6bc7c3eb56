#pragma once
// Shared by the store tests: console capture and a manager on databases of the test's own.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "store/mongodb/mongodb_manager.h"
#include "support/console_capture.h"
#include "support/own_server.h"
#include "support/test_env.h"

namespace qx::test {

// The fixture server's login with two database names no other test uses.
inline ConnectionSettings test_settings(const std::string& prefix) {
    const auto db = use_test_database();
    ConnectionSettings s;
    s.host = db.host;
    s.port = db.port;
    s.username = db.username;
    s.password = db.password;
    s.regiona_db = unique_name(prefix + "_ref");
    s.quarrix_db = unique_name(prefix + "_app");
    return s;
}

// Drops the test's databases afterwards, so the fixture server stays small.
class StoreDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { settings = test_settings(prefix()); }
    void TearDown() override {
        MongoDBManager cleanup(settings);
        ConsoleCapture quiet;
        for (auto db : {cleanup.regiona_database(), cleanup.quarrix_database()}) {
            if (!db) continue;
            bson_error_t error;
            db->client().command(db->name, {{"dropDatabase", 1}}, nullptr, &error);
        }
    }
    virtual std::string prefix() const { return "store"; }

    ConnectionSettings settings;
};

}  // namespace qx::test
