#include "store/embedded/connection_pool.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/platform/files.h"

namespace qx::sqlite {
namespace {

namespace fs = std::filesystem;

// The bytes SQLite read-locks for as long as a connection has the file open in WAL mode: the first
// of the database file's shared range, and the -shm file's "dead man switch".
constexpr unsigned long long SHARED_LOCK_BYTE = 0x40000002ULL;
constexpr unsigned long long SHM_ALIVE_BYTE = 128;

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<ConnectionPool>>& registry() {
    static std::map<std::string, std::weak_ptr<ConnectionPool>> pools;
    return pools;
}

bool covers(const platform::ByteLock& lock, unsigned long long byte) {
    return lock.start <= byte && (!lock.end || *lock.end >= byte);
}

// What this process locks: "file@byte" for the two bytes above; nothing when the system does not
// list locks.
std::optional<std::vector<std::string>> locks_of_this_process() {
    const auto locks = platform::byte_locks_of_this_process();
    if (!locks) return std::nullopt;
    std::vector<std::string> held;
    for (const auto& lock : *locks) {
        if (covers(lock, SHARED_LOCK_BYTE)) held.push_back(lock.file + "@db");
        if (covers(lock, SHM_ALIVE_BYTE)) held.push_back(lock.file + "@shm");
    }
    return held;
}

// A descriptor of this process on the file's -wal or -shm after it was deleted.
bool holds_deleted_log(const std::string& real_path) {
    return platform::holds_deleted_file({real_path + "-wal", real_path + "-shm"});
}

}  // namespace

std::string ConnectionPool::key_of(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : canonical.string();
}

std::shared_ptr<ConnectionPool> ConnectionPool::of_file(const std::string& path) {
    const std::string key = key_of(path);
    std::lock_guard lock(registry_mutex);
    auto& slot = registry()[key];
    if (auto pool = slot.lock()) return pool;
    std::shared_ptr<ConnectionPool> pool(new ConnectionPool(path));
    slot = pool;
    return pool;
}

ConnectionPool::ConnectionPool(std::string path) : path_(std::move(path)) {}

ConnectionPool::~ConnectionPool() {
    std::lock_guard lock(registry_mutex);
    const auto it = registry().find(key_of(path_));
    if (it != registry().end() && it->second.expired()) registry().erase(it);
}

ConnectionPool::Lease::Lease(ConnectionPool& pool, int busy_timeout_ms)
    : pool_(pool), db_(pool.acquire(busy_timeout_ms)) {}

ConnectionPool::Lease::~Lease() { pool_.release(std::move(db_)); }

std::unique_ptr<Connection> ConnectionPool::acquire(int busy_timeout_ms) {
    std::unique_ptr<Connection> db;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            db = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!db) {
        db = open_store_file(path_, busy_timeout_ms);
        learn_identity(*db);
    }
    sqlite3_busy_timeout(db->get(), busy_timeout_ms);
    return db;
}

void ConnectionPool::release(std::unique_ptr<Connection> connection) {
    if (!connection) return;
    // A statement that failed half-way leaves no transaction behind for the next user.
    if (!sqlite3_get_autocommit(connection->get())) sqlite3_exec(connection->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
}

// Runs right after a connection opened the file: the names the system gives the file and the locks
// this process holds on it, to find them again later. By path only, never by opening the file.
void ConnectionPool::learn_identity(Connection& db) {
    {
        std::lock_guard lock(mutex_);
        if (identity_known_) return;
    }
    // A read in WAL mode leaves the connection with its lasting locks on the file and its -shm.
    db.exec("SELECT count(*) FROM sqlite_master");
    std::lock_guard lock(mutex_);
    if (identity_known_) return;
    identity_known_ = true;
    std::error_code ec;
    const fs::path real = fs::canonical(path_, ec);
    if (!ec) real_path_ = real.string();
    const auto held = locks_of_this_process();
    if (!held) return;
    // Only locks seen now are looked for later: where the system names files otherwise, nothing is.
    const std::pair<std::optional<std::string>, const char*> wanted[] = {{platform::lock_file_key(path_), "@db"},
                                                                         {platform::lock_file_key(path_ + "-shm"), "@shm"}};
    for (const auto& [key, what] : wanted) {
        if (key && std::find(held->begin(), held->end(), *key + what) != held->end()) lock_keys_.push_back(*key + what);
    }
}

std::optional<std::string> ConnectionPool::log_problem() {
    std::string real_path;
    std::vector<std::string> lock_keys;
    {
        std::lock_guard lock(mutex_);
        real_path = real_path_;
        lock_keys = lock_keys_;
    }
    if (!real_path.empty() && holds_deleted_log(real_path)) {
        return "another program deleted its write-ahead log while this program was writing into it; what was "
               "saved since is not in the file (close the program and start it again)";
    }
    if (lock_keys.empty()) return std::nullopt;
    const auto held = locks_of_this_process();
    if (!held) return std::nullopt;
    const bool all_held = std::all_of(lock_keys.begin(), lock_keys.end(), [&held](const std::string& key) {
        return std::find(held->begin(), held->end(), key) != held->end();
    });
    if (all_held) return std::nullopt;
    return "this program lost its lock on the file (the file was opened and closed outside the store), so "
           "another program closing it would delete the log that holds what is saved now (close the program and "
           "start it again)";
}

}  // namespace qx::sqlite
