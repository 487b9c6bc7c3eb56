#pragma once
// The districts of many provinces in one read, for the ALL PROVINCES entry: asking a MongoDB
// reference database once per province costs one full pass over `districts` each time on servers
// without an index on `province_id` (several seconds for Turkey's 81 provinces).
#include <optional>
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

}  // namespace qx
