#include "store/mongodb/mongo.h"

#include <cctype>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "common/console.h"

namespace qx::mongo {
namespace {

void log_handler(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    // libmongoc logs every connection event, down to DEBUG, and repeats errors that the calling code
    // reports in its own words. Only what would otherwise go unseen reaches the console.
    if (level <= MONGOC_LOG_LEVEL_CRITICAL) {
        console_line(std::string("[ERROR] ") + (domain ? domain : "mongoc") + ": " + (message ? message : ""));
    }
}

void append_value(bson_t* doc, const char* key, int key_length, const ordered_json& value);

void append_object(bson_t* doc, const ordered_json& object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        append_value(doc, it.key().c_str(), static_cast<int>(it.key().size()), it.value());
    }
}

void append_value(bson_t* doc, const char* key, int key_length, const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
        bson_append_null(doc, key, key_length);
        return;
    case ordered_json::value_t::boolean:
        bson_append_bool(doc, key, key_length, value.get<bool>());
        return;
    case ordered_json::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
            bson_append_int32(doc, key, key_length, static_cast<std::int32_t>(n));
        } else {
            bson_append_int64(doc, key, key_length, n);
        }
        return;
    }
    case ordered_json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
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
        throw std::invalid_argument("binary JSON values are not supported");
    case ordered_json::value_t::array: {
        bson_t child;
        bson_append_array_begin(doc, key, key_length, &child);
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
    if (!bson_iter_recurse(&iter, &child)) return out;
    while (bson_iter_next(&child)) {
        if (array) {
            out.push_back(value_to_json(child));
        } else {
            out[std::string(bson_iter_key(&child), bson_iter_key_len(&child))] = value_to_json(child);
        }
    }
    return out;
}

}  // namespace

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_init();
        mongoc_log_set_handler(log_handler, nullptr);
    });
}

BsonPtr to_bson(const ordered_json& value) {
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
        bson_append_iter(&single, "v", 1, &iter);
        char* text = bson_as_relaxed_extended_json(&single, nullptr);
        bson_destroy(&single);
        ordered_json out;
        if (text) {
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
    if (!bson_iter_init(&iter, &document)) return out;
    while (bson_iter_next(&iter)) {
        out[std::string(bson_iter_key(&iter), bson_iter_key_len(&iter))] = value_to_json(iter);
    }
    return out;
}

ordered_json new_object_id() {
    bson_oid_t id;
    bson_oid_init(&id, nullptr);
    char hex[25];
    bson_oid_to_string(&id, hex);
    return ordered_json{{"$oid", std::string(hex)}};
}

std::string object_id_text(const ordered_json& value) {
    if (!value.is_object() || value.size() != 1) return {};
    const auto it = value.find("$oid");
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ordered_json date_value(std::int64_t ms) { return ordered_json{{"$date", ms}}; }

std::optional<std::int64_t> date_ms(const ordered_json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    const auto it = value.find("$date");
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string error_text(const bson_error_t& error) {
    if (error.message[0] != '\0') return error.message;
    return "code " + std::to_string(error.code);
}

bool is_connection_error(const bson_error_t& error) {
    if (error.domain == MONGOC_ERROR_SERVER_SELECTION || error.domain == MONGOC_ERROR_STREAM) return true;
    if (error.domain != MONGOC_ERROR_SERVER && error.domain != MONGOC_ERROR_WRITE_CONCERN) return false;
    switch (error.code) {
    case 6:      // HostUnreachable
    case 7:      // HostNotFound
    case 89:     // NetworkTimeout
    case 91:     // ShutdownInProgress
    case 189:    // PrimarySteppedDown
    case 262:    // ExceededTimeLimit
    case 9001:   // SocketException
    case 10107:  // NotWritablePrimary
    case 11600:  // InterruptedAtShutdown
    case 11602:  // InterruptedDueToReplStateChange
    case 13435:  // NotPrimaryNoSecondaryOk
    case 13436:  // NotPrimaryOrSecondary
        return true;
    default: return false;
    }
}

bool is_duplicate_key(const bson_error_t& error) {
    if (error.code == MONGOC_ERROR_DUPLICATE_KEY) return true;
    // Some servers report the refusal only in the message text.
    std::string text = error.message;
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("e11000") != std::string::npos;
}

// --- Pool -------------------------------------------------------------------------------------

std::shared_ptr<Pool> Pool::create(const mongoc_uri_t* uri, bson_error_t* error) {
    init();
    mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, error);
    if (!pool) return nullptr;
    mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
    mongoc_client_pool_set_appname(pool, "quarrix");
    return std::shared_ptr<Pool>(new Pool(pool));
}

Pool::~Pool() { mongoc_client_pool_destroy(pool_); }

// --- Client -----------------------------------------------------------------------------------

Client::Client(std::shared_ptr<Pool> pool) : pool_(std::move(pool)), client_(mongoc_client_pool_pop(pool_->get())) {}

Client::~Client() {
    if (client_) mongoc_client_pool_push(pool_->get(), client_);
}

Client::Client(Client&& other) noexcept : pool_(std::move(other.pool_)), client_(other.client_) {
    other.client_ = nullptr;
}

bool Client::command(const std::string& db, const ordered_json& cmd, ordered_json* reply, bson_error_t* error) const {
    const auto command = to_bson(cmd);
    bson_t answer;
    const bool ok = mongoc_client_command_simple(client_, db.c_str(), command.get(), nullptr, &answer, error);
    if (reply) *reply = to_json(answer);
    bson_destroy(&answer);
    return ok;
}

// --- Collection -------------------------------------------------------------------------------

Collection::Collection(std::shared_ptr<Pool> pool, const std::string& database, const std::string& name)
    : client_(std::move(pool)),
      name_(name),
      collection_(mongoc_client_get_collection(client_.get(), database.c_str(), name.c_str())) {}

Collection::~Collection() {
    if (collection_) mongoc_collection_destroy(collection_);
}

Collection::Collection(Collection&& other) noexcept
    : client_(std::move(other.client_)), name_(std::move(other.name_)), collection_(other.collection_) {
    other.collection_ = nullptr;
}

namespace {

void set_error(std::string* out, const std::string& text) {
    if (out) *out = text;
}

ordered_json with_id_first(const ordered_json& document) {
    if (document.contains("_id")) return document;
    ordered_json out = ordered_json::object();
    out["_id"] = new_object_id();
    for (auto it = document.begin(); it != document.end(); ++it) out[it.key()] = it.value();
    return out;
}

}  // namespace

std::optional<std::vector<ordered_json>> Collection::find(const ordered_json& filter, const ordered_json& options,
                                                          std::string* error) const {
    try {
        const auto query = to_bson(filter);
        const auto opts = to_bson(options);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection_, query.get(), opts.get(), nullptr);
        std::vector<ordered_json> out;
        const bson_t* doc = nullptr;
        while (mongoc_cursor_next(cursor, &doc)) out.push_back(to_json(*doc));
        bson_error_t failure;
        const bool failed = mongoc_cursor_error(cursor, &failure);
        mongoc_cursor_destroy(cursor);
        if (failed) {
            set_error(error, error_text(failure));
            return std::nullopt;
        }
        return out;
    } catch (const std::exception& e) {
        set_error(error, e.what());
        return std::nullopt;
    }
}

std::optional<std::optional<ordered_json>> Collection::find_one(const ordered_json& filter, const ordered_json& options,
                                                                std::string* error) const {
    ordered_json limited = options.is_object() ? options : ordered_json::object();
    limited["limit"] = 1;
    auto found = find(filter, limited, error);
    if (!found) return std::nullopt;
    if (found->empty()) return std::optional<ordered_json>();
    return std::optional<ordered_json>(std::move(found->front()));
}

std::optional<ordered_json> Collection::insert_one(const ordered_json& document, std::string* error) const {
    try {
        const ordered_json full = with_id_first(document);
        const auto doc = to_bson(full);
        bson_error_t failure;
        if (!mongoc_collection_insert_one(collection_, doc.get(), nullptr, nullptr, &failure)) {
            set_error(error, error_text(failure));
            return std::nullopt;
        }
        return full["_id"];
    } catch (const std::exception& e) {
        set_error(error, e.what());
        return std::nullopt;
    }
}

bool Collection::insert_many(const std::vector<ordered_json>& documents, std::string* error) const {
    if (documents.empty()) return true;
    mongoc_bulk_operation_t* bulk = nullptr;
    try {
        bulk = mongoc_collection_create_bulk_operation_with_opts(collection_, nullptr);
        bson_error_t failure;
        for (const auto& document : documents) {
            const auto doc = to_bson(with_id_first(document));
            if (!mongoc_bulk_operation_insert_with_opts(bulk, doc.get(), nullptr, &failure)) {
                mongoc_bulk_operation_destroy(bulk);
                set_error(error, error_text(failure));
                return false;
            }
        }
        const bool ok = mongoc_bulk_operation_execute(bulk, nullptr, &failure) != 0;
        mongoc_bulk_operation_destroy(bulk);
        if (!ok) set_error(error, error_text(failure));
        return ok;
    } catch (const std::exception& e) {
        mongoc_bulk_operation_destroy(bulk);
        set_error(error, e.what());
        return false;
    }
}

namespace {

std::optional<std::int64_t> run_delete(mongoc_collection_t* collection, const ordered_json& filter, bool many,
                                       std::string* error) {
    try {
        const auto selector = to_bson(filter);
        bson_t reply;
        bson_error_t failure;
        const bool ok = many ? mongoc_collection_delete_many(collection, selector.get(), nullptr, &reply, &failure)
                             : mongoc_collection_delete_one(collection, selector.get(), nullptr, &reply, &failure);
        std::int64_t deleted = 0;
        bson_iter_t iter;
        if (ok && bson_iter_init_find(&iter, &reply, "deletedCount")) deleted = bson_iter_as_int64(&iter);
        bson_destroy(&reply);
        if (!ok) {
            set_error(error, error_text(failure));
            return std::nullopt;
        }
        return deleted;
    } catch (const std::exception& e) {
        set_error(error, e.what());
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::int64_t> Collection::delete_one(const ordered_json& filter, std::string* error) const {
    return run_delete(collection_, filter, false, error);
}

std::optional<std::int64_t> Collection::delete_many(const ordered_json& filter, std::string* error) const {
    return run_delete(collection_, filter, true, error);
}

std::optional<std::int64_t> Collection::count(const ordered_json& filter, std::string* error) const {
    try {
        const auto query = to_bson(filter);
        bson_error_t failure;
        const std::int64_t n =
            mongoc_collection_count_documents(collection_, query.get(), nullptr, nullptr, nullptr, &failure);
        if (n < 0) {
            set_error(error, error_text(failure));
            return std::nullopt;
        }
        return n;
    } catch (const std::exception& e) {
        set_error(error, e.what());
        return std::nullopt;
    }
}

}  // namespace qx::mongo
