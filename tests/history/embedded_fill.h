#pragma once
// Puts many stored documents into an embedded store's file in one transaction, as the store keeps
// them (whole BSON with the indexed key columns): 20,000 saves one by one would each wait for the
// disk. The store must have made its tables first (connect_quarrix).
#include <string>
#include <vector>

#include "history_fixtures.h"

namespace qx::test {

// Each document needs an ObjectId `_id`, `telefon`, `user_id` and a date `created_at`.
void insert_embedded_companies(const std::string& db_path, const std::vector<BsonDoc>& documents);

}  // namespace qx::test
