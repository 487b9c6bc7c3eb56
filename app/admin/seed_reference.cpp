// quarrix-admin seed-reference [--file PATH] [--replace]
// Loads the provinces and districts of Turkey (data/turkey_regions.json beside the program) into the
// reference database named by MONGODB_REGIONA_DB, with the connection settings of the deployment
// configuration. A collection that already holds documents is left as it is, so running the
// command again changes nothing; --replace empties both collections and loads them afresh.
#include <iostream>
#include <string>
#include <vector>

#include "app/admin/admin_command.h"
#include "common/app_dir.h"
#include "common/json_file.h"
#include "store/mongodb_manager.h"

namespace {

using qx::ordered_json;

bool load_collection(const qx::DatabaseHandle& db, const std::string& name, const ordered_json& documents,
                     bool replace, const ordered_json& index_key) {
    const auto collection = db.collection(name);
    std::string error;
    const auto present = collection.count(ordered_json::object(), &error);
    if (!present) {
        std::cerr << "[ERROR] " << name << ": " << error << "\n";
        return false;
    }
    if (*present > 0 && !replace) {
        std::cout << "[OK] " << db.name << "." << name << " already holds " << *present
                  << " documents; left unchanged\n";
        return true;
    }
    if (*present > 0 && !collection.delete_many(ordered_json::object(), &error)) {
        std::cerr << "[ERROR] " << name << ": " << error << "\n";
        return false;
    }
    const std::vector<ordered_json> items(documents.begin(), documents.end());
    if (!collection.insert_many(items, &error)) {
        std::cerr << "[ERROR] " << name << ": " << error << "\n";
        return false;
    }
    if (!index_key.empty()) {
        // The main window asks for one province's districts at a time.
        ordered_json reply;
        bson_error_t failure;
        const ordered_json command = {{"createIndexes", name}, {"indexes", {{{"key", index_key}, {"name", "by_province"}}}}};
        if (!db.client().command(db.name, command, &reply, &failure)) {
            std::cerr << "[WARNING] " << name << ": index not created: " << qx::mongo::error_text(failure) << "\n";
        }
    }
    std::cout << "[OK] " << db.name << "." << name << ": " << items.size() << " documents loaded\n";
    return true;
}

int run_seed(const std::vector<std::string>& args) {
    std::filesystem::path file = qx::application_directory() / "data" / "turkey_regions.json";
    bool replace = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--replace") {
            replace = true;
        } else if (args[i] == "--file" && i + 1 < args.size()) {
            file = args[++i];
        } else {
            std::cerr << "usage: quarrix-admin seed-reference [--file PATH] [--replace]\n";
            return 2;
        }
    }
    std::string error;
    const auto data = qx::read_json_file(file, &error);
    if (!data || !data->is_object() || !data->contains("provinces") || !data->contains("districts") ||
        !(*data)["provinces"].is_array() || !(*data)["districts"].is_array()) {
        std::cerr << "[ERROR] " << file.string() << ": " << (error.empty() ? "provinces or districts missing" : error)
                  << "\n";
        return 1;
    }

    qx::MongoDBManager manager;
    const auto db = manager.regiona_database();
    if (!db) return 1;
    const bool ok = load_collection(*db, "provinces", (*data)["provinces"], replace, ordered_json::object()) &&
                    load_collection(*db, "districts", (*data)["districts"], replace, {{"province_id", 1}});
    return ok ? 0 : 1;
}

const qx::admin::Command seed{"seed-reference", "loads the provinces and districts into the reference database",
                              &run_seed};

}  // namespace
