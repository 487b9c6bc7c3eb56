#include "store/outbox.h"

#include "store/embedded/sqlite.h"
#include "store/document_values.h"

namespace qx {
namespace {

// The file is opened for each use: the outbox is touched only while a server is away.
std::unique_ptr<sqlite::Connection> open_outbox(const std::string& path, int busy_timeout_ms) {
    auto db = sqlite::open_store_file(path, busy_timeout_ms);
    db->exec(
        "CREATE TABLE IF NOT EXISTS outbox(seq INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, "
        "terminal_id TEXT NOT NULL, record TEXT NOT NULL, queued_at INTEGER NOT NULL DEFAULT (unixepoch()))");
    return db;
}

// The twelve fields and the time of the save that could not reach the server: a listing that
// waited is stored with the time it was harvested, not the time it was delivered.
nlohmann::ordered_json queued_record(const BusinessRecord& record) {
    auto object = record.to_json();
    object["created_at"] = record.created_at.value_or(local_wall_clock_ms());
    return object;
}

}  // namespace

Outbox::Outbox(std::string path, int busy_timeout_ms) : path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms) {}

std::int64_t Outbox::push(const BusinessRecord& record, const std::string& user_id, const std::string& terminal_id) {
    std::lock_guard lock(mutex_);
    auto db = open_outbox(path_, busy_timeout_ms_);
    sqlite::Statement(*db, "INSERT INTO outbox(user_id, terminal_id, record) VALUES(?1, ?2, ?3)")
        .bind(1, user_id)
        .bind(2, terminal_id)
        .bind(3, queued_record(record).dump())
        .run();
    sqlite::Statement count(*db, "SELECT count(*) FROM outbox");
    count.step();
    return count.int64(0);
}

std::optional<Outbox::Entry> Outbox::front() {
    std::lock_guard lock(mutex_);
    auto db = open_outbox(path_, busy_timeout_ms_);
    sqlite::Statement q(*db, "SELECT seq, user_id, terminal_id, record FROM outbox ORDER BY seq LIMIT 1");
    if (!q.step()) return std::nullopt;
    const auto object = nlohmann::ordered_json::parse(q.text(3));
    Entry entry{q.int64(0), BusinessRecord::from_json(object), q.text(1), q.text(2), std::nullopt};
    if (const auto at = object.find("created_at"); at != object.end() && at->is_number_integer()) {
        entry.created_at = at->get<std::int64_t>();
    }
    return entry;
}

void Outbox::pop(std::int64_t seq) {
    std::lock_guard lock(mutex_);
    auto db = open_outbox(path_, busy_timeout_ms_);
    sqlite::Statement(*db, "DELETE FROM outbox WHERE seq = ?1").bind(1, seq).run();
}

std::int64_t Outbox::size() {
    std::lock_guard lock(mutex_);
    auto db = open_outbox(path_, busy_timeout_ms_);
    sqlite::Statement q(*db, "SELECT count(*) FROM outbox");
    q.step();
    return q.int64(0);
}

}  // namespace qx
