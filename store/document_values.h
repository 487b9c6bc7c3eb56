#pragma once
// How stored documents carry the two types JSON lacks, in both backends and every caller:
//   ObjectId  {"$oid": "<24 hex digits>"}
//   date      {"$date": <milliseconds since the epoch, integer>}
// Any other special type a document may hold (decimal, binary, regex ...) arrives as its relaxed
// extended JSON object ({"$numberDecimal": "1.5"}) and cannot be written back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

// Local wall-clock time now as milliseconds since the epoch, read as if it were UTC: how the store
// writes `created_at` and `updated_at`.
std::int64_t local_wall_clock_ms();
std::int64_t local_wall_clock_ms(std::chrono::system_clock::time_point when);

}  // namespace qx

namespace qx::stored {

using ordered_json = nlohmann::ordered_json;

// {"$date": ms}; `date_ms` of such a value, nothing for anything else.
ordered_json date_value(std::int64_t ms);
std::optional<std::int64_t> date_ms(const ordered_json& value);
// The hex text of an {"$oid": hex} value; empty for anything else.
std::string object_id_text(const ordered_json& value);

}  // namespace qx::stored
