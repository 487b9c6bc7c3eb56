#pragma once
// The districts of many provinces in one read, for the ALL PROVINCES entry: asking a MongoDB
// reference database once per province costs one full pass over `districts` each time on servers
// without an index on `province_id` (several seconds for Turkey's 81 provinces).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace qx {

// For each province, in the given order, its districts in name order: the same lists that
// get_districts(province.key()) answers one by one. Nothing when the query fails (with a console
// line); the caller may then ask province by province.
inline std::optional<std::vector<std::vector<DistrictRecord>>> districts_of_provinces(
    Store& store, const std::vector<ProvinceRecord>& provinces) {
    return store.districts_of_provinces(provinces);
}

// The district rows of one choice of the province list: every province's with `all`, else the named
// province's. `found` is false for a single province the reference data no longer names.
struct DistrictRows {
    bool found = false;
    std::vector<std::pair<std::string, std::string>> rows;  // (province, district)
};
// Reads in one query for all provinces; province by province only when that fails.
DistrictRows read_district_rows(Store& store, const std::string& province, bool all,
                                const std::vector<ProvinceRecord>& provinces);

}  // namespace qx
