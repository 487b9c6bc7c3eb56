#include "app/reference_data.h"

#include "common/console.h"

namespace qx {

std::optional<std::vector<std::vector<DistrictRecord>>> districts_of_provinces(
    MongoDBManager& manager, const std::vector<ProvinceRecord>& provinces) {
    std::vector<std::vector<DistrictRecord>> out(provinces.size());
    if (provinces.empty()) return out;
    const auto db = manager.regiona_database();
    if (!db) return std::nullopt;

    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const auto& p : provinces) keys.push_back(p.key());
    std::string error;
    const auto found = db->collection("districts")
                           .find({{"province_id", {{"$in", keys}}}},
                                 {{"projection", {{"_id", 0}, {"province_id", 1}, {"name", 1}, {"sql_id", 1}}},
                                  {"sort", {{"name", 1}}}},
                                 &error);
    if (!found) {
        console_line("[ERROR] Ilce listesi alinamadi: " + error);
        return std::nullopt;
    }
    // Sorted by name on the server, so each province's share stays in name order. A key shared by
    // two provinces gives both the same districts, as two separate queries would.
    for (const auto& doc : *found) {
        const auto province_id = doc.find("province_id");
        if (province_id == doc.end()) continue;
        DistrictRecord d;
        const auto name = doc.find("name");
        if (name != doc.end() && name->is_string()) d.name = name->get<std::string>();
        d.sql_id = doc.value("sql_id", nlohmann::ordered_json());
        for (std::size_t i = 0; i < provinces.size(); ++i) {
            if (provinces[i].key() == *province_id) out[i].push_back(d);
        }
    }
    return out;
}

}  // namespace qx
