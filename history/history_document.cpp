#include "history/history_document.h"

#include <bson/bson.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace qx {

namespace {

struct KeyTable {
    std::mutex mutex;
    std::deque<std::string> names;  // a deque keeps references stable while it grows
    std::unordered_map<std::string_view, FieldKey> keys;
};

KeyTable& key_table() {
    static KeyTable table;
    return table;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::string double_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// Relaxed extended JSON of one value, without the wrapping document.
std::string value_json(const bson_iter_t* iter) {
    const bson_value_t* value = bson_iter_value(const_cast<bson_iter_t*>(iter));
    bson_t wrapper = BSON_INITIALIZER;
    bson_append_value(&wrapper, "v", 1, value);
    size_t length = 0;
    char* json = bson_as_relaxed_extended_json(&wrapper, &length);
    std::string text = json ? std::string(json, length) : std::string();
    bson_free(json);
    bson_destroy(&wrapper);
    // { "v" : <value> }
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.size() < colon + 3) return text;
    std::string inner = text.substr(colon + 1, text.size() - colon - 2);
    const auto first = inner.find_first_not_of(' ');
    const auto last = inner.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : inner.substr(first, last - first + 1);
}

HistoryValue value_from_iter(const bson_iter_t* iter) {
    switch (bson_iter_type(iter)) {
    case BSON_TYPE_UTF8: {
        uint32_t length = 0;
        const char* text = bson_iter_utf8(iter, &length);
        return HistoryValue::make_text(std::string(text, length));
    }
    case BSON_TYPE_DATE_TIME:
        return HistoryValue::make_date(bson_iter_date_time(iter));
    case BSON_TYPE_INT32:
        return HistoryValue::make_int(bson_iter_int32(iter));
    case BSON_TYPE_INT64:
        return HistoryValue::make_int(bson_iter_int64(iter));
    case BSON_TYPE_DOUBLE:
        return HistoryValue::make_double(bson_iter_double(iter));
    case BSON_TYPE_BOOL:
        return HistoryValue::make_bool(bson_iter_bool(iter));
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return HistoryValue::make_null();
    case BSON_TYPE_OID: {
        char hex[25];
        bson_oid_to_string(bson_iter_oid(iter), hex);
        return HistoryValue::make_object_id(hex);
    }
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t dec;
        bson_iter_decimal128(iter, &dec);
        char text[BSON_DECIMAL128_STRING];
        bson_decimal128_to_string(&dec, text);
        return HistoryValue::make_other(text);
    }
    default:
        return HistoryValue::make_other(value_json(iter));
    }
}

}  // namespace

FieldKey field_key(std::string_view name) {
    KeyTable& table = key_table();
    std::lock_guard lock(table.mutex);
    const auto found = table.keys.find(name);
    if (found != table.keys.end()) return found->second;
    const FieldKey key = static_cast<FieldKey>(table.names.size());
    table.names.emplace_back(name);
    table.keys.emplace(std::string_view(table.names.back()), key);
    return key;
}

const std::string& field_name(FieldKey key) {
    KeyTable& table = key_table();
    std::lock_guard lock(table.mutex);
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
    if (ms % 1000 < 0) --seconds;  // floor for readings before 1970
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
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
    if (value->kind == ValueKind::Text) return QString::fromUtf8(value->text.data(), qsizetype(value->text.size()));
    return QString::fromStdString(value->to_text());
}

HistoryDocument HistoryDocument::from_bson(const bson_t* document) {
    HistoryDocument result;
    bson_iter_t iter;
    if (!document || !bson_iter_init(&iter, document)) return result;
    std::vector<Field>& fields = result.own_fields();
    fields.reserve(bson_count_keys(document));
    // Documents of one collection repeat their field names in the same order: remember the keys
    // by position to skip the shared table's lock for nearly every field.
    thread_local std::vector<std::pair<std::string, FieldKey>> recent;
    std::size_t position = 0;
    while (bson_iter_next(&iter)) {
        const uint32_t length = bson_iter_key_len(&iter);
        const std::string_view name(bson_iter_key(&iter), length);
        FieldKey key;
        if (position < recent.size() && recent[position].first == name) {
            key = recent[position].second;
        } else {
            key = field_key(name);
            if (position < recent.size()) {
                recent[position] = {std::string(name), key};
            } else {
                recent.emplace_back(std::string(name), key);
            }
        }
        ++position;
        // A duplicate name in one BSON document: the last one wins, as in a map.
        HistoryValue value = value_from_iter(&iter);
        bool replaced = false;
        for (Field& field : fields) {
            if (field.key == key) {
                field.value = std::move(value);
                replaced = true;
                break;
            }
        }
        if (!replaced) fields.push_back({key, std::move(value)});
    }
    return result;
}

HistoryDocument HistoryDocument::from_extended_json(const std::string& json) {
    bson_error_t error;
    bson_t* parsed = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                        static_cast<ssize_t>(json.size()), &error);
    if (!parsed) throw std::runtime_error(error.message);
    HistoryDocument result = from_bson(parsed);
    bson_destroy(parsed);
    return result;
}

nlohmann::ordered_json HistoryDocument::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const Field& field : fields()) {
        const HistoryValue& v = field.value;
        nlohmann::ordered_json& slot = out[field_name(field.key)];
        switch (v.kind) {
        case ValueKind::Text: slot = v.text; break;
        case ValueKind::Date: slot = {{"$date", v.number}}; break;
        case ValueKind::Int: slot = v.number; break;
        case ValueKind::Double: slot = v.real; break;
        case ValueKind::Bool: slot = v.number != 0; break;
        case ValueKind::Null: slot = nullptr; break;
        case ValueKind::ObjectId: slot = {{"$oid", v.text}}; break;
        case ValueKind::Other: {
            auto parsed = nlohmann::ordered_json::parse(v.text, nullptr, false);
            slot = parsed.is_discarded() ? nlohmann::ordered_json(v.text) : parsed;
            break;
        }
        }
    }
    return out;
}

}  // namespace qx
