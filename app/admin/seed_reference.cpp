// quarrix-admin seed-reference [--file PATH] [--replace]
// Loads the provinces and districts of Turkey (data/turkey_regions.json beside the program) into the
// reference data of the configured store: the MongoDB database named by MONGODB_REGIONA_DB, or the
// embedded file (which loads them by itself at its first start, so there this only reloads). A collection that already holds documents is left as it is, so running the
// command again changes nothing; --replace empties both collections and loads them afresh.
#include <iostream>
#include <string>
#include <vector>

#include "app/admin/admin_command.h"
#include "common/app_dir.h"
#include "common/json_file.h"
#include "store/store_factory.h"

namespace {

using qx::ordered_json;

bool load_collection(qx::ReferenceData& store, const std::string& name, const ordered_json& documents, bool replace) {
    // "placedex.provinces" on MongoDB (the database's name), "quarrix.db.provinces" on the embedded file.
    const std::string where = store.reference_location() + "." + name;
    const auto present = store.count_reference(name);
    if (!present) {
        std::cerr << "[ERROR] " << name << ": " << present.error() << "\n";
        return false;
    }
    if (*present > 0 && !replace) {
        std::cout << "[OK] " << where << " already holds " << *present << " documents; left unchanged\n";
        return true;
    }
    const std::vector<ordered_json> items(documents.begin(), documents.end());
    if (const auto replaced = store.replace_reference(name, items); !replaced) {
        std::cerr << "[ERROR] " << name << ": " << replaced.error() << "\n";
        return false;
    }
    std::cout << "[OK] " << where << ": " << items.size() << " documents loaded\n";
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
    const auto data = qx::read_json_file(file);
    if (!data || !data->is_object() || !data->contains("provinces") || !data->contains("districts") ||
        !(*data)["provinces"].is_array() || !(*data)["districts"].is_array()) {
        std::cerr << "[ERROR] " << file.string() << ": " << (data.ok() ? "provinces or districts missing" : data.error())
                  << "\n";
        return 1;
    }

    // On the embedded store the reference data is loaded at the first start; this reloads it.
    const auto store = qx::make_store();
    if (!store->connect_regiona()) return 1;
    const bool ok = load_collection(*store, "provinces", (*data)["provinces"], replace) &&
                    load_collection(*store, "districts", (*data)["districts"], replace);
    return ok ? 0 : 1;
}

const qx::admin::Command seed{"seed-reference", "loads the provinces and districts into the reference database",
                              &run_seed};

}  // namespace
