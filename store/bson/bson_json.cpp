/*
 * Converts between ordered JSON and libbson documents in both directions. to_bson walks a JSON
 * object through append_object and the recursive append_value, choosing the narrowest BSON integer
 * and turning qualifying one-member {"$oid"} and {"$date"} objects into ObjectId and datetime
 * values. to_json and value_to_json walk a bson_iter_t, recursing into documents and arrays
 * through children_to_json, and give ObjectIds back as {"$oid": hex}. new_object_id makes a fresh
 * id in that same JSON shape.
 */
#include "store/bson/bson_json.h"

#include <limits>
#include <stdexcept>

namespace qx::bson_json {
namespace {

// Declared ahead because append_object and append_value call each other for nested objects.
void append_value(bson_t* doc, const char* key, int key_length, const ordered_json& value);

void append_object(bson_t* doc, const ordered_json& object) {
    // Members are appended in the object's stored order, so the BSON field order follows the JSON;
    // the key length is passed explicitly rather than measured by libbson.
    for (auto it = object.begin(); it != object.end(); ++it) {
        append_value(doc, it.key().c_str(), static_cast<int>(it.key().size()), it.value());
    }
}

void append_value(bson_t* doc, const char* key, int key_length, const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null:
    // A discarded value is written as BSON null instead of being rejected.
    case ordered_json::value_t::discarded:
        bson_append_null(doc, key, key_length);
        return;
    case ordered_json::value_t::boolean:
        bson_append_bool(doc, key, key_length, value.get<bool>());
        return;
    case ordered_json::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        // Example: 5 fits and becomes int32; 3000000000 exceeds 2147483647 and becomes int64.
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
            bson_append_int32(doc, key, key_length, static_cast<std::int32_t>(n));
        } else {
            bson_append_int64(doc, key, key_length, n);
        }
        return;
    }
    case ordered_json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        // Example: 2147483647 becomes int32, 2147483648 int64, and anything above
        // 9223372036854775807 a double, which rounds, so 18446744073709551615 comes back as
        // 1.8446744073709552e19.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            bson_append_int32(doc, key, key_length, static_cast<std::int32_t>(n));
        } else if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            bson_append_int64(doc, key, key_length, static_cast<std::int64_t>(n));
        } else {
            bson_append_double(doc, key, key_length, static_cast<double>(n));
        }
        return;
    }
    case ordered_json::value_t::number_float:
        bson_append_double(doc, key, key_length, value.get<double>());
        return;
    case ordered_json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        bson_append_utf8(doc, key, key_length, text.data(), static_cast<int>(text.size()));
        return;
    }
    case ordered_json::value_t::binary:
        // Binary data stops the whole conversion; the exception passes up through to_bson to its
        // caller.
        throw std::invalid_argument("binary JSON values are not supported");
    case ordered_json::value_t::array: {
        bson_t child;
        bson_append_array_begin(doc, key, key_length, &child);
        // BSON arrays are documents keyed "0", "1", "2" and so on; bson_uint32_to_string may point
        // item_key at a prebuilt string rather than at buffer, so item_key is what gets used.
        std::uint32_t index = 0;
        for (const auto& item : value) {
            char buffer[16];
            const char* item_key = nullptr;
            const auto length = bson_uint32_to_string(index++, &item_key, buffer, sizeof buffer);
            append_value(&child, item_key, static_cast<int>(length), item);
        }
        bson_append_array_end(doc, &child);
        return;
    }
    case ordered_json::value_t::object: {
        // Only a single-member object is examined; an $oid that is not a valid hex id, a
        // non-integer $date, or any extra member leaves the object as a plain subdocument.
        if (value.size() == 1) {
            const auto oid = value.find("$oid");
            if (oid != value.end() && oid->is_string() && bson_oid_is_valid(oid->get_ref<const std::string&>().c_str(),
                                                                             oid->get_ref<const std::string&>().size())) {
                bson_oid_t id;
                bson_oid_init_from_string(&id, oid->get_ref<const std::string&>().c_str());
                bson_append_oid(doc, key, key_length, &id);
                return;
            }
            const auto date = value.find("$date");
            if (date != value.end() && date->is_number_integer()) {
                bson_append_date_time(doc, key, key_length, date->get<std::int64_t>());
                return;
            }
        }
        bson_t child;
        bson_append_document_begin(doc, key, key_length, &child);
        append_object(&child, value);
        bson_append_document_end(doc, &child);
        return;
    }
    }
}

ordered_json children_to_json(const bson_iter_t& iter, bool array) {
    bson_iter_t child;
    ordered_json out = array ? ordered_json::array() : ordered_json::object();
    // If the child cannot be entered, an empty array or object is returned.
    if (!bson_iter_recurse(&iter, &child)) return out;
    while (bson_iter_next(&child)) {
        if (array) {
            out.push_back(value_to_json(child));
        } else {
            // A repeated key leaves a single entry holding the last value read.
            out[std::string(bson_iter_key(&child), bson_iter_key_len(&child))] = value_to_json(child);
        }
    }
    return out;
}

}  // namespace

BsonPtr to_bson(const ordered_json& value) {
    // Null yields an empty document; arrays, numbers and strings throw.
    if (!value.is_object() && !value.is_null()) throw std::invalid_argument("a BSON document must be a JSON object");
    BsonPtr doc;
    if (value.is_object()) append_object(doc.get(), value);
    return doc;
}

ordered_json value_to_json(const bson_iter_t& iter) {
    switch (bson_iter_type(&iter)) {
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&iter, &length);
        return std::string(text, length);
    }
    case BSON_TYPE_INT32:
        return bson_iter_int32(&iter);
    case BSON_TYPE_INT64:
        return bson_iter_int64(&iter);
    case BSON_TYPE_DOUBLE:
        return bson_iter_double(&iter);
    case BSON_TYPE_BOOL:
        return bson_iter_bool(&iter);
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return nullptr;
    case BSON_TYPE_OID: {
        // Twenty-four hex characters plus the terminator.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(&iter), hex);
        return ordered_json{{"$oid", std::string(hex)}};
    }
    case BSON_TYPE_DATE_TIME:
        return date_value(bson_iter_date_time(&iter));
    case BSON_TYPE_DOCUMENT:
        return children_to_json(iter, false);
    case BSON_TYPE_ARRAY:
        return children_to_json(iter, true);
    default: {
        // Rare types: libbson's relaxed extended JSON of a one-member document, member taken out.
        bson_t single = BSON_INITIALIZER;
        // The element is copied into a one-member document under "v" so libbson can render it as
        // extended JSON; that member is then read back out.
        bson_append_iter(&single, "v", 1, &iter);
        char* text = bson_as_relaxed_extended_json(&single, nullptr);
        bson_destroy(&single);
        ordered_json out;
        if (text) {
            // Parsing is done with exceptions off, and a missing "v" member falls back to null.
            out = ordered_json::parse(text, nullptr, false).value("v", ordered_json());
            bson_free(text);
        }
        return out;
    }
    }
}

ordered_json to_json(const bson_t& document) {
    ordered_json out = ordered_json::object();
    bson_iter_t iter;
    // A document the iterator cannot open gives an empty object.
    if (!bson_iter_init(&iter, &document)) return out;
    while (bson_iter_next(&iter)) {
        out[std::string(bson_iter_key(&iter), bson_iter_key_len(&iter))] = value_to_json(iter);
    }
    return out;
}

ordered_json new_object_id() {
    bson_oid_t id;
    // A null context makes libbson use its default context for generating the id.
    bson_oid_init(&id, nullptr);
    char hex[25];
    bson_oid_to_string(&id, hex);
    return ordered_json{{"$oid", std::string(hex)}};
}

}  // namespace qx::bson_json
