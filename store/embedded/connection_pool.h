#pragma once
// ConnectionPool: this process's connections to one store file, shared by every store object that
// uses the file (the run's, the history's, the gateway panel's, the notifier's, the outbox).
//
// SQLite's locks on the file are POSIX advisory locks, and those belong to the process, not to a
// descriptor: closing ANY descriptor of the file in this process drops them all. The next program
// that closes its connection then believes it is the last one, checkpoints, and deletes the -wal
// and -shm this process still writes into; what is saved after that never reaches the file.
// SQLite keeps its own connections of one process apart (it holds back the close of a descriptor
// while the process has a lock on the file), so the rules are:
//   - the file and its -wal/-shm are opened by SQLite connections only: a check or a mode fix
//     goes by path (stat, chmod), never by open;
//   - connections are kept and shared, one pool per process and file, not opened per use.
// Weighed and left: `PRAGMA locking_mode=EXCLUSIVE` would shut quarrix-admin and a second
// quarrix-run out of the file; SQLITE_FCNTL_PERSIST_WAL only keeps the connection that sets it
// from deleting the log, and the one that deletes it belongs to the other program.
//
// Code outside the store can still open the file (a file dialog that reads files to tell their
// type did). log_problem() tells after a write whether it can be lost; the store then reports the
// listing as not safely stored instead of saved.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/embedded/sqlite.h"

namespace qx::sqlite {

class ConnectionPool {
public:
    // The pool of `path` in this process (the same file under another spelling is the same pool),
    // made when none is alive. Opens nothing yet.
    static std::shared_ptr<ConnectionPool> of_file(const std::string& path);
    // The one name of the file that `path` names: absolute, links resolved as far as they exist.
    static std::string key_of(const std::string& path);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A connection for one operation on one thread, given back when the lease ends.
    class Lease {
    public:
        Lease(ConnectionPool& pool, int busy_timeout_ms);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Connection& operator*() const { return *db_; }

    private:
        ConnectionPool& pool_;
        std::unique_ptr<Connection> db_;
    };

    // Why a write committed now may not be in the file after this process ends, or nothing when
    // it is safe: this process lost its locks on the file or its -shm, or writes into a log another
    // program deleted. Nothing too where the system cannot tell (no /proc).
    std::optional<std::string> log_problem();
    const std::string& path() const { return path_; }

private:
    explicit ConnectionPool(std::string path);
    std::unique_ptr<Connection> acquire(int busy_timeout_ms);
    void release(std::unique_ptr<Connection> connection);
    void learn_identity(Connection& db);

    const std::string path_;
    std::mutex mutex_;  // guards everything below
    std::vector<std::unique_ptr<Connection>> idle_;
    // How the system names the file and this process's read locks on it and its -shm, learnt from
    // the first connection; empty where it cannot be learnt (then only the deleted log is looked for).
    bool identity_known_ = false;
    std::vector<std::string> lock_keys_;  // "major:minor:inode@db" or "@shm": locks that must stay
    std::string real_path_;  // the file's resolved path, as /proc/self/fd shows its -wal and -shm
};

}  // namespace qx::sqlite
