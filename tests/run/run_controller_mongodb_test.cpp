// The run controller's save callback against a MongoDB deployment of the fixture's FerretDB: the
// one case that depends on what such a deployment may hold beyond what the program creates.
#include <gtest/gtest.h>

#include "run/run_controller.h"
#include "save_callback_recorder.h"
#include "store/mongodb/mongo.h"
#include "store/mongodb/mongodb_manager.h"
#include "support/test_env.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;
using test::Recorder;
using test::recording_hooks;

class SaveCallback : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_test_database();
        ::setenv("MONGODB_QUARRIX_DB", test::unique_name("qx_run_save").c_str(), 1);
        store = std::make_shared<MongoDBManager>();
        ASSERT_TRUE(store->connect_quarrix());
        controller = std::make_shared<RunController>(state, store, "65e5f60718293a4b5c6d7e8f", "term-1",
                                                     recording_hooks(recorder));
    }
    void TearDown() override { store->close(); }

    std::pair<std::string, LogLevel> last() const { return recorder.lines.back(); }

    std::shared_ptr<RunState> state = std::make_shared<RunState>();
    std::shared_ptr<MongoDBManager> store;
    Recorder recorder;
    std::shared_ptr<RunController> controller;
};

// The check answers for this operator only; a deployment whose `companies` refuses a number for
// everybody (a unique index on the phone alone) refuses it in save_company after the check said
// no. That refusal is a skipped duplicate too, logged as a warning with the store's own words.
TEST_F(SaveCallback, TheStoresOwnDuplicateRefusalCountsAsASkippedDuplicate) {
    auto db = store->quarrix_database();
    ASSERT_TRUE(db);
    bson_error_t error;
    const ordered_json create_index{{"createIndexes", "companies"},
                                    {"indexes", {{{"key", {{"telefon", 1}}}, {"name", "one_phone"}, {"unique", true}}}}};
    ASSERT_TRUE(db->client().command(db->name, create_index, nullptr, &error)) << error.message;
    ASSERT_TRUE(db->collection("companies").insert_one({{"telefon", "05321234567"}, {"user_id", "another-operator"}}));

    BusinessRecord record;
    record.isim = "Ortak Numara";
    record.telefon = "0532 123 45 67";
    ASSERT_FALSE(store->check_phone_exists(record.telefon, "65e5f60718293a4b5c6d7e8f", "term-1"));
    controller->save_business_to_db(record);
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(last(), std::make_pair(std::string("  [INSTANT SAVE] Ortak Numara - Telefon bu kullanici icin zaten "
                                                 "kayitli: 05321234567"),
                                     LogLevel::Warning));
    EXPECT_EQ(state->duplicates_skipped, 1);
    EXPECT_EQ(recorder.counters.duplicates_skipped, 1);
    EXPECT_EQ(state->total_collected + state->total_saved_to_db, 0);
}

}  // namespace
}  // namespace qx
