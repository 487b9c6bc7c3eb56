/*
 * Writes prepared BSON documents straight into a SQLite file as rows of the companies table, all
 * in one transaction. Each row takes the ObjectId's 24-character hex form, telefon, user_id and
 * the created_at millisecond value in the key columns, an empty telefon_2, and the whole BSON
 * bytes in doc. A missing field or any SQLite error throws; before rethrowing, the statement is
 * finalized and the connection closed with the transaction still uncommitted.
 */
#include "embedded_fill.h"

#include <sqlite3.h>

#include <stdexcept>

namespace qx::test {

namespace {

// Throws with the key's name when the key is absent or not a UTF-8 string; the returned
// std::string is a copy, so it does not depend on the iterator.
std::string text_of(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) throw std::runtime_error(std::string("no ") + key);
    return bson_iter_utf8(&it, nullptr);
}

// SQLITE_DONE is accepted as well because sqlite3_step reports a finished INSERT that way.
void check(int result, sqlite3* db) {
    if (result != SQLITE_OK && result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

void insert_embedded_companies(const std::string& db_path, const std::vector<BsonDoc>& documents) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + db_path);
    sqlite3_stmt* insert = nullptr;
    try {
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO companies(id, telefon, telefon_2, user_id, created_at, doc) "
                                 "VALUES(?1, ?2, '', ?3, ?4, ?5)",
                                 -1, &insert, nullptr),
              db);
        for (const BsonDoc& document : documents) {
            const bson_t* doc = document.get();
            bson_iter_t it;
            if (!bson_iter_init_find(&it, doc, "_id")) throw std::runtime_error("no _id");
            // 24 hex digits plus the terminating NUL.
            char hex[25];
            bson_oid_to_string(bson_iter_oid(&it), hex);
            // Reusing the iterator leaves it on created_at, which bson_iter_date_time reads when
            // binding parameter 4.
            if (!bson_iter_init_find(&it, doc, "created_at")) throw std::runtime_error("no created_at");
            sqlite3_bind_text(insert, 1, hex, 24, SQLITE_TRANSIENT);
            // SQLITE_TRANSIENT makes SQLite copy the text before the temporary string returned by
            // text_of is destroyed at the end of this statement.
            sqlite3_bind_text(insert, 2, text_of(doc, "telefon").c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, text_of(doc, "user_id").c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, bson_iter_date_time(&it));
            sqlite3_bind_blob(insert, 5, bson_get_data(doc), static_cast<int>(doc->len), SQLITE_TRANSIENT);
            check(sqlite3_step(insert), db);
            // Reset lets the one prepared statement take the next document's bindings.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    } catch (...) {
        sqlite3_finalize(insert);
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

}  // namespace qx::test
