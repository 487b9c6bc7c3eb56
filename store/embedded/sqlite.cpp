#include "store/embedded/sqlite.h"

#include <cstring>
#include <filesystem>

#include "common/platform/files.h"

namespace qx::sqlite {
namespace {

// SQLite's words for the last failure, with the system's reason where SQLite keeps one: "disk I/O
// error" alone does not tell a full disk from a file nobody may read.
std::string reason_of(sqlite3* db) {
    std::string reason = sqlite3_errmsg(db);
    const int primary = sqlite3_extended_errcode(db) & 0xff, system_error = sqlite3_system_errno(db);
    if ((primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN) && system_error != 0) {
        reason += std::string(" (") + std::strerror(system_error) + ")";
    }
    return reason;
}

}  // namespace

Connection::Connection(const std::string& path, bool create) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db_ ? reason_of(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error(reason, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        sqlite3_free(message);
        fail({});
    }
}

void Connection::fail(const std::string& context) const {
    const std::string reason = reason_of(db_);
    throw Error(context.empty() ? reason : context + ": " + reason, sqlite3_extended_errcode(db_));
}

Statement::Statement(const Connection& connection, std::string_view sql) : connection_(connection) {
    if (sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        connection.fail({});
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        connection_.fail({});
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK) connection_.fail({});
    return *this;
}

Statement& Statement::bind_double(int index, double number) {
    if (sqlite3_bind_double(stmt_, index, number) != SQLITE_OK) connection_.fail({});
    return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    if (sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT) != SQLITE_OK) connection_.fail({});
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) connection_.fail({});
    return *this;
}

Statement& Statement::bind_missing(int index) {
    if (sqlite3_bind_zeroblob(stmt_, index, 0) != SQLITE_OK) connection_.fail({});
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    connection_.fail({});
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

namespace {

// Why a file that exists could not be taken into use, in the operator's words.
std::string open_failure(const std::string& path, const Error& e) {
    switch (e.code() & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return path + ": not a usable database file (" + e.what() + "); it was left unchanged";
    case SQLITE_READONLY:
        return path + ": the file or its folder cannot be written (" + e.what() + "); it was left unchanged";
    default: return path + ": the database cannot be opened (" + e.what() + "); it was left unchanged";
    }
}

}  // namespace

std::unique_ptr<Connection> open_store_file(const std::string& path, int busy_timeout_ms) {
    // Looked at and made private by path only: a descriptor of the file opened and closed here
    // beside SQLite's would drop this process's locks on it (see connection_pool.h).
    std::error_code looked;
    const bool exists = platform::file_status(path, looked).has_value();
    if (!exists && looked != std::errc::no_such_file_or_directory) throw Error(path + ": " + looked.message(), SQLITE_CANTOPEN);
    std::unique_ptr<Connection> db;
    try {
        db = std::make_unique<Connection>(path, !exists);
    } catch (const Error& e) {
        if (!exists) throw Error(path + ": " + e.reason(), e.code(), e.reason());
        throw Error(open_failure(path, e), e.code(), e.reason());
    }
    // Made now, still empty: private before anything is written. SQLite gives its -wal and -shm
    // the file's mode.
    if (!exists) {
        std::error_code made_private;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     made_private);
        if (made_private) throw Error(path + ": " + made_private.message(), SQLITE_CANTOPEN);
    }
    try {
        sqlite3_busy_timeout(db->get(), busy_timeout_ms);
        if (sqlite3_db_readonly(db->get(), "main") == 1) throw Error("read-only", SQLITE_READONLY);
        // Reads the header before anything is written: a file that is not a database stops here.
        db->exec("SELECT count(*) FROM sqlite_master");
        // The write-ahead log is made beside the file: a folder that cannot be written stops here.
        db->exec("PRAGMA journal_mode=WAL");
        db->exec("PRAGMA synchronous=FULL");
        return db;
    } catch (const Error& e) {
        throw Error(open_failure(path, e), e.code(), e.reason());
    }
}

Transaction::Transaction(Connection& connection) : connection_(connection) { connection_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (open_) sqlite3_exec(connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    connection_.exec("COMMIT");
    open_ = false;
}

}  // namespace qx::sqlite
