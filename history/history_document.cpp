/*
 * Converts documents as the store hands them into HistoryDocument values and back, and renders
 * their values as text for the history window and the exports. Field names go through one
 * process-wide intern table guarded by a mutex, so each name maps to a small dense FieldKey that
 * documents keep instead of the name. A document's fields live in a vector that copies share until
 * one of them changes it through own_fields, so copying many documents costs little. from_stored
 * remembers keys by field position, per thread, to skip the table's lock when documents repeat
 * their field order.
 */
#include "history/history_document.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "store/document_values.h"

namespace qx {

namespace {

// The map's string_view keys point into `names`, so a name, once added, is never removed or moved;
// that is what keeps both the views and the references field_name returns valid.
struct KeyTable {
    std::mutex mutex;
    std::deque<std::string> names;  // a deque keeps references stable while it grows
    std::unordered_map<std::string_view, FieldKey> keys;
};

KeyTable& key_table() {
    // A function-local static is built on first use, and its construction is thread-safe, so the
    // table exists before any call can lock its mutex.
    static KeyTable table;
    return table;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Days are counted in 400-year eras of 146097 days, with years that begin in March so the leap
    // day falls last; subtracting 146096 makes the division round down for days before an era
    // starts.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February sit at the end of a March-based year, so their civil year is one later.
    if (m <= 2) ++y;
}

// to_chars without a precision gives the shortest text that reads back to the same double; a value
// that reads like an integer gets ".0", so 2.0 gives "2" and then "2.0", while 0.5 and 1e+20 stay
// as they are.
std::string double_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

using nlohmann::ordered_json;

// Objects are tried as a date, then as an ObjectId, then as a lone string "$numberDecimal"; any
// other object, and any array, is kept as its compact JSON text.
HistoryValue value_from_stored(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::string: return HistoryValue::make_text(value.get<std::string>());
    case ordered_json::value_t::number_integer: return HistoryValue::make_int(value.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
        return HistoryValue::make_int(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    case ordered_json::value_t::number_float: return HistoryValue::make_double(value.get<double>());
    case ordered_json::value_t::boolean: return HistoryValue::make_bool(value.get<bool>());
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded: return HistoryValue::make_null();
    case ordered_json::value_t::object: {
        if (const auto ms = stored::date_ms(value)) return HistoryValue::make_date(*ms);
        std::string oid = stored::object_id_text(value);
        if (!oid.empty()) return HistoryValue::make_object_id(std::move(oid));
        // A decimal reads as its digits, as the database shows it.
        if (value.size() == 1 && value.contains("$numberDecimal") && value["$numberDecimal"].is_string()) {
            return HistoryValue::make_other(value["$numberDecimal"].get<std::string>());
        }
        break;
    }
    default: break;
    }
    // No indentation, and invalid UTF-8 is replaced instead of making dump throw.
    return HistoryValue::make_other(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// Exactly 24 hex digits, in either case; to_stored uses this to decide whether the text can go
// back to the store as an ObjectId.
bool is_hex_object_id(const std::string& text) {
    return text.size() == 24 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

// An unknown name gets the table's current size as its key, so keys run 0, 1, 2, ... in order of
// first interning and never change while the process runs; the export relies on that to index a
// flag vector by key. Lookup and insert happen under one lock, so two threads interning the same
// new name get the same key.
FieldKey field_key(std::string_view name) {
    KeyTable& table = key_table();
    std::lock_guard lock(table.mutex);
    const auto found = table.keys.find(name);
    if (found != table.keys.end()) return found->second;
    const FieldKey key = static_cast<FieldKey>(table.names.size());
    table.names.emplace_back(name);
    // The view must point at the deque's own copy, not at the caller's text, which need not
    // outlive the call.
    table.keys.emplace(std::string_view(table.names.back()), key);
    return key;
}

const std::string& field_name(FieldKey key) {
    KeyTable& table = key_table();
    std::lock_guard lock(table.mutex);
    // at throws std::out_of_range for a key never handed out; the reference stays usable after the
    // lock is released, because the deque is only appended to.
    return table.names.at(key);
}

HistoryValue HistoryValue::make_text(std::string text) {
    HistoryValue v;
    v.kind = ValueKind::Text;
    v.text = std::move(text);
    return v;
}
HistoryValue HistoryValue::make_date(std::int64_t ms) {
    HistoryValue v;
    v.kind = ValueKind::Date;
    v.number = ms;
    return v;
}
HistoryValue HistoryValue::make_int(std::int64_t value) {
    HistoryValue v;
    v.kind = ValueKind::Int;
    v.number = value;
    return v;
}
HistoryValue HistoryValue::make_double(double value) {
    HistoryValue v;
    v.kind = ValueKind::Double;
    v.real = value;
    return v;
}
HistoryValue HistoryValue::make_bool(bool value) {
    HistoryValue v;
    v.kind = ValueKind::Bool;
    v.number = value ? 1 : 0;
    return v;
}
HistoryValue HistoryValue::make_null() {
    HistoryValue v;
    v.kind = ValueKind::Null;
    return v;
}
HistoryValue HistoryValue::make_object_id(std::string hex) {
    HistoryValue v;
    v.kind = ValueKind::ObjectId;
    v.text = std::move(hex);
    return v;
}
HistoryValue HistoryValue::make_other(std::string json_text) {
    HistoryValue v;
    v.kind = ValueKind::Other;
    v.text = std::move(json_text);
    return v;
}

// For example, Int 42 gives "42", Bool gives "True" or "False" and Null gives "None"; Text,
// ObjectId and Other return their text as stored.
std::string HistoryValue::to_text() const {
    switch (kind) {
    case ValueKind::Date: return format_stored_date(number);
    case ValueKind::Int: return std::to_string(number);
    case ValueKind::Double: return double_text(real);
    case ValueKind::Bool: return number ? "True" : "False";
    case ValueKind::Null: return "None";
    default: return text;
    }
}

std::string format_stored_date(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    // Division truncates toward zero, so a negative reading with a millisecond part is moved one
    // second down: ms = -1 gives seconds 0, then -1.
    if (ms % 1000 < 0) --seconds;  // floor for readings before 1970
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Continuing ms = -1: days 0 and rest -1 become rest 86399 and days -1, which prints as
    // 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(year), month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buffer;
}

const std::vector<HistoryDocument::Field>& HistoryDocument::fields() const {
    // A document that was never given fields holds a null pointer; the empty static stands in for
    // it, so callers always get a vector.
    static const std::vector<Field> none;
    return fields_ ? *fields_ : none;
}

std::vector<HistoryDocument::Field>& HistoryDocument::own_fields() {
    // Only this document's owner can add sharers, so a count of 1 cannot grow behind our back.
    if (!fields_) {
        fields_ = std::make_shared<std::vector<Field>>();
    } else if (fields_.use_count() > 1) {
        fields_ = std::make_shared<std::vector<Field>>(*fields_);
    }
    return *fields_;
}

const HistoryValue* HistoryDocument::find(FieldKey key) const {
    for (const Field& field : fields()) {
        if (field.key == key) return &field.value;
    }
    return nullptr;
}

// A replaced field keeps its position, so the field order read from the store survives edits; a
// key appears at most once.
void HistoryDocument::set(FieldKey key, HistoryValue value) {
    std::vector<Field>& fields = own_fields();
    for (Field& field : fields) {
        if (field.key == key) {
            field.value = std::move(value);
            return;
        }
    }
    fields.push_back({key, std::move(value)});
}

bool HistoryDocument::remove(FieldKey key) {
    // Checking first keeps own_fields from copying a shared vector when there is nothing to
    // remove.
    if (!find(key)) return false;
    std::vector<Field>& fields = own_fields();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->key == key) {
            fields.erase(it);
            break;
        }
    }
    return true;
}

std::string HistoryDocument::text_of(FieldKey key) const {
    const HistoryValue* value = find(key);
    return value ? value->to_text() : std::string();
}

QString HistoryDocument::cell_text(FieldKey key) const {
    const HistoryValue* value = find(key);
    if (!value) return QStringLiteral("N/A");
    // Text is converted straight from its UTF-8 bytes instead of through to_text, which would copy
    // the string first; a missing field shows "N/A", while a stored null shows "None".
    if (value->kind == ValueKind::Text) return QString::fromUtf8(value->text.data(), qsizetype(value->text.size()));
    return QString::fromStdString(value->to_text());
}

// Text, dates, numbers, flags and null always convert; an ObjectId only when it is 24 hex digits,
// and Other only when its text parses, since the non-throwing parse returns a discarded value on
// failure.
std::optional<nlohmann::ordered_json> HistoryValue::to_stored() const {
    switch (kind) {
    case ValueKind::Text: return ordered_json(text);
    case ValueKind::Date: return stored::date_value(number);
    case ValueKind::Int: return ordered_json(number);
    case ValueKind::Double: return ordered_json(real);
    case ValueKind::Bool: return ordered_json(number != 0);
    case ValueKind::Null: return ordered_json(nullptr);
    case ValueKind::ObjectId:
        if (!is_hex_object_id(text)) return std::nullopt;
        return ordered_json{{"$oid", text}};
    case ValueKind::Other: {
        auto parsed = ordered_json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }
    }
    return std::nullopt;
}

// Anything but a JSON object yields a document without fields.
HistoryDocument HistoryDocument::from_stored(const nlohmann::ordered_json& document) {
    HistoryDocument result;
    if (!document.is_object()) return result;
    std::vector<Field>& fields = result.own_fields();
    fields.reserve(document.size());
    // Documents of one collection repeat their field names in the same order: remember the keys
    // by position to skip the shared table's lock for nearly every field.
    thread_local std::vector<std::pair<std::string, FieldKey>> recent;
    std::size_t position = 0;
    for (auto it = document.begin(); it != document.end(); ++it, ++position) {
        const std::string& name = it.key();
        FieldKey key;
        // A hit needs the exact name at the same position, so the cached key is never wrong; with
        // every document holding `_id`, `name`, `il` in that order, field_key runs only for the
        // first one, and a differing name just replaces that position's entry.
        if (position < recent.size() && recent[position].first == name) {
            key = recent[position].second;
        } else {
            key = field_key(name);
            if (position < recent.size()) {
                recent[position] = {name, key};
            } else {
                recent.emplace_back(name, key);
            }
        }
        fields.push_back({key, value_from_stored(it.value())});
    }
    return result;
}

// Values that to_stored refuses are still written: an ObjectId that is not 24 hex digits as
// {"$oid": text}, and Other text that does not parse as a plain string, so no field is dropped.
nlohmann::ordered_json HistoryDocument::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const Field& field : fields()) {
        const HistoryValue& v = field.value;
        // ordered_json keeps insertion order, so the members come out in the document's field
        // order.
        nlohmann::ordered_json& slot = out[field_name(field.key)];
        auto stored = v.to_stored();
        if (stored) {
            slot = std::move(*stored);
        } else if (v.kind == ValueKind::ObjectId) {
            slot = {{"$oid", v.text}};
        } else {
            slot = v.text;
        }
    }
    return out;
}

}  // namespace qx
