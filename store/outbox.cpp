/*
 * Keeps listings that could not be delivered in an `outbox` table of the embedded file, ordered by
 * `seq`. push, front, pop and size each hold mutex_, lease a connection from the file's pool for
 * their own duration, and create the table on this object's first lease. push stores the record as
 * JSON with its created_at, email origin and facts. front rebuilds the oldest row as an Entry and
 * pop deletes it by seq, so a deliverer reads, delivers, then pops. of_file gives each file key
 * one live Outbox per process.
 */
#include "store/outbox.h"

#include <map>

#include "store/embedded/connection_pool.h"
#include "store/document_values.h"

namespace qx {
namespace {

void create_table(sqlite::Connection& db) {
    // AUTOINCREMENT never gives a deleted seq out again, so ORDER BY seq is the order of pushes.
    // queued_at is filled by SQLite in seconds, while the record's created_at is in milliseconds.
    db.exec(
        "CREATE TABLE IF NOT EXISTS outbox(seq INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, "
        "terminal_id TEXT NOT NULL, record TEXT NOT NULL, queued_at INTEGER NOT NULL DEFAULT (unixepoch()))");
}

// The twelve fields and the time of the save that could not reach the server: a listing that
// waited is stored with the time it was harvested, not the time it was delivered.
nlohmann::ordered_json queued_record(const BusinessRecord& record) {
    auto object = record.to_json();
    // A record without its own time gets the moment it was queued, on the local wall clock in
    // milliseconds; front later returns this as Entry::created_at.
    object["created_at"] = record.created_at.value_or(local_wall_clock_ms());
    if (record.email_origin != EmailOrigin::none) object[EMAIL_ORIGIN_KEY] = email_origin_value(record.email_origin);
    append_facts(object, record.facts);
    return object;
}

// A connection of the process's pool of the file, shared with the embedded store objects on it.
std::unique_ptr<sqlite::ConnectionPool::Lease> take(sqlite::ConnectionPool& pool, int busy_timeout_ms,
                                                   bool& table_made) {
    auto lease = std::make_unique<sqlite::ConnectionPool::Lease>(pool, busy_timeout_ms);
    // table_made is the object's table_made_, read and set under the mutex_ that every caller
    // holds, so the CREATE runs once per Outbox.
    if (!table_made) {
        create_table(**lease);
        table_made = true;
    }
    return lease;
}

}  // namespace

Outbox::Outbox(std::string path, int busy_timeout_ms)
    : path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms), pool_(sqlite::ConnectionPool::of_file(path_)) {}

Outbox::~Outbox() = default;

std::shared_ptr<Outbox> Outbox::of_file(const std::string& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<Outbox>> outboxes;
    // Keyed by the pool's key for the path rather than the text as given, so paths that give the
    // same key share one Outbox.
    const std::string key = sqlite::ConnectionPool::key_of(path);
    std::lock_guard lock(registry_mutex);
    auto& slot = outboxes[key];
    auto outbox = slot.lock();
    // The weak_ptr keeps no outbox alive: once every holder lets go, the next call makes a fresh
    // one whose delivered count starts again at 0.
    if (!outbox) {
        outbox = std::make_shared<Outbox>(path);
        slot = outbox;
    }
    return outbox;
}



std::int64_t Outbox::push(const BusinessRecord& record, const std::string& user_id, const std::string& terminal_id) {
    std::lock_guard lock(mutex_);
    const auto lease = take(*pool_, busy_timeout_ms_, table_made_);
    sqlite::Connection& db = **lease;
    sqlite::Statement(db, "INSERT INTO outbox(user_id, terminal_id, record) VALUES(?1, ?2, ?3)")
        .bind(1, user_id)
        .bind(2, terminal_id)
        .bind(3, queued_record(record).dump())
        .run();
    // A listing kept in a log that will not reach the file is not kept.
    if (const auto problem = pool_->log_problem()) throw std::runtime_error(*problem);
    // The answer counts every waiting row in the file, not only the rows this object pushed.
    sqlite::Statement count(db, "SELECT count(*) FROM outbox");
    count.step();
    return count.int64(0);
}

std::optional<Outbox::Entry> Outbox::front() {
    std::lock_guard lock(mutex_);
    const auto lease = take(*pool_, busy_timeout_ms_, table_made_);
    sqlite::Statement q(**lease, "SELECT seq, user_id, terminal_id, record FROM outbox ORDER BY seq LIMIT 1");
    if (!q.step()) return std::nullopt;
    const auto object = nlohmann::ordered_json::parse(q.text(3));
    Entry entry{q.int64(0), BusinessRecord::from_json(object), q.text(1), q.text(2), std::nullopt};
    // A created_at that is missing or not an integer leaves Entry::created_at empty.
    if (const auto at = object.find("created_at"); at != object.end() && at->is_number_integer()) {
        entry.created_at = at->get<std::int64_t>();
    }
    if (const auto origin = object.find(EMAIL_ORIGIN_KEY); origin != object.end() && origin->is_string()) {
        entry.record.email_origin = email_origin_of(origin->get<std::string>());
    }
    entry.record.facts = facts_from_json(object);
    return entry;
}

void Outbox::pop(std::int64_t seq) {
    std::lock_guard lock(mutex_);
    const auto lease = take(*pool_, busy_timeout_ms_, table_made_);
    // A seq that is no longer present deletes nothing and raises no error.
    sqlite::Statement(**lease, "DELETE FROM outbox WHERE seq = ?1").bind(1, seq).run();
}

std::int64_t Outbox::size() {
    std::lock_guard lock(mutex_);
    const auto lease = take(*pool_, busy_timeout_ms_, table_made_);
    sqlite::Statement q(**lease, "SELECT count(*) FROM outbox");
    q.step();
    return q.int64(0);
}

}  // namespace qx
