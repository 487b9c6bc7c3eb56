/*
 * Sets up, once per process, a private application directory and a private working directory. The
 * application directory holds the en and tr translations and a de translation stripped of its
 * message group. When asked, it also prepares the test database under a name no other process uses
 * and exports that name as MONGODB_QUARRIX_DB. Every helper opens its own MongoDBManager from
 * notify_connection, which takes host, port and credentials from MONGODB_* variables and the
 * database name from that preparation. prepare_notify_environment(true) has to run before the
 * database helpers, because database_name stays empty until then. The gateway helpers work on
 * whatsapp_api, sent_documents reads whatsapp_sent, and drop_notify_database removes the whole
 * database.
 */
#include "notify_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/app_dir.h"
#include "common/json_file.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

// Separate flags, so a first call without the database still lets a later call with it prepare the
// database, each step only once.
std::once_flag prepared;
std::once_flag database_prepared;
// Stays empty until the database step has run; drop_notify_database and notify_connection depend
// on this.
std::string database_name;

// Lives until the process ends: the application and working directory of every test here.
TempDir& process_dir() {
    // A function-local static, so it is built on first use and removed only at process exit.
    static TempDir dir;
    return dir;
}

}  // namespace

void prepare_notify_environment(bool with_database) {
    std::call_once(prepared, [] {
        const auto app_dir = process_dir().path() / "app";
        std::filesystem::create_directories(app_dir / "languages");
        // Copied from the source tree; copy_file would fail on an existing target, which the once
        // flag rules out.
        for (const char* code : {"en", "tr"}) {
            std::filesystem::copy_file(source_dir() / "languages" / (std::string(code) + ".json"),
                                       app_dir / "languages" / (std::string(code) + ".json"));
        }
        // A translation without the message group: its messages show the key paths.
        auto german = read_json_file(source_dir() / "languages" / "de.json");
        ASSERT_TRUE(german.has_value());
        german->erase("whatsapp_messages");
        ASSERT_TRUE(write_json_file(app_dir / "languages" / "de.json", *german));
        // The directory is set both in the process and in QX_APP_DIR, so code that reads either
        // one finds it.
        set_application_directory(app_dir);
        ::setenv("QX_APP_DIR", app_dir.c_str(), 1);
        // user_settings.json and anything else relative goes here, not into the build tree.
        const auto work_dir = process_dir().path() / "work";
        std::filesystem::create_directories(work_dir);
        // Changes the working directory of the whole process, so relative files land in the
        // private folder.
        std::filesystem::current_path(work_dir);
    });
    if (!with_database) return;
    std::call_once(database_prepared, [] {
        use_test_database();
        // The name is unique to this process and exported below.
        database_name = unique_name("qx_notify");
        ::setenv("MONGODB_QUARRIX_DB", database_name.c_str(), 1);
    });
}

ConnectionSettings notify_connection() {
    ConnectionSettings settings;
    // Each MongoDB setting falls back to a local default when its variable is unset; the password
    // defaults to empty.
    settings.host = std::getenv("MONGODB_HOST") ? std::getenv("MONGODB_HOST") : "127.0.0.1";
    settings.port = std::getenv("MONGODB_PORT") ? std::getenv("MONGODB_PORT") : "27017";
    settings.username = std::getenv("MONGODB_USERNAME") ? std::getenv("MONGODB_USERNAME") : "admin";
    settings.password = std::getenv("MONGODB_PASSWORD") ? std::getenv("MONGODB_PASSWORD") : "";
    settings.quarrix_db = database_name;
    return settings;
}

std::unique_ptr<MongoDBManager> notify_database_manager() {
    return std::make_unique<MongoDBManager>(notify_connection());
}

// Adds a "note" member that a written gateway document does not have, so tests can tell a replaced
// document from one merged in place.
ordered_json gateway_document(const std::string& evo_server, const std::string& instance_name,
                              const std::string& apicode, bool is_active) {
    return {{"is_active", is_active},
            {"instance_name", instance_name},
            {"evo_server", evo_server},
            {"apicode", apicode},
            {"note", "written by the test"}};
}

void put_gateway_documents(const std::vector<ordered_json>& documents) {
    auto manager = notify_database_manager();
    auto db = manager->quarrix_database();
    ASSERT_TRUE(db.has_value());
    auto collection = db->collection("whatsapp_api");
    // An empty filter deletes every document; the given ones are then inserted in order.
    ASSERT_TRUE(collection.delete_many(ordered_json::object()).has_value());
    for (const auto& document : documents) ASSERT_TRUE(collection.insert_one(document).has_value());
}

namespace {
// Any failure gives an empty list and a non-fatal expectation failure, so the calling test goes
// on.
std::vector<ordered_json> all_of(const char* name) {
    auto manager = notify_database_manager();
    auto db = manager->quarrix_database();
    EXPECT_TRUE(db.has_value());
    if (!db) return {};
    // Empty filter and empty projection: every document with all its members.
    auto found = db->collection(name).find(ordered_json::object(), ordered_json::object());
    EXPECT_TRUE(found.has_value()) << found.error();
    return found.value_or(std::vector<ordered_json>{});
}
}  // namespace

std::vector<ordered_json> sent_documents() { return all_of("whatsapp_sent"); }
std::vector<ordered_json> gateway_documents() { return all_of("whatsapp_api"); }

void drop_notify_database() {
    // Before the database step no name exists, so there is nothing to drop.
    if (database_name.empty()) return;
    auto manager = notify_database_manager();
    if (auto db = manager->quarrix_database()) {
        bson_error_t error;
        // The command's result is not checked; a failed drop leaves the database in place.
        db->client().command(database_name, ordered_json{{"dropDatabase", 1}}, nullptr, &error);
    }
}

std::vector<std::string> member_names(const ordered_json& document) {
    std::vector<std::string> names;
    // items() on an ordered_json yields members in insertion order.
    for (const auto& [name, value] : document.items()) names.push_back(name);
    return names;
}

}  // namespace qx::test
