/*
 * Reads and writes the {"$date"} and {"$oid"} wrappers, accepting only single-member objects. Also
 * turns a clock reading into local wall-clock milliseconds stored as if they were UTC.
 */
#include "store/document_values.h"

#include <ctime>

namespace qx::stored {

ordered_json date_value(std::int64_t ms) { return ordered_json{{"$date", ms}}; }

std::optional<std::int64_t> date_ms(const ordered_json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    const auto it = value.find("$date");
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string object_id_text(const ordered_json& value) {
    if (!value.is_object() || value.size() != 1) return {};
    const auto it = value.find("$oid");
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace qx::stored

namespace qx {

std::int64_t local_wall_clock_ms(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto millis = since_epoch - seconds;
    // Example: -1500 ms gives -1 s and -500 ms; after this step it is -2 s and +500 ms, so
    // localtime_r gets a whole second.
    if (millis.count() < 0) {  // before 1970: keep the fraction positive
        seconds -= std::chrono::seconds(1);
        millis += std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    // timegm reads the local broken-down time as UTC. Example: 09:00 UTC read in a UTC+3 zone
    // shows as 12:00 local and is stored as 12:00 UTC.
    return static_cast<std::int64_t>(timegm(&local)) * 1000 + millis.count();
}

std::int64_t local_wall_clock_ms() { return local_wall_clock_ms(std::chrono::system_clock::now()); }
}  // namespace qx
