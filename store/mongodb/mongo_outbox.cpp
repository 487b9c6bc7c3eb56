// The MongoDB backend's outbox: listings whose save could not reach the server wait in the
// embedded file and are delivered, oldest first and each with its duplicate check, when the server
// answers again. A refusal by the server (duplicate, validation) is never queued.
#include "common/console.h"
#include "common/text.h"
#include "store/mongodb/mongodb_manager.h"
#include "store/outbox.h"

namespace qx {

void MongoDBManager::set_outbox(std::shared_ptr<Outbox> outbox) {
    std::lock_guard lock(outbox_mutex_);
    outbox_ = std::move(outbox);
}

std::int64_t MongoDBManager::waiting_count() {
    std::lock_guard lock(outbox_mutex_);
    if (!outbox_) return 0;
    try {
        return outbox_->size();
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Outbox: ") + e.what());
        return 0;
    }
}

std::int64_t MongoDBManager::outbox_deliveries() {
    std::lock_guard lock(outbox_mutex_);
    return outbox_ ? outbox_->delivered() : 0;
}

bool MongoDBManager::drain_outbox() {
    std::lock_guard lock(outbox_mutex_);
    if (!outbox_) return true;
    const auto delivering = outbox_->delivering();
    std::int64_t delivered = 0;
    return deliver_queue(delivered);
}

SaveResult MongoDBManager::queue(const BusinessRecord& company_data, const std::string& user_id,
                                                   const std::string& terminal_id, const std::string& reason) {
    try {
        const auto waiting = outbox_->push(company_data, user_id, terminal_id);
        console_line("[WARNING] Quarrix: " + reason + "; listing queued in " + outbox_->path() + " (" +
                     std::to_string(waiting) + " waiting)");
        return {SaveResult::Kind::Queued, "queued (" + std::to_string(waiting) + " waiting): " + reason};
    } catch (const std::exception& e) {
        return {SaveResult::Kind::Failed, "Hata: " + reason + "; not queued: " + e.what()};
    }
}

bool MongoDBManager::deliver_queue(std::int64_t& delivered) {
    if (!outbox_) return true;
    try {
        while (auto entry = outbox_->front()) {
            if (!quarrix_database()) return false;
            BusinessRecord record = entry->record;
            const std::string phone = digits_only(record.telefon);
            // A check that gets no answer ends the delivery at once: the insert would only wait again.
            const auto exists = find_phone(phone, entry->user_id);
            if (!exists) return false;
            if (*exists) {
                console_line("[OK] Outbox: duplicate skipped: " + phone);
                outbox_->pop(entry->seq);
                continue;
            }
            const auto [outcome, message] = insert_company(record, entry->user_id, entry->terminal_id, entry->created_at);
            if (outcome == Outcome::Unreachable) return false;
            if (outcome == Outcome::Saved) {
                ++delivered;
                outbox_->count_delivered(1);
                console_line("[OK] Outbox: saved: " + record.telefon);
            } else if (outcome == Outcome::Duplicate) {
                console_line("[OK] Outbox: duplicate skipped: " + record.telefon);
            } else {
                console_line("[ERROR] Outbox: not stored, dropped: " + message);
            }
            outbox_->pop(entry->seq);
        }
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Outbox: ") + e.what());
        return false;
    }
}

}  // namespace qx
