/*
 * Reads the province and district pairs the province list shows, preferring the single combined
 * query for all provinces. When that query fails, it falls back to asking the store province by
 * province.
 */
#include "app/reference_data.h"

namespace qx {

DistrictRows read_district_rows(Store& store, const std::string& province, bool all,
                                const std::vector<ProvinceRecord>& provinces) {
    DistrictRows out;
    if (all) {
        // One query for all provinces; province by province only when that fails.
        out.found = true;
        const auto districts = districts_of_provinces(store, provinces);
        for (std::size_t i = 0; i < provinces.size(); ++i) {
            // Entry i of the combined result belongs to provinces[i], so the same index serves the
            // fallback call.
            const auto list = districts ? (*districts)[i] : store.get_districts(provinces[i].key());
            for (const auto& d : list) out.rows.emplace_back(provinces[i].name, d.name);
        }
        return out;
    }
    // Only an exact name match counts; the first match is used and the loop stops there.
    for (const auto& p : store.get_provinces()) {
        if (p.name != province) continue;
        out.found = true;
        for (const auto& d : store.get_districts(p.key())) out.rows.emplace_back(p.name, d.name);
        break;
    }
    return out;
}

}  // namespace qx
