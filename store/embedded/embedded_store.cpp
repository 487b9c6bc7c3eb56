/*
 * Keeps both data sets in one SQLite file through the process-wide connection pool. Each
 * collection is a table whose `doc` column holds the whole BSON document, beside key columns
 * copied out of it for the indexes. Each public method first makes sure its side is connected;
 * connect runs the schema under connect_mutex_ and records the outcome under mutex_. The method
 * then takes a Lease for one operation and turns exceptions into a logged line, a failed Status or
 * an empty answer. Writes go through insert_into, which picks the columns by table name; reads
 * decode the stored blob in place.
 */
#include "store/embedded/embedded_store.h"

#include <algorithm>
#include <cstring>

#include "common/app_dir.h"
#include "common/console.h"
#include "common/json_file.h"
#include "common/text.h"
#include "store/company_document.h"
#include "config/secure_config.h"
#include "store/bson/bson_json.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;

// Codes that say the file cannot take any write now, whatever the listing: the run stops on them.
bool unwritable(int code) {
    // Only the primary result code counts: the low byte reduces an extended code such as
    // SQLITE_IOERR_WRITE to SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

// Collections with the key columns of the company records; the other tables hold documents only.
bool keyed_collection(const std::string& name) { return name == "companies" || name == "business_data"; }
// Tables that hold only an id and the document; delete_by_id and insert_document accept them
// beside the keyed ones.
bool plain_collection(const std::string& name) { return name == "whatsapp_api" || name == "whatsapp_sent"; }
// Only these two are accepted by count_reference and the public replace_reference.
bool reference_collection(const std::string& name) { return name == "provinces" || name == "districts"; }

// Table names below only ever come from the fixed sets above, never from outside input.
const char* REFERENCE_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS provinces(id TEXT NOT NULL UNIQUE, name, doc BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS districts(id TEXT NOT NULL UNIQUE, province_id, name, doc BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS provinces_by_name ON provinces(name);
CREATE INDEX IF NOT EXISTS districts_by_province ON districts(province_id, name);
)sql";

// With unique_phone_per_user, a second save of the same telefon for the same user_id fails with
// SQLITE_CONSTRAINT_UNIQUE, which save_company reports as a duplicate. SQLite treats NULLs in a
// UNIQUE index as distinct, so records saved without a user_id never clash.
const char* COMPANIES_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS companies(id TEXT NOT NULL UNIQUE, telefon, telefon_2, user_id, created_at,
                                     doc BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS unique_phone_per_user ON companies(telefon, user_id);
CREATE INDEX IF NOT EXISTS phone2_per_user ON companies(telefon_2, user_id);
CREATE INDEX IF NOT EXISTS user_newest_first ON companies(user_id, created_at DESC);
)sql";

// Created together with `companies` on connect; business_data is not, but only by insert_document
// when it is first written to.
const char* APPLICATION_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_api(id TEXT NOT NULL UNIQUE, doc BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS whatsapp_sent(id TEXT NOT NULL UNIQUE, doc BLOB NOT NULL);
)sql";

// There is no unique index here, so documents brought from elsewhere may repeat a phone.
const char* BUSINESS_DATA_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS business_data(id TEXT NOT NULL UNIQUE, telefon, telefon_2, user_id, created_at,
                                         doc BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS business_data_newest_first ON business_data(user_id, created_at DESC);
)sql";

// connect calls this before running the schema, to tell whether `companies` is new.
bool table_exists(const sqlite::Connection& db, const std::string& name) {
    sqlite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    q.bind(1, name);
    return q.step();
}

// A stored document, read in place.
bson_t stored_document(const sqlite::Statement& q, int column) {
    // bson_init_static borrows the column's bytes without copying them. The result is only valid
    // until the statement steps again or is destroyed. A null blob or a bad length throws.
    bson_t doc;
    const auto* data = static_cast<const uint8_t*>(q.blob(column));
    if (!data || !bson_init_static(&doc, data, static_cast<std::size_t>(q.bytes(column)))) {
        throw std::runtime_error("a stored document is damaged");
    }
    return doc;
}

ordered_json member(const bson_t& doc, const char* key) {
    bson_iter_t iter;
    // A missing member becomes JSON null; districts_of_provinces skips such rows.
    if (!bson_iter_init_find(&iter, &doc, key)) return nullptr;
    return bson_json::value_to_json(iter);
}

std::string member_text(const bson_t& doc, const char* key) {
    bson_iter_t iter;
    // A missing or non-text member gives an empty string, not an error.
    if (!bson_iter_init_find(&iter, &doc, key) || !BSON_ITER_HOLDS_UTF8(&iter)) return {};
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&iter, &length);
    return std::string(text, length);
}

// A key-column value for a JSON value: numbers and texts as themselves, null as "missing", any
// other value as its JSON text (marked, so it never equals a plain text).
void bind_json(sqlite::Statement& q, int index, const ordered_json& value) {
    // Null binds SQL NULL, which matches nothing under `=`, so a lookup by a null id returns no
    // rows.
    if (value.is_null()) {
        q.bind_missing(index);
    } else if (value.is_number_integer()) {
        q.bind(index, value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        q.bind_double(index, value.get<double>());
    } else if (value.is_string()) {
        q.bind(index, value.get_ref<const std::string&>());
    } else {
        // Example: the array [1,2] is bound as the text "j:[1,2]", while the plain string "[1,2]"
        // stays as it is, so the two never compare equal.
        q.bind(index, "j:" + value.dump());
    }
}

// The same for a member of a BSON document; dates as their milliseconds (they sort by time).
void bind_member(sqlite::Statement& q, int index, const bson_t& doc, const char* key) {
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, &doc, key)) {
        q.bind_missing(index);
        return;
    }
    // Texts, integers and dates bind natively so the indexes compare like with like; an int32 and
    // an int64 of the same number bind alike.
    switch (bson_iter_type(&iter)) {
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&iter, &length);
        q.bind(index, std::string_view(text, length));
        return;
    }
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64: q.bind(index, bson_iter_as_int64(&iter)); return;
    // Dates bind as their milliseconds, so ORDER BY created_at DESC gives the newest first.
    case BSON_TYPE_DATE_TIME: q.bind(index, bson_iter_date_time(&iter)); return;
    // Everything else, doubles included, goes through value_to_json and bind_json.
    default: bind_json(q, index, bson_json::value_to_json(iter));
    }
}

// The `id` column: an ObjectId as its 24 hex digits, any other `_id` as marked JSON text.
std::string id_key(const bson_t& doc) {
    bson_iter_t iter;
    // Every insert needs an `_id`; with_id supplies one for documents that come without.
    if (!bson_iter_init_find(&iter, &doc, "_id")) throw std::runtime_error("the document has no _id");
    if (BSON_ITER_HOLDS_OID(&iter)) {
        char hex[25];
        // bson_oid_to_string writes 24 hex digits plus a terminating NUL, hence the 25-byte
        // buffer.
        bson_oid_to_string(bson_iter_oid(&iter), hex);
        return hex;
    }
    // Example: an `_id` of 7 is stored as "j:7", and a text `_id` keeps its JSON quotes after
    // "j:", so neither can equal an ObjectId's bare hex.
    return "j:" + bson_json::value_to_json(iter).dump();
}

// The document as BSON with an `_id` in front when it has none.
bson_json::BsonPtr with_id(const ordered_json& document) {
    if (!document.is_object()) throw std::invalid_argument("a document must be an object");
    // An existing `_id` stays where it is; a fresh one goes first, followed by the members in
    // their order.
    if (document.contains("_id")) return bson_json::to_bson(document);
    ordered_json out = {{"_id", bson_json::new_object_id()}};
    for (const auto& [key, value] : document.items()) out[key] = value;
    return bson_json::to_bson(out);
}

}  // namespace

// --- connections ------------------------------------------------------------------------------

EmbeddedSettings EmbeddedSettings::from_config() {
    EmbeddedSettings s;
    // An empty setting keeps the path the settings already hold.
    const std::string path = get_config("QUARRIX_DB_PATH");
    if (!path.empty()) s.path = path;
    // The reference file always sits under the application directory; it is read only while the
    // reference tables are empty.
    s.reference_file = application_directory() / "data" / "turkey_regions.json";
    return s;
}

// A connection taken from the process's pool of the file for one operation on one thread.
class EmbeddedStore::Lease {
public:
    // pool_ is initialised before lease_ (declaration order), so the lease keeps the pool alive
    // even if close() drops the store's pointer in the meantime.
    explicit Lease(EmbeddedStore& store) : pool_(store.pool()), lease_(*pool_, store.settings_.busy_timeout_ms) {}
    sqlite::Connection& operator*() const { return *lease_; }
    sqlite::ConnectionPool& pool() const { return *pool_; }

private:
    std::shared_ptr<sqlite::ConnectionPool> pool_;  // alive while the lease is, whatever close() does
    sqlite::ConnectionPool::Lease lease_;
};

EmbeddedStore::EmbeddedStore() : EmbeddedStore(EmbeddedSettings::from_config()) {}
EmbeddedStore::EmbeddedStore(EmbeddedSettings settings) : settings_(std::move(settings)) {}
EmbeddedStore::~EmbeddedStore() = default;

std::string EmbeddedStore::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::optional<std::string> EmbeddedStore::unwritable_reason() const {
    std::lock_guard lock(mutex_);
    return unwritable_reason_;
}

bool EmbeddedStore::is_regiona_connected() const {
    std::lock_guard lock(mutex_);
    return regiona_open_;
}

bool EmbeddedStore::is_quarrix_connected() const {
    std::lock_guard lock(mutex_);
    return quarrix_open_;
}

std::shared_ptr<sqlite::ConnectionPool> EmbeddedStore::pool() {
    std::lock_guard lock(mutex_);
    // Made on first use and kept until close(); of_file returns the same pool to every store
    // object in this process that uses the file.
    if (!pool_) pool_ = sqlite::ConnectionPool::of_file(settings_.path);
    return pool_;
}

bool EmbeddedStore::connect_regiona() {
    std::lock_guard lock(connect_mutex_);
    return connect(true);
}

bool EmbeddedStore::connect_quarrix() {
    std::lock_guard lock(connect_mutex_);
    return connect(false);
}

bool EmbeddedStore::ensure(bool regiona) {
    // Checked twice: the quick test skips connect_mutex_ when already connected, and the repeat
    // under the lock stops two threads from both running connect.
    if (regiona ? is_regiona_connected() : is_quarrix_connected()) return true;
    std::lock_guard lock(connect_mutex_);
    if (regiona ? is_regiona_connected() : is_quarrix_connected()) return true;
    return connect(regiona);
}

// Runs under connect_mutex_.
bool EmbeddedStore::connect(bool regiona) {
    const std::string name = regiona ? "Regiona" : "Quarrix";
    {
        // The flag is cleared first, so a failed connect leaves it false rather than a stale true
        // from an earlier success.
        std::lock_guard lock(mutex_);
        (regiona ? regiona_open_ : quarrix_open_) = false;
    }
    try {
        Lease lease(*this);
        sqlite::Connection& db = *lease;
        if (regiona) {
            {
                // The reference schema commits before the data is loaded, because
                // load_shipped_reference opens its own transaction on the same connection.
                sqlite::Transaction tx(db);
                db.exec(REFERENCE_SCHEMA);
                tx.commit();
            }
            load_shipped_reference(db);
        } else {
            sqlite::Transaction tx(db);
            // Checked inside the transaction and before CREATE TABLE IF NOT EXISTS, so only the
            // connect that made the table prints the message.
            const bool created = !table_exists(db, "companies");
            db.exec(COMPANIES_SCHEMA);
            db.exec(APPLICATION_SCHEMA);
            tx.commit();
            if (created) console_line("[OK] Quarrix 'companies' collection olusturuldu (unique: telefon+user_id)");
        }
    } catch (const std::exception& e) {
        const std::string line = "[ERROR] " + name + " hata: " + e.what();
        console_line(line);
        // Only an SQLite error carries a code. A full disk, a read-only file or an I/O failure
        // sets unwritable_reason_; any other failure clears it.
        const auto* refused = dynamic_cast<const sqlite::Error*>(&e);
        std::lock_guard lock(mutex_);
        last_error_ = line;
        unwritable_reason_.reset();
        if (refused && unwritable(refused->code())) unwritable_reason_ = refused->reason();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        (regiona ? regiona_open_ : quarrix_open_) = true;
        // A successful connect clears the error and any unwritable reason left by an earlier
        // failure.
        last_error_.clear();
        unwritable_reason_.reset();
    }
    console_line(regiona ? "[OK] Regiona veritabanina baglandi" : "[OK] Quarrix veritabanina baglandi");
    return true;
}

void EmbeddedStore::load_shipped_reference(sqlite::Connection& db) {
    if (settings_.reference_file.empty()) return;
    {
        sqlite::Statement q(db, "SELECT (SELECT count(*) FROM provinces) + (SELECT count(*) FROM districts)");
        q.step();
        // Loads only into empty tables, so rows that are already there are never replaced by the
        // shipped file.
        if (q.int64(0) > 0) return;
    }
    const auto data = read_json_file(settings_.reference_file);
    // A missing or non-array member only prints a warning; the connect still counts as successful.
    if (!data || !data->is_object() || !data->contains("provinces") || !data->contains("districts") ||
        !(*data)["provinces"].is_array() || !(*data)["districts"].is_array()) {
        console_line("[WARNING] Reference data not loaded from " + settings_.reference_file.string() + ": " +
                     (data.ok() ? "provinces or districts missing" : data.error()));
        return;
    }
    // The counts in the message come from the same vectors that are stored.
    const std::vector<ordered_json> provinces((*data)["provinces"].begin(), (*data)["provinces"].end());
    const std::vector<ordered_json> districts((*data)["districts"].begin(), (*data)["districts"].end());
    // Both tables are replaced in one transaction: either both load or, on a throw, neither
    // changes.
    sqlite::Transaction tx(db);
    replace_reference(db, "provinces", provinces);
    replace_reference(db, "districts", districts);
    tx.commit();
    console_line("[OK] Reference data loaded: " + std::to_string(provinces.size()) + " provinces, " +
                 std::to_string(districts.size()) + " districts");
}

void EmbeddedStore::close() {
    bool regiona = false, quarrix = false;
    {
        // connect_mutex_ is taken before mutex_, the same order connect uses, so close cannot land
        // in the middle of a connect.
        std::lock_guard lock(connect_mutex_);
        std::lock_guard guard(mutex_);
        regiona = regiona_open_;
        quarrix = quarrix_open_;
        regiona_open_ = quarrix_open_ = false;
        // The connections stay open while another store object of this process uses the file.
        pool_.reset();
    }
    // Prints only for the sides that were open, so a second close is silent.
    if (regiona) console_line("[OK] Regiona baglantisi kapatildi");
    if (quarrix) console_line("[OK] Quarrix baglantisi kapatildi");
}

// --- writing documents ------------------------------------------------------------------------

void EmbeddedStore::insert_into(sqlite::Connection& db, const std::string& table, const bson_t& doc) {
    // The whole document is stored as the `doc` blob; the key columns are copies of its members
    // for the indexes and lookups.
    const auto data = bson_get_data(&doc);
    // A table name reaches the SQL text only after matching one of the fixed names; an unknown
    // name throws instead.
    if (keyed_collection(table)) {
        sqlite::Statement q(db, "INSERT INTO " + table +
                                    "(id, telefon, telefon_2, user_id, created_at, doc) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        q.bind(1, id_key(doc));
        bind_member(q, 2, doc, "telefon");
        bind_member(q, 3, doc, "telefon_2");
        bind_member(q, 4, doc, "user_id");
        bind_member(q, 5, doc, "created_at");
        q.bind_blob(6, data, doc.len);
        q.run();
    } else if (table == "provinces") {
        sqlite::Statement q(db, "INSERT INTO provinces(id, name, doc) VALUES(?1, ?2, ?3)");
        q.bind(1, id_key(doc));
        bind_member(q, 2, doc, "name");
        q.bind_blob(3, data, doc.len);
        q.run();
    } else if (table == "districts") {
        sqlite::Statement q(db, "INSERT INTO districts(id, province_id, name, doc) VALUES(?1, ?2, ?3, ?4)");
        q.bind(1, id_key(doc));
        bind_member(q, 2, doc, "province_id");
        bind_member(q, 3, doc, "name");
        q.bind_blob(4, data, doc.len);
        q.run();
    } else if (plain_collection(table)) {
        sqlite::Statement q(db, "INSERT INTO " + table + "(id, doc) VALUES(?1, ?2)");
        q.bind(1, id_key(doc));
        q.bind_blob(2, data, doc.len);
        q.run();
    } else {
        throw std::invalid_argument("unknown collection: " + table);
    }
}

void EmbeddedStore::replace_reference(sqlite::Connection& db, const std::string& collection,
                                      const std::vector<ordered_json>& documents) {
    // Every row is deleted before inserting, so the table ends holding exactly `documents`. Both
    // callers wrap this in a transaction, so a failed insert also rolls back the delete.
    sqlite::Statement(db, "DELETE FROM " + collection).run();
    for (const auto& document : documents) insert_into(db, collection, *with_id(document).get());
}

// --- reference data ---------------------------------------------------------------------------

std::vector<ProvinceRecord> EmbeddedStore::get_provinces() {
    if (!ensure(true)) return {};
    try {
        Lease lease(*this);
        // BINARY collation: byte order of the UTF-8 text, as MongoDB sorts without a collation.
        sqlite::Statement q(*lease, "SELECT doc FROM provinces ORDER BY name");
        std::vector<ProvinceRecord> out;
        while (q.step()) {
            const bson_t doc = stored_document(q, 0);
            // A missing `sql_id` or `plaka` comes out as JSON null; a missing name comes out as an
            // empty string.
            out.push_back({member_text(doc, "name"), member(doc, "sql_id"), member(doc, "plaka")});
        }
        return out;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Il listesi alinamadi: ") + e.what());
        return {};
    }
}

std::vector<DistrictRecord> EmbeddedStore::get_districts(const ordered_json& province_sql_id) {
    if (!ensure(true)) return {};
    try {
        Lease lease(*this);
        sqlite::Statement q(*lease, "SELECT doc FROM districts WHERE province_id = ?1 ORDER BY name");
        // Bound the way the stored province_id was, so numbers match numbers and a text id matches
        // only a text.
        bind_json(q, 1, province_sql_id);
        std::vector<DistrictRecord> out;
        while (q.step()) {
            const bson_t doc = stored_document(q, 0);
            out.push_back({member_text(doc, "name"), member(doc, "sql_id")});
        }
        return out;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Ilce listesi alinamadi: ") + e.what());
        return {};
    }
}

std::optional<std::vector<std::vector<DistrictRecord>>> EmbeddedStore::districts_of_provinces(
    const std::vector<ProvinceRecord>& provinces) {
    // One list per province, in the same positions; with no provinces the answer is returned
    // without even connecting.
    std::vector<std::vector<DistrictRecord>> out(provinces.size());
    if (provinces.empty()) return out;
    if (!ensure(true)) return std::nullopt;
    try {
        Lease lease(*this);
        // One pass over all districts instead of one query per province. Each district is compared
        // with every province key, so the work grows with districts times provinces. The name
        // order carries into each list.
        sqlite::Statement q(*lease, "SELECT doc FROM districts ORDER BY name");
        while (q.step()) {
            const bson_t doc = stored_document(q, 0);
            const ordered_json province_id = member(doc, "province_id");
            if (province_id.is_null()) continue;
            const DistrictRecord d{member_text(doc, "name"), member(doc, "sql_id")};
            for (std::size_t i = 0; i < provinces.size(); ++i) {
                if (provinces[i].key() == province_id) out[i].push_back(d);
            }
        }
        return out;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Ilce listesi alinamadi: ") + e.what());
        return std::nullopt;
    }
}

Result<std::int64_t> EmbeddedStore::count_reference(const std::string& collection) {
    if (!reference_collection(collection)) {
        return fail("unknown collection: " + collection);
    }
    if (!ensure(true)) {
        return fail("no connection to the reference database");
    }
    try {
        Lease lease(*this);
        sqlite::Statement q(*lease, "SELECT count(*) FROM " + collection);
        q.step();
        return q.int64(0);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Status EmbeddedStore::replace_reference(const std::string& collection, const std::vector<ordered_json>& documents) {
    if (!reference_collection(collection)) return fail("unknown collection: " + collection);
    if (!ensure(true)) return fail("no connection to the reference database");
    try {
        Lease lease(*this);
        sqlite::Transaction tx(*lease);
        // The same delete-and-insert that loading uses, inside a transaction, so a bad document
        // leaves the old rows in place.
        replace_reference(*lease, collection, documents);
        tx.commit();
        return {};
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// --- company records --------------------------------------------------------------------------

const char* EmbeddedStore::phone_check_sql(bool with_user) {
    // Two lookups, one per phone column, each served by its own index: an OR over both columns
    // would let the planner pick the user_id index and walk all of one operator's rows.
    return with_user ? "SELECT EXISTS(SELECT 1 FROM companies WHERE telefon = ?1 AND user_id = ?2)"
                       " OR EXISTS(SELECT 1 FROM companies WHERE telefon_2 = ?1 AND user_id = ?2)"
                     : "SELECT EXISTS(SELECT 1 FROM companies WHERE telefon = ?1)"
                       " OR EXISTS(SELECT 1 FROM companies WHERE telefon_2 = ?1)";
}

// Served by the user_newest_first index; ?2 caps the number of rows.
const char* EmbeddedStore::history_page_sql() {
    return "SELECT doc FROM companies WHERE user_id = ?1 ORDER BY created_at DESC LIMIT ?2";
}

bool EmbeddedStore::check_phone_exists(const std::string& telefon, const std::string& user_id,
                                       const std::string& /*terminal_id*/) {
    // Failing to connect or to query answers false, the same as "not stored".
    if (!ensure(false)) return false;
    try {
        Lease lease(*this);
        sqlite::Statement q(*lease, phone_check_sql(!user_id.empty()));
        // Reduced to digits the way save_company stores it, so a number written with spaces or
        // brackets still matches.
        q.bind(1, digits_only(telefon));
        // Without a user id the query has no ?2 and looks at every operator's rows.
        if (!user_id.empty()) q.bind(2, user_id);
        return q.step() && q.int64(0) != 0;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Telefon kontrolu hatasi: ") + e.what());
        return false;
    }
}

SaveResult EmbeddedStore::save_company(BusinessRecord& company_data, const std::string& user_id,
                                       const std::string& terminal_id) {
    if (!ensure(false)) return {SaveResult::Kind::Failed, "Veritabani baglantisi yok"};
    try {
        // The caller's record is changed here even if the insert below fails.
        prepare_company(company_data, user_id, terminal_id);
        bson_oid_t oid;
        // A null context makes libbson use its default process-wide context for the new ObjectId.
        bson_oid_init(&oid, nullptr);
        bson_json::BsonPtr doc;
        append_company(doc.get(), oid, company_data);
        Lease lease(*this);
        // Autocommit: with synchronous=FULL the record is on disk when the insert returns, in the
        // file's log, unless that log is no longer the file's (see ConnectionPool).
        insert_into(*lease, "companies", *doc.get());
        // Checked after the commit. If the log or the locks were lost, the save is reported as
        // Unwritable and `id` is not written back.
        if (const auto problem = lease.pool().log_problem()) {
            return {SaveResult::Kind::Unwritable, "Hata: " + *problem};
        }
        char hex[25];
        bson_oid_to_string(&oid, hex);
        company_data.id = hex;
        return SaveResult::saved();
    } catch (const sqlite::Error& e) {
        // SQLite's message names the columns of the violated index. Only a clash on the phone
        // index counts as a duplicate; a clash on `id` falls through to the general failure.
        if (e.code() == SQLITE_CONSTRAINT_UNIQUE && std::strstr(e.what(), "companies.telefon")) {
            return {SaveResult::Kind::Duplicate, duplicate_phone_message(company_data)};
        }
        // A full, read-only or unreachable file is reported as Unwritable so the run can stop; any
        // other SQLite error fails only this record.
        return {unwritable(e.code()) ? SaveResult::Kind::Unwritable : SaveResult::Kind::Failed,
                std::string("Hata: ") + e.what()};
    } catch (const std::exception& e) {
        return {SaveResult::Kind::Failed, std::string("Hata: ") + e.what()};
    }
}

std::int64_t EmbeddedStore::get_company_count() {
    // 0 also when the store cannot connect or the count fails.
    if (!ensure(false)) return 0;
    try {
        Lease lease(*this);
        sqlite::Statement q(*lease, "SELECT count(*) FROM companies");
        q.step();
        return q.int64(0);
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Firma sayisi alinamadi: ") + e.what());
        return 0;
    }
}

// --- history ----------------------------------------------------------------------------------

Result<std::vector<std::string>> EmbeddedStore::quarrix_collection_names() {
    if (!ensure(false)) {
        return fail("Veritabani baglantisi yok");
    }
    try {
        Lease lease(*this);
        // Only the four application tables are listed, in name order; business_data appears only
        // once it exists.
        sqlite::Statement q(*lease,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('companies', 'business_data', 'whatsapp_api', 'whatsapp_sent') ORDER BY name");
        std::vector<std::string> out;
        while (q.step()) out.push_back(q.text(0));
        return out;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Status EmbeddedStore::read_operator_documents(const std::string& collection, const std::string& user_id, bool with_id,
                                              const DocumentVisitor& visit) {
    // Only the two tables with a user_id column can be read by operator.
    if (!keyed_collection(collection)) return fail("unknown collection: " + collection);
    if (!ensure(false)) return fail("Database connection failed");
    try {
        Lease lease(*this);
        sqlite::Statement q(*lease, "SELECT doc FROM " + collection + " WHERE user_id = ?1 ORDER BY created_at DESC");
        q.bind(1, user_id);
        // Each row is decoded and handed over before the next step. A visitor that returns false
        // stops the read, which still reports success.
        while (q.step()) {
            ordered_json document = bson_json::to_json(stored_document(q, 0));
            if (!with_id) document.erase("_id");
            if (!visit(std::move(document))) break;
        }
        return {};
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<std::int64_t> EmbeddedStore::delete_by_id(const std::string& collection, const ordered_json& id) {
    if (!keyed_collection(collection) && !plain_collection(collection)) {
        return fail("unknown collection: " + collection);
    }
    // Unlike the other methods this one does not connect: a deletion works only on a connection
    // that is already open.
    if (!is_quarrix_connected()) {
        return fail("Database connection failed");
    }
    try {
        Lease lease(*this);
        sqlite::Statement q(*lease, "DELETE FROM " + collection + " WHERE id = ?1");
        // The id is wrapped as {_id: id} and passed through the same id_key as inserts. So
        // {"$oid": hex} becomes the bare hex, and any other value becomes the same marked text it
        // was stored under.
        q.bind(1, id_key(*bson_json::to_bson(ordered_json{{"_id", id}}).get()));
        q.run();
        // sqlite3_changes counts the rows of the last statement on this connection, here the
        // DELETE: 0 or 1, because `id` is unique.
        return static_cast<std::int64_t>(sqlite3_changes((*lease).get()));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Status EmbeddedStore::insert_document(const std::string& collection, const ordered_json& document) {
    if (!keyed_collection(collection) && !plain_collection(collection)) {
        return fail("unknown collection: " + collection);
    }
    if (!ensure(false)) return fail("no database connection");
    try {
        Lease lease(*this);
        // business_data's table is created on its first insert, not on connect.
        if (collection == "business_data") (*lease).exec(BUSINESS_DATA_SCHEMA);
        insert_into(*lease, collection, *with_id(document).get());
        return {};
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// --- WhatsApp gateway and sent log ------------------------------------------------------------

Result<std::optional<ordered_json>> EmbeddedStore::find_active_gateway() {
    if (!ensure(false)) {
        return fail("no database connection");
    }
    try {
        Lease lease(*this);
        // The first active document in insertion order: the table is a handful of rows.
        sqlite::Statement q(*lease, "SELECT doc FROM whatsapp_api ORDER BY rowid");
        while (q.step()) {
            const bson_t doc = stored_document(q, 0);
            // Active means `is_active` is exactly boolean true; a 1 or "true" does not count.
            if (member(doc, "is_active") == ordered_json(true)) return std::optional<ordered_json>(bson_json::to_json(doc));
        }
        return std::optional<ordered_json>();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Status EmbeddedStore::write_gateway(const ordered_json& document) {
    if (!ensure(false)) return fail("no connection to the application database");
    try {
        // A document without `instance_name` matches only existing rows that also lack it, since
        // both sides are null.
        const ordered_json instance = document.value("instance_name", ordered_json());
        const bool active = document.value("is_active", false);
        Lease lease(*this);
        sqlite::Connection& db = *lease;
        sqlite::Transaction tx(db);
        // All rows are read first, in insertion order, so the choices below see the table as it
        // was before any change.
        std::vector<std::pair<std::int64_t, ordered_json>> rows;
        {
            sqlite::Statement q(db, "SELECT rowid, doc FROM whatsapp_api ORDER BY rowid");
            while (q.step()) rows.emplace_back(q.int64(0), bson_json::to_json(stored_document(q, 1)));
        }
        // The documents a shared server ends with (MongoDBManager::write_gateway), here in one step.
        const auto update = [&db](std::int64_t rowid, const ordered_json& replacement) {
            const auto doc = bson_json::to_bson(replacement);
            sqlite::Statement(db, "UPDATE whatsapp_api SET doc = ?2 WHERE rowid = ?1")
                .bind(1, rowid)
                .bind_blob(2, bson_get_data(doc.get()), doc.get()->len)
                .run();
        };
        const auto is_active = [](const ordered_json& existing) {
            return existing.value("is_active", ordered_json()) == ordered_json(true);
        };
        const auto of_instance = [&instance](const ordered_json& existing) {
            return existing.value("instance_name", ordered_json()) == instance;
        };
        // Example: an active document for instance B, with row 1 active for A and row 2 holding B.
        // Row 1 becomes the target and takes B's members, and row 2 is deleted as a second B.
        auto target = rows.end();
        if (active) target = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return is_active(row.second); });
        if (target == rows.end()) {
            target = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return of_instance(row.second); });
        }
        if (target == rows.end()) {
            insert_into(db, "whatsapp_api", *with_id(document).get());
        } else {
            // The target keeps its own `_id`; any `_id` in the new document is ignored.
            ordered_json replacement = {{"_id", target->second["_id"]}};
            for (const auto& [key, value] : document.items()) {
                if (key != "_id") replacement[key] = value;
            }
            update(target->first, replacement);
        }
        // Every other row of the same instance is deleted. When the new document is active, every
        // other active row is switched off, so it ends as the only active one.
        for (auto row = rows.begin(); row != rows.end(); ++row) {
            if (row == target) continue;
            if (of_instance(row->second)) {
                sqlite::Statement(db, "DELETE FROM whatsapp_api WHERE rowid = ?1").bind(1, row->first).run();
            } else if (active && is_active(row->second)) {
                row->second["is_active"] = false;
                update(row->first, row->second);
            }
        }
        // All changes commit together; a throw leaves the table as it was.
        tx.commit();
        return {};
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Status EmbeddedStore::insert_sent_message(const ordered_json& document) {
    return insert_document("whatsapp_sent", document);
}

}  // namespace qx
