#pragma once
// What both backends do to a harvested record before it is stored: digits-only phones, the dates,
// the operator and installation ids; and the one BSON document that both store for it.
#include <bson/bson.h>

#include <string>

#include "store/business_record.h"

namespace qx {

// Writes the digits-only `telefon`/`telefon_2` (when not empty), `created_at` = `updated_at` = now
// (local wall clock), `user_id` and `terminal_id` (when given) into the caller's record.
void prepare_company(BusinessRecord& company_data, const std::string& user_id, const std::string& terminal_id);

// {_id, the twelve fields in record order, created_at, updated_at[, user_id][, terminal_id]
// [, email_kaynagi][, the listing's facts]} into `doc` (initialised by the caller). The record must
// have been prepared. The e-mail's origin, only with an address, and the facts that are known
// come last, so the specified members keep their places.
void append_company(bson_t* doc, const bson_oid_t& id, const BusinessRecord& company_data);

// The message of a save that the unique index refused.
std::string duplicate_phone_message(const BusinessRecord& company_data);

}  // namespace qx
