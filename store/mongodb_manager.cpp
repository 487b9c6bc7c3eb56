/*
 * Opens and holds the two pooled MongoDB connections and serves the reference-data queries on
 * them. connect() reads the settings, builds a URI with the credentials, creates a pool, pings
 * `admin`, and only then publishes the database handle under handles_mutex_. Readers reach the
 * handles through snapshot(), which copies them under that lock. ensure() serializes first
 * openings through connect_mutex_ with a second check under it. Every error text shown passes
 * through redact(), which masks the password of the last attempt. After the ping, connect() also
 * creates `companies` with its unique phone-per-operator index when the application database lacks
 * it.
 */
#include "store/mongodb_manager.h"

#include <algorithm>
#include <ctime>

#include "common/console.h"
#include "common/http_session.h"
#include "store/secure_config.h"

namespace qx {
namespace {

// The name each connection carries in its console lines.
const char* label(bool regiona) { return regiona ? "Regiona" : "Quarrix"; }

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    // An empty `what` would be found at every position and never end the loop, hence the early
    // return.
    if (what.empty()) return text;
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // matched again: replacing "a" with "aa" in "a" gives "aa" and stops.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
        text.replace(pos, what.size(), with);
    }
    return text;
}

// Scrubs the password, raw and in both encodings, out of a text that is about to be shown.
std::string scrub(std::string text, const std::string& password) {
    if (password.empty()) return text;
    // The password can show up form-encoded (as connection_string() writes it), URL-encoded, or
    // raw; each form is masked in turn.
    for (const auto& form : {form_encode(password), url_encode(password), password}) {
        text = replace_all(std::move(text), form, "****");
    }
    return text;
}

}  // namespace

// Each key falls back to the struct's default except the password, which has none; connect()
// refuses an empty password.
ConnectionSettings ConnectionSettings::from_config() {
    ConnectionSettings s;
    s.host = get_config("MONGODB_HOST", s.host);
    s.port = get_config("MONGODB_PORT", s.port);
    s.username = get_config("MONGODB_USERNAME", s.username);
    s.password = get_config("MONGODB_PASSWORD");
    s.regiona_db = get_config("MONGODB_REGIONA_DB", s.regiona_db);
    s.quarrix_db = get_config("MONGODB_QUARRIX_DB", s.quarrix_db);
    return s;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes one %XX per byte; for example "a b@"
// becomes "a+b%40".
std::string form_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then low: the byte 0x40 gives "%40".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only user name and password are encoded; host, port and database name go in as they are.
std::string connection_string(const ConnectionSettings& settings, const std::string& database) {
    return "mongodb://" + form_encode(settings.username) + ":" + form_encode(settings.password) + "@" +
           settings.host + ":" + settings.port + "/" + database + "?authSource=admin";
}

// The local broken-down time is reinterpreted as UTC by timegm, so the result is shifted by the
// local offset. At UTC+3, 12:00 UTC yields the milliseconds of 15:00 UTC. The millisecond fraction
// is split off because localtime_r works in whole seconds.
std::int64_t local_wall_clock_ms(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto millis = since_epoch - seconds;
    // For -1500 ms the cast gives -1 s and -500 ms; this turns them into -2 s and +500 ms, which
    // still sum to -1500.
    if (millis.count() < 0) {  // before 1970: keep the fraction positive
        seconds -= std::chrono::seconds(1);
        millis += std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<std::int64_t>(timegm(&local)) * 1000 + millis.count();
}

std::int64_t local_wall_clock_ms() { return local_wall_clock_ms(std::chrono::system_clock::now()); }

// --- MongoDBManager -----------------------------------------------------------------------------

MongoDBManager::MongoDBManager() { mongo::init(); }

MongoDBManager::MongoDBManager(ConnectionSettings settings) : fixed_settings_(std::move(settings)) { mongo::init(); }

MongoDBManager::~MongoDBManager() = default;

ConnectionSettings MongoDBManager::settings() const {
    // Fixed settings win; otherwise the configuration is read afresh on every call, so a changed
    // configuration counts from the next attempt.
    return fixed_settings_ ? *fixed_settings_ : ConnectionSettings::from_config();
}

std::string MongoDBManager::redact(std::string text) const {
    // Takes handles_mutex_ (not recursive), so it must not be called while that lock is held.
    std::lock_guard lock(handles_mutex_);
    return scrub(std::move(text), last_password_);
}

std::optional<DatabaseHandle> MongoDBManager::snapshot(Which which) const {
    std::lock_guard lock(handles_mutex_);
    const auto& db = which == Which::Regiona ? regiona_db_ : quarrix_db_;
    if (!db) return std::nullopt;
    // The handle is returned by value, so its pool stays alive for the caller after the lock is
    // released.
    return *db;
}

bool MongoDBManager::is_regiona_connected() const { return snapshot(Which::Regiona).has_value(); }
bool MongoDBManager::is_quarrix_connected() const { return snapshot(Which::Quarrix).has_value(); }
std::optional<DatabaseHandle> MongoDBManager::current_quarrix_database() const { return snapshot(Which::Quarrix); }

bool MongoDBManager::connect_regiona() {
    std::lock_guard lock(connect_mutex_);
    return connect(Which::Regiona);
}

bool MongoDBManager::connect_quarrix() {
    std::lock_guard lock(connect_mutex_);
    return connect(Which::Quarrix);
}

// Lazy opening: two threads that find the handle empty together open one connection, not two.
bool MongoDBManager::ensure(Which which) {
    // The first check skips the connect lock when the handle is already open. The second, under
    // the lock, catches a connection another thread finished while this one waited.
    if (snapshot(which)) return true;
    std::lock_guard lock(connect_mutex_);
    if (snapshot(which)) return true;
    return connect(which);
}

std::optional<DatabaseHandle> MongoDBManager::quarrix_database() {
    // close() can empty the handle between these two steps; the caller then gets nothing.
    if (!ensure(Which::Quarrix)) return std::nullopt;
    return snapshot(Which::Quarrix);
}

std::optional<DatabaseHandle> MongoDBManager::regiona_database() {
    if (!ensure(Which::Regiona)) return std::nullopt;
    return snapshot(Which::Regiona);
}

// Runs under connect_mutex_.
bool MongoDBManager::connect(Which which) {
    const bool regiona = which == Which::Regiona;
    const std::string name = label(regiona);
    // Both pointers are swapped under handles_mutex_ in one step. Each failure before the ping
    // clears both.
    auto set_handles = [&](std::shared_ptr<mongo::Pool> client, std::shared_ptr<const DatabaseHandle> db) {
        std::lock_guard lock(handles_mutex_);
        (regiona ? regiona_client_ : quarrix_client_) = std::move(client);
        (regiona ? regiona_db_ : quarrix_db_) = std::move(db);
    };

    ConnectionSettings s;
    try {
        s = settings();
    } catch (const std::exception& e) {
        set_handles(nullptr, nullptr);
        console_line("[ERROR] " + name + " hata: " + redact(e.what()));
        return false;
    }
    {
        std::lock_guard lock(handles_mutex_);
        // Stored before anything below can print, so errors of this attempt are scrubbed with its
        // own password.
        last_password_ = s.password;
    }
    if (s.password.empty()) {
        set_handles(nullptr, nullptr);
        console_line("[ERROR] MONGODB_PASSWORD not found in secure config!");
        return false;
    }
    const std::string database = regiona ? s.regiona_db : s.quarrix_db;

    bson_error_t error{};
    mongoc_uri_t* uri = mongoc_uri_new_with_error(connection_string(s, database).c_str(), &error);
    if (!uri) {
        set_handles(nullptr, nullptr);
        console_line("[ERROR] " + name + " hata: " + redact(mongo::error_text(error)));
        return false;
    }
    // libmongoc reads "+" in the user info literally (it is not a URL form decoder), so the
    // credentials are set once more as they are; the encoded string still carries the same login.
    mongoc_uri_set_username(uri, s.username.c_str());
    mongoc_uri_set_password(uri, s.password.c_str());
    // The same timeout bounds both server selection and the connect itself.
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                   static_cast<std::int32_t>(s.server_selection_timeout.count()));
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS,
                                   static_cast<std::int32_t>(s.server_selection_timeout.count()));
    auto pool = mongo::Pool::create(uri, &error);
    mongoc_uri_destroy(uri);
    if (!pool) {
        set_handles(nullptr, nullptr);
        console_line("[ERROR] " + name + " hata: " + redact(mongo::error_text(error)));
        return false;
    }
    // The new client replaces the previous attempt's; the database handle waits for the ping.
    set_handles(pool, nullptr);

    // Answers false so each failing step can `return fail(error)`; connection errors get their own
    // wording.
    auto fail = [&](const bson_error_t& failure) {
        const std::string kind = mongo::is_connection_error(failure) ? " baglanti hatasi: " : " hata: ";
        console_line("[ERROR] " + name + kind + redact(mongo::error_text(failure)));
        return false;
    };

    mongo::Client client(pool);
    // The ping proves the server answers and accepts the login before any database handle is
    // published.
    if (!client.command("admin", {{"ping", 1}}, nullptr, &error)) return fail(error);

    auto handle = std::make_shared<const DatabaseHandle>(DatabaseHandle{pool, database});
    // Published before the `companies` setup below, so a failure there answers false with the
    // handle already set.
    set_handles(pool, handle);
    if (regiona) {
        console_line("[OK] Regiona veritabanina baglandi");
        return true;
    }

    // A new database gets `companies` with its unique index; an existing collection stays as it is.
    mongoc_database_t* db = mongoc_client_get_database(client.get(), database.c_str());
    // The filter narrows the listing to `companies`; the loop still compares each returned name.
    const auto opts = mongo::to_bson({{"filter", {{"name", "companies"}}}});
    char** names = mongoc_database_get_collection_names_with_opts(db, opts.get(), &error);
    if (!names) {
        mongoc_database_destroy(db);
        return fail(error);
    }
    bool exists = false;
    // The list ends at a null pointer and is freed with bson_strfreev.
    for (char** n = names; *n; ++n) exists = exists || std::string(*n) == "companies";
    bson_strfreev(names);
    if (!exists) {
        mongoc_collection_t* created = mongoc_database_create_collection(db, "companies", nullptr, &error);
        if (!created) {
            mongoc_database_destroy(db);
            return fail(error);
        }
        mongoc_collection_destroy(created);
        // A unique key on (telefon, user_id): one operator stores a number at most once, while
        // different operators may each store it.
        const nlohmann::ordered_json index_command = {
            {"createIndexes", "companies"},
            {"indexes",
             {{{"key", {{"telefon", 1}, {"user_id", 1}}}, {"name", "unique_phone_per_user"}, {"unique", true}}}}};
        if (!client.command(database, index_command, nullptr, &error)) {
            mongoc_database_destroy(db);
            return fail(error);
        }
        console_line("[OK] Quarrix 'companies' collection olusturuldu (unique: telefon+user_id)");
    }
    mongoc_database_destroy(db);
    console_line("[OK] Quarrix veritabanina baglandi");
    return true;
}

void MongoDBManager::close() {
    // Holding connect_mutex_ keeps a concurrent connect() from publishing new handles while these
    // are taken down.
    std::lock_guard lock(connect_mutex_);
    std::shared_ptr<mongo::Pool> regiona, quarrix;
    {
        std::lock_guard handles(handles_mutex_);
        // The pools are moved out under the lock and released after it. A query that still holds a
        // DatabaseHandle keeps its pool alive until it finishes.
        regiona = std::move(regiona_client_);
        quarrix = std::move(quarrix_client_);
        regiona_db_.reset();
        quarrix_db_.reset();
    }
    if (regiona) {
        regiona.reset();
        console_line("[OK] Regiona baglantisi kapatildi");
    }
    if (quarrix) {
        quarrix.reset();
        console_line("[OK] Quarrix baglantisi kapatildi");
    }
}

std::optional<std::vector<std::string>> MongoDBManager::quarrix_collection_names(std::string* error) {
    // Opens the application database first when needed.
    const auto db = quarrix_database();
    if (!db) {
        if (error) *error = "Veritabani baglantisi yok";
        return std::nullopt;
    }
    mongo::Client client = db->client();
    mongoc_database_t* database = mongoc_client_get_database(client.get(), db->name.c_str());
    bson_error_t failure;
    // Without options every collection is listed. The database object is freed before the result
    // is checked, so both paths release it.
    char** names = mongoc_database_get_collection_names_with_opts(database, nullptr, &failure);
    mongoc_database_destroy(database);
    if (!names) {
        // The failure text is scrubbed of the password before it reaches the caller.
        if (error) *error = redact(mongo::error_text(failure));
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (char** n = names; *n; ++n) out.emplace_back(*n);
    bson_strfreev(names);
    return out;
}

// --- reference data -------------------------------------------------------------------------------

std::vector<ProvinceRecord> MongoDBManager::get_provinces() {
    const auto db = regiona_database();
    // Without a connection the list is empty; the opening attempt has already printed its own
    // lines.
    if (!db) return {};
    std::string error;
    // The projection drops `_id`; the server sorts by name.
    const auto found = db->collection("provinces")
                           .find(nlohmann::ordered_json::object(),
                                 {{"projection", {{"_id", 0}, {"name", 1}, {"sql_id", 1}, {"plaka", 1}}},
                                  {"sort", {{"name", 1}}}},
                                 &error);
    if (!found) {
        console_line("[ERROR] Il listesi alinamadi: " + redact(error));
        return {};
    }
    std::vector<ProvinceRecord> out;
    out.reserve(found->size());
    for (const auto& doc : *found) {
        ProvinceRecord p;
        const auto name = doc.find("name");
        // A missing or non-string name leaves the record's name empty.
        if (name != doc.end() && name->is_string()) p.name = name->get<std::string>();
        // `value` with a null default passes sql_id and plaka through as stored, or null when
        // absent.
        p.sql_id = doc.value("sql_id", nlohmann::ordered_json());
        p.plaka = doc.value("plaka", nlohmann::ordered_json());
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<DistrictRecord> MongoDBManager::get_districts(const nlohmann::ordered_json& province_sql_id) {
    const auto db = regiona_database();
    if (!db) return {};
    std::string error;
    // $eq: the key is matched as a value even when it is a document.
    const auto found = db->collection("districts")
                           .find({{"province_id", {{"$eq", province_sql_id}}}},
                                 {{"projection", {{"_id", 0}, {"name", 1}, {"sql_id", 1}}}, {"sort", {{"name", 1}}}},
                                 &error);
    // On a query error the failure is printed, scrubbed, and the list is empty, the same as with
    // no connection.
    if (!found) {
        console_line("[ERROR] Ilce listesi alinamadi: " + redact(error));
        return {};
    }
    std::vector<DistrictRecord> out;
    out.reserve(found->size());
    for (const auto& doc : *found) {
        DistrictRecord d;
        const auto name = doc.find("name");
        // Names are taken only when they are strings; `sql_id` passes through as stored, or null.
        if (name != doc.end() && name->is_string()) d.name = name->get<std::string>();
        d.sql_id = doc.value("sql_id", nlohmann::ordered_json());
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace qx
