/*
 * Turns a harvested record into the one stored BSON document that both backends share.
 * prepare_company first normalises the phones and stamps the dates and ids on the caller's record.
 * append_company then writes the fixed members in record order, followed by the optional origin
 * and facts. Facts are built as JSON by append_facts and converted member by member.
 */
#include "store/company_document.h"

#include "common/text.h"
#include "store/document_values.h"

namespace qx {
namespace {

void append_text(bson_t* doc, const char* key, const std::string& value) {
    bson_append_utf8(doc, key, -1, value.data(), static_cast<int>(value.size()));
}

// A number, integer or not, is stored as a double; an object, bool or null fact is not written at
// all.
void append_fact(bson_t* doc, const std::string& key, const nlohmann::ordered_json& value) {
    if (value.is_number()) {
        bson_append_double(doc, key.c_str(), -1, value.get<double>());
    } else if (value.is_string()) {
        append_text(doc, key.c_str(), value.get<std::string>());
    } else if (value.is_array()) {
        bson_t list;
        bson_append_array_begin(doc, key.c_str(), -1, &list);
        // Elements are keyed "0", "1", ... as BSON arrays require; every element must be a string,
        // or get<std::string> throws.
        for (std::size_t i = 0; i < value.size(); ++i) append_text(&list, std::to_string(i).c_str(), value[i].get<std::string>());
        bson_append_array_end(doc, &list);
    }
}

}  // namespace

void prepare_company(BusinessRecord& company_data, const std::string& user_id, const std::string& terminal_id) {
    if (!company_data.telefon.empty()) company_data.telefon = digits_only(company_data.telefon);
    if (!company_data.telefon_2.empty()) company_data.telefon_2 = digits_only(company_data.telefon_2);
    const std::int64_t now = local_wall_clock_ms();
    company_data.created_at = now;
    company_data.updated_at = now;
    if (!user_id.empty()) company_data.user_id = user_id;
    if (!terminal_id.empty()) company_data.terminal_id = terminal_id;
}

void append_company(bson_t* doc, const bson_oid_t& id, const BusinessRecord& company_data) {
    bson_append_oid(doc, "_id", 3, &id);
    const auto values = company_data.values();
    for (std::size_t i = 0; i < BusinessRecord::keys.size(); ++i) append_text(doc, BusinessRecord::keys[i], *values[i]);
    // A record that was never prepared has no dates and would store 0, the epoch.
    bson_append_date_time(doc, "created_at", -1, company_data.created_at.value_or(0));
    bson_append_date_time(doc, "updated_at", -1, company_data.updated_at.value_or(0));
    if (company_data.user_id) append_text(doc, "user_id", *company_data.user_id);
    if (company_data.terminal_id) append_text(doc, "terminal_id", *company_data.terminal_id);
    // The origin goes in only beside a non-empty address, so an empty e-mail or a `none` origin
    // leaves the member out.
    if (!company_data.email.empty() && company_data.email_origin != EmailOrigin::none) {
        append_text(doc, EMAIL_ORIGIN_KEY, email_origin_value(company_data.email_origin));
    }
    nlohmann::ordered_json facts = nlohmann::ordered_json::object();
    append_facts(facts, company_data.facts);
    for (const auto& [key, value] : facts.items()) append_fact(doc, key, value);
}

std::string duplicate_phone_message(const BusinessRecord& company_data) {
    return "Telefon bu kullanici icin zaten kayitli: " + company_data.telefon;
}

}  // namespace qx
