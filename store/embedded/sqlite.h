#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement with bound
// parameters (values never enter the SQL text), and the failure's own text as an exception that
// the store turns into its console lines.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::sqlite {

class Error : public std::runtime_error {
public:
    // `reason`: SQLite's (or the system's) own words, when `what` puts them in a sentence.
    Error(const std::string& what, int code, std::string reason = {})
        : std::runtime_error(what), code_(code), reason_(reason.empty() ? what : std::move(reason)) {}
    int code() const { return code_; }
    const std::string& reason() const { return reason_; }

private:
    int code_;
    std::string reason_;
};

class Connection {
public:
    // Opens (creating when `create`) the file; throws Error when SQLite refuses.
    Connection(const std::string& path, bool create);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return db_; }

    // Runs statements without parameters (schema, pragmas); throws Error.
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& context) const;

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(const Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t number);
    Statement& bind_double(int index, double number);
    Statement& bind_blob(int index, const void* data, std::size_t size);
    Statement& bind_null(int index);
    // The stand-in for a missing key: a zero-length blob, which never equals a text or a number.
    // SQLite lets NULLs repeat in a unique index where MongoDB makes missing values collide.
    Statement& bind_missing(int index);

    // True when a row is ready, false when done; throws Error (with the SQLite code) on failure.
    bool step();
    // Steps to the end (statements without rows).
    void run();
    void reset();

    std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const;
    const void* blob(int column) const { return sqlite3_column_blob(stmt_, column); }
    int bytes(int column) const { return sqlite3_column_bytes(stmt_, column); }
    bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    const Connection& connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Opens a store file for reading and writing: made with mode 0600 when missing (an existing file
// is never re-created or truncated), busy time-out, WAL, synchronous=FULL. A file that is not a
// database, or cannot be written, throws Error before anything is written to it.
std::unique_ptr<Connection> open_store_file(const std::string& path, int busy_timeout_ms);

// A transaction that rolls back unless committed. IMMEDIATE takes the write lock at once, so a
// writer waits for another process's writer (busy time-out) instead of failing half-way.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool open_ = true;
};

}  // namespace qx::sqlite
