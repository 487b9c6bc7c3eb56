#include "store/mongodb/mongodb_manager.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

#include "common/console.h"
#include "common/http_session.h"
#include "config/secure_config.h"

namespace qx {
namespace {

const char* label(bool regiona) { return regiona ? "Regiona" : "Quarrix"; }

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
        text.replace(pos, what.size(), with);
    }
    return text;
}

// Scrubs the password, raw and in both encodings, and as the connection string writes it, out of a
// text that is about to be shown.
std::string scrub(std::string text, const std::string& password, const std::string& written) {
    for (const auto& form : {written, form_encode(password), url_encode(password), password}) {
        text = replace_all(std::move(text), form, "****");
    }
    return text;
}

// The password part of a connection string's user info as written there ("p%40ss" in
// "mongodb://u:p%40ss@host"); empty when it has none.
std::string written_password(const std::string& uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos) return {};
    const auto start = scheme + 3;
    const auto end_of_hosts = uri.find_first_of("/?", start);
    const auto at = uri.rfind('@', end_of_hosts == std::string::npos ? std::string::npos : end_of_hosts);
    if (at == std::string::npos || at < start) return {};
    const auto colon = uri.find(':', start);
    if (colon == std::string::npos || colon > at) return {};
    return uri.substr(colon + 1, at - colon - 1);
}

std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The connection string without its user info, for messages.
std::string without_userinfo(const std::string& uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos) return "(connection string)";
    const auto start = scheme + 3;
    const auto end_of_hosts = uri.find_first_of("/?", start);
    const auto at = uri.rfind('@', end_of_hosts == std::string::npos ? std::string::npos : end_of_hosts);
    if (at == std::string::npos || at < start) return uri.substr(0, end_of_hosts);
    return uri.substr(0, start) + uri.substr(at + 1, end_of_hosts == std::string::npos ? std::string::npos
                                                                                       : end_of_hosts - at - 1);
}

// The indexes that let a real MongoDB answer the phone check and the history without a collection
// scan: the check is one lookup per phone column, the history one `user_id` range newest first.
const nlohmann::ordered_json& companies_indexes() {
    static const nlohmann::ordered_json indexes = {
        {{"key", {{"telefon", 1}, {"user_id", 1}}}, {"name", "unique_phone_per_user"}, {"unique", true}},
        {{"key", {{"telefon_2", 1}, {"user_id", 1}}}, {"name", "phone2_per_user"}},
        {{"key", {{"user_id", 1}, {"created_at", -1}}}, {"name", "user_newest_first"}}};
    return indexes;
}

// A new database gets `companies` with its unique index; an existing collection stays as it is.
bool ensure_companies(mongo::Client& client, const std::string& database, bson_error_t& error) {
    mongoc_database_t* db = mongoc_client_get_database(client.get(), database.c_str());
    const auto opts = mongo::to_bson({{"filter", {{"name", "companies"}}}});
    char** names = mongoc_database_get_collection_names_with_opts(db, opts.get(), &error);
    bool ok = names != nullptr;
    bool exists = false;
    for (char** n = names; n && *n; ++n) exists = exists || std::string(*n) == "companies";
    bson_strfreev(names);
    if (ok && !exists) {
        mongoc_collection_t* created = mongoc_database_create_collection(db, "companies", nullptr, &error);
        ok = created != nullptr;
        if (created) mongoc_collection_destroy(created);
        const nlohmann::ordered_json index_command = {{"createIndexes", "companies"}, {"indexes", companies_indexes()}};
        ok = ok && client.command(database, index_command, nullptr, &error);
        if (ok) console_line("[OK] Quarrix 'companies' collection olusturuldu (unique: telefon+user_id)");
    }
    mongoc_database_destroy(db);
    return ok;
}

}  // namespace

ConnectionSettings ConnectionSettings::from_config() {
    ConnectionSettings s;
    s.uri = get_config("MONGODB_URI");
    s.host = get_config("MONGODB_HOST", s.host);
    s.port = get_config("MONGODB_PORT", s.port);
    s.username = get_config("MONGODB_USERNAME", s.username);
    s.password = get_config("MONGODB_PASSWORD");
    s.regiona_db = get_config("MONGODB_REGIONA_DB", s.regiona_db);
    s.quarrix_db = get_config("MONGODB_QUARRIX_DB", s.quarrix_db);
    return s;
}


std::string connection_string(const ConnectionSettings& settings, const std::string& database) {
    return "mongodb://" + form_encode(settings.username) + ":" + form_encode(settings.password) + "@" +
           settings.host + ":" + settings.port + "/" + database + "?authSource=admin";
}


// --- MongoDBManager -----------------------------------------------------------------------------

MongoDBManager::MongoDBManager() { mongo::init(); }

MongoDBManager::MongoDBManager(ConnectionSettings settings) : fixed_settings_(std::move(settings)) { mongo::init(); }

MongoDBManager::~MongoDBManager() = default;

ConnectionSettings MongoDBManager::settings() const {
    return fixed_settings_ ? *fixed_settings_ : ConnectionSettings::from_config();
}

std::string MongoDBManager::redact(std::string text) const {
    std::lock_guard lock(handles_mutex_);
    return scrub(std::move(text), last_password_, last_userinfo_);
}

std::string MongoDBManager::reference_location() const {
    try {
        return settings().regiona_db;
    } catch (const std::exception&) {
        return "(unknown)";
    }
}

std::string MongoDBManager::location() const {
    try {
        const ConnectionSettings s = settings();
        return s.uri.empty() ? s.host + ":" + s.port : without_userinfo(s.uri);
    } catch (const std::exception&) {
        return "(unknown)";
    }
}

std::string MongoDBManager::last_error() const {
    std::lock_guard lock(handles_mutex_);
    return last_error_;
}

std::optional<DatabaseHandle> MongoDBManager::snapshot(Which which) const {
    std::lock_guard lock(handles_mutex_);
    const auto& db = which == Which::Regiona ? regiona_db_ : quarrix_db_;
    if (!db) return std::nullopt;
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
    bool connected = false;
    {
        std::lock_guard lock(connect_mutex_);
        connected = connect(Which::Quarrix);
    }
    // What an earlier run could not deliver goes first (a no-op without an outbox or a queue).
    if (connected && waiting_count() > 0) drain_outbox();
    return connected;
}

// Lazy opening: two threads that find the handle empty together open one connection, not two.
bool MongoDBManager::ensure(Which which) {
    if (snapshot(which)) return true;
    std::lock_guard lock(connect_mutex_);
    if (snapshot(which)) return true;
    return connect(which);
}

std::optional<DatabaseHandle> MongoDBManager::quarrix_database() {
    if (!ensure(Which::Quarrix)) return std::nullopt;
    return snapshot(Which::Quarrix);
}

std::optional<DatabaseHandle> MongoDBManager::regiona_database() {
    if (!ensure(Which::Regiona)) return std::nullopt;
    return snapshot(Which::Regiona);
}

mongoc_uri_t* MongoDBManager::client_uri(const ConnectionSettings& s, const std::string& database,
                                         bson_error_t& error) {
    mongoc_uri_t* uri = mongoc_uri_new_with_error(
        s.uri.empty() ? connection_string(s, database).c_str() : s.uri.c_str(), &error);
    if (!uri) return nullptr;
    if (s.uri.empty()) {
        // libmongoc reads "+" in the user info literally (it is not a URL form decoder), so the
        // credentials are set once more as they are; the encoded string still carries the same login.
        mongoc_uri_set_username(uri, s.username.c_str());
        mongoc_uri_set_password(uri, s.password.c_str());
    } else if (const char* password = mongoc_uri_get_password(uri)) {
        std::lock_guard lock(handles_mutex_);
        last_password_ = password;
    }
    // A connection string's own time-outs stand; otherwise the application's.
    const auto timeout = static_cast<std::int32_t>(s.server_selection_timeout.count());
    for (const char* option : {MONGOC_URI_SERVERSELECTIONTIMEOUTMS, MONGOC_URI_CONNECTTIMEOUTMS}) {
        if (s.uri.empty() || !mongoc_uri_has_option(uri, option)) mongoc_uri_set_option_as_int32(uri, option, timeout);
    }
    return uri;
}

// Runs under connect_mutex_.
bool MongoDBManager::connect(Which which) {
    const bool regiona = which == Which::Regiona;
    const std::string name = label(regiona);
    auto set_handles = [&](std::shared_ptr<mongo::Pool> client, std::shared_ptr<const DatabaseHandle> db) {
        std::lock_guard lock(handles_mutex_);
        (regiona ? regiona_client_ : quarrix_client_) = std::move(client);
        (regiona ? regiona_db_ : quarrix_db_) = std::move(db);
    };

    // Every failure line goes through here: printed, and kept for the start-up error box.
    auto report = [&](const std::string& line) {
        console_line(line);
        std::lock_guard lock(handles_mutex_);
        last_error_ = line;
    };

    ConnectionSettings s;
    try {
        s = settings();
    } catch (const std::exception& e) {
        set_handles(nullptr, nullptr);
        report("[ERROR] " + name + " hata: " + redact(e.what()));
        return false;
    }
    {
        std::lock_guard lock(handles_mutex_);
        last_userinfo_ = written_password(s.uri);
        last_password_ = s.uri.empty() ? s.password : percent_decode(last_userinfo_);
        last_error_.clear();
    }
    if (s.uri.empty() && s.password.empty()) {
        set_handles(nullptr, nullptr);
        report("[ERROR] MONGODB_PASSWORD not found in secure config!");
        return false;
    }
    const std::string database = regiona ? s.regiona_db : s.quarrix_db;

    bson_error_t error{};
    mongoc_uri_t* uri = client_uri(s, database, error);
    if (!uri) {
        set_handles(nullptr, nullptr);
        // libmongoc may quote the string it could not read: only its reason is shown, scrubbed.
        report("[ERROR] " + name + " hata: " + (s.uri.empty() ? "" : "MONGODB_URI: ") +
               redact(mongo::error_text(error)));
        return false;
    }
    auto pool = mongo::Pool::create(uri, &error);
    mongoc_uri_destroy(uri);
    if (!pool) {
        set_handles(nullptr, nullptr);
        report("[ERROR] " + name + " hata: " + redact(mongo::error_text(error)));
        return false;
    }
    // The new client replaces the previous attempt's; the database handle waits for the ping.
    set_handles(pool, nullptr);

    auto fail = [&](const bson_error_t& failure) {
        const std::string kind = mongo::is_connection_error(failure) ? " baglanti hatasi: " : " hata: ";
        report("[ERROR] " + name + kind + redact(mongo::error_text(failure)));
        return false;
    };

    mongo::Client client(pool);
    if (!client.command("admin", {{"ping", 1}}, nullptr, &error)) return fail(error);

    auto handle = std::make_shared<const DatabaseHandle>(DatabaseHandle{pool, database});
    set_handles(pool, handle);
    if (regiona) {
        console_line("[OK] Regiona veritabanina baglandi");
        return true;
    }

    if (!ensure_companies(client, database, error)) return fail(error);
    console_line("[OK] Quarrix veritabanina baglandi");
    return true;
}

void MongoDBManager::close() {
    std::lock_guard lock(connect_mutex_);
    std::shared_ptr<mongo::Pool> regiona, quarrix;
    {
        std::lock_guard handles(handles_mutex_);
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

Result<std::vector<std::string>> MongoDBManager::quarrix_collection_names() {
    const auto db = quarrix_database();
    if (!db) return fail("Veritabani baglantisi yok");
    mongo::Client client = db->client();
    mongoc_database_t* database = mongoc_client_get_database(client.get(), db->name.c_str());
    bson_error_t failure;
    char** names = mongoc_database_get_collection_names_with_opts(database, nullptr, &failure);
    mongoc_database_destroy(database);
    if (!names) return fail(redact(mongo::error_text(failure)));
    std::vector<std::string> out;
    for (char** n = names; *n; ++n) out.emplace_back(*n);
    bson_strfreev(names);
    return out;
}

// --- reference data -------------------------------------------------------------------------------

std::vector<ProvinceRecord> MongoDBManager::get_provinces() {
    const auto db = regiona_database();
    if (!db) return {};
    const auto found = db->collection("provinces")
                           .find(nlohmann::ordered_json::object(),
                                 {{"projection", {{"_id", 0}, {"name", 1}, {"sql_id", 1}, {"plaka", 1}}},
                                  {"sort", {{"name", 1}}}});
    if (!found) {
        console_line("[ERROR] Il listesi alinamadi: " + redact(found.error()));
        return {};
    }
    std::vector<ProvinceRecord> out;
    out.reserve(found->size());
    for (const auto& doc : *found) {
        ProvinceRecord p;
        const auto name = doc.find("name");
        if (name != doc.end() && name->is_string()) p.name = name->get<std::string>();
        p.sql_id = doc.value("sql_id", nlohmann::ordered_json());
        p.plaka = doc.value("plaka", nlohmann::ordered_json());
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<DistrictRecord> MongoDBManager::get_districts(const nlohmann::ordered_json& province_sql_id) {
    const auto db = regiona_database();
    if (!db) return {};
    // $eq: the key is matched as a value even when it is a document.
    const auto found = db->collection("districts")
                           .find({{"province_id", {{"$eq", province_sql_id}}}},
                                 {{"projection", {{"_id", 0}, {"name", 1}, {"sql_id", 1}}}, {"sort", {{"name", 1}}}});
    if (!found) {
        console_line("[ERROR] Ilce listesi alinamadi: " + redact(found.error()));
        return {};
    }
    std::vector<DistrictRecord> out;
    out.reserve(found->size());
    for (const auto& doc : *found) {
        DistrictRecord d;
        const auto name = doc.find("name");
        if (name != doc.end() && name->is_string()) d.name = name->get<std::string>();
        d.sql_id = doc.value("sql_id", nlohmann::ordered_json());
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace qx
