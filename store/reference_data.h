#pragma once
// The reference data: provinces and their districts, read by the window and loaded by
// `quarrix-admin seed-reference`. MongoDB keeps it in a database of its own ("Regiona").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qx {

// A province as the reference data holds it. `sql_id` and `plaka` are passed through as stored
// (null when the document lacks them); key() is `sql_id`, or `plaka` when there is no `sql_id`.
struct ProvinceRecord {
    std::string name;
    nlohmann::ordered_json sql_id;
    nlohmann::ordered_json plaka;
    const nlohmann::ordered_json& key() const { return sql_id.is_null() ? plaka : sql_id; }
};

struct DistrictRecord {
    std::string name;
    nlohmann::ordered_json sql_id;
};

class ReferenceData {
public:
    virtual ~ReferenceData() = default;

    // "[OK] Regiona veritabanina baglandi"
    virtual bool connect_regiona() = 0;
    virtual bool is_regiona_connected() const = 0;
    // Where the reference data lives, for messages: the database name, or the embedded file.
    virtual std::string reference_location() const = 0;

    // Names in byte order.
    virtual std::vector<ProvinceRecord> get_provinces() = 0;
    virtual std::vector<DistrictRecord> get_districts(const nlohmann::ordered_json& province_sql_id) = 0;
    // For each province, in the given order, its districts in name order, in one read. Nothing when
    // the read fails (with a console line).
    virtual std::optional<std::vector<std::vector<DistrictRecord>>> districts_of_provinces(
        const std::vector<ProvinceRecord>& provinces) = 0;
    // Number of documents of `provinces` or `districts`.
    virtual Result<std::int64_t> count_reference(const std::string& collection) = 0;
    // Empties the reference collection and stores `documents` in it, in one step.
    virtual Status replace_reference(const std::string& collection,
                                     const std::vector<nlohmann::ordered_json>& documents) = 0;
};

}  // namespace qx
