#pragma once
// One stored document as the history window and the exports hold it: an ordered field map whose
// values keep their database type (text, date, number, ...). Field names are interned, because
// 100,000 documents repeat the same dozen names.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

namespace qx {

using FieldKey = std::uint32_t;

// The interned key of a field name (thread-safe) and the name back.
FieldKey field_key(std::string_view name);
const std::string& field_name(FieldKey key);

enum class ValueKind : std::uint8_t { Text, Date, Int, Double, Bool, Null, ObjectId, Other };

struct HistoryValue {
    ValueKind kind = ValueKind::Text;
    union {
        std::int64_t number = 0;  // Date: ms since the epoch of the stored (unconverted) clock reading; Int; Bool 0/1
        double real;              // Double
    };
    std::string text;  // Text; ObjectId as 24 hex digits; Other: its relaxed extended JSON

    static HistoryValue make_text(std::string text);
    static HistoryValue make_date(std::int64_t ms);
    static HistoryValue make_int(std::int64_t value);
    static HistoryValue make_double(double value);
    static HistoryValue make_bool(bool value);
    static HistoryValue make_null();
    static HistoryValue make_object_id(std::string hex);
    static HistoryValue make_other(std::string json_text);

    // The value as text: a date as "%Y-%m-%d %H:%M:%S", a number or a flag as it reads.
    std::string to_text() const;
    // The value as the store takes it back (an `_id` to delete by); nothing for a value that
    // cannot have come from the store.
    std::optional<nlohmann::ordered_json> to_stored() const;
};

// "%Y-%m-%d %H:%M:%S" of a stored date, read without any time-zone conversion.
std::string format_stored_date(std::int64_t ms);

class HistoryDocument {
public:
    struct Field {
        FieldKey key;
        HistoryValue value;
    };

    const HistoryValue* find(FieldKey key) const;
    const HistoryValue* find(std::string_view name) const { return find(field_key(name)); }
    // Replaces the value of an existing field in place, else appends the field.
    void set(FieldKey key, HistoryValue value);
    void set(std::string_view name, HistoryValue value) { set(field_key(name), std::move(value)); }
    bool remove(FieldKey key);

    const std::vector<Field>& fields() const;
    bool empty() const { return fields().empty(); }

    // Text of a field for searching and filtering: missing is the empty text.
    std::string text_of(FieldKey key) const;
    // Text of a field for a table cell: missing is "N/A".
    QString cell_text(FieldKey key) const;

    // From a document as the store hands it (store/document_values.h).
    static HistoryDocument from_stored(const nlohmann::ordered_json& document);
    // Dates and ObjectIds come out as {"$date": ms} and {"$oid": hex}.
    nlohmann::ordered_json to_json() const;

private:
    // The fields, unshared before any change.
    std::vector<Field>& own_fields();

    // Shared by copies until one of them changes (copy on write), so a copy of 100,000 documents
    // for an export's worker costs a pointer each, and the worker reads fields nobody changes.
    std::shared_ptr<std::vector<Field>> fields_;
};

}  // namespace qx
