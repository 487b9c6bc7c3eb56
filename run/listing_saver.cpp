#include "run/listing_saver.h"

#include "common/text.h"
#include "run/mobile_filter.h"
#include "run/run_types.h"
#include "store/store.h"

namespace qx {

ListingSaver::ListingSaver(std::shared_ptr<Store> store, std::string user_id, std::string terminal_id,
                           std::shared_ptr<RunState> state)
    : store_(std::move(store)),
      user_id_(std::move(user_id)),
      terminal_id_(std::move(terminal_id)),
      state_(std::move(state)) {}

namespace {

CardFate fate_of_result(SaveResult::Kind kind) {
    switch (kind) {
    case SaveResult::Kind::Saved: return CardFate::Stored;
    case SaveResult::Kind::Queued: return CardFate::Queued;
    case SaveResult::Kind::Duplicate: return CardFate::Duplicate;
    case SaveResult::Kind::Failed:
    case SaveResult::Kind::Unwritable: break;
    }
    return CardFate::NotStored;
}

}  // namespace

void ListingSaver::count_outbox_from_now() { outbox_seen_ = store_->outbox_deliveries(); }

void ListingSaver::note_outbox_deliveries(const LogCallback& say) {
    const std::int64_t now = store_->outbox_deliveries();
    std::int64_t seen = outbox_seen_.load();
    while (now > seen && !outbox_seen_.compare_exchange_weak(seen, now)) {
    }
    if (now <= seen) return;
    state_->delivered_from_outbox += now - seen;
    say("  [OUTBOX ✓] " + std::to_string(now - seen) + " delivered from the outbox", LogLevel::Success);
}

CardFate ListingSaver::fate_of(Admission admission) {
    switch (admission) {
    case Admission::NoPhone: return CardFate::NoPhone;
    case Admission::Filtered: return CardFate::Filtered;
    case Admission::Duplicate:
    case Admission::Go: break;
    }
    return CardFate::Duplicate;
}

std::optional<SaveResult> ListingSaver::save(BusinessRecord& record, const std::string& sector,
                                             const LogCallback& say, CardFate* fate) {
    const std::string isim = record.isim.empty() ? std::string("Unknown") : record.isim;
    CardFate outcome = CardFate::NotStored;
    std::optional<SaveResult> result = SaveResult{SaveResult::Kind::Failed, "unknown error"};
    try {
        result = store_listing(record, sector, say, outcome);
    } catch (const std::exception& e) {
        outcome = CardFate::NotStored;
        say("  [INSTANT SAVE ERROR] " + isim + " - " + first_characters(e.what(), 60), LogLevel::Error);
    } catch (...) {
        outcome = CardFate::NotStored;
        say("  [INSTANT SAVE ERROR] " + isim + " - unknown error", LogLevel::Error);
    }
    if (fate) *fate = outcome;
    return result;
}

bool ListingSaver::admit(const BusinessRecord& record, const LogCallback& say, CardFate* fate) {
    try {
        const Admission admission = check(record, say);
        if (admission != Admission::Go && fate) *fate = fate_of(admission);
        return admission == Admission::Go;
    } catch (const std::exception&) {
        // The save that follows reports the store's failure in its own line.
        return true;
    }
}

ListingSaver::Admission ListingSaver::check(const BusinessRecord& record, const LogCallback& say) {
    const std::string isim = record.isim.empty() ? std::string("Unknown") : record.isim;
    if (record.telefon.empty()) {
        say("  [INSTANT SAVE] " + isim + " - Skipped (no phone)", LogLevel::Warning);
        return Admission::NoPhone;
    }
    if (skip_closed_ && record.facts.status == STATUS_CLOSED_PERMANENTLY) {
        ++state_->filtered;
        say("  [INSTANT SAVE] " + isim + " - Skipped (permanently closed)", LogLevel::Warning);
        return Admission::Filtered;
    }
    if (mobile_prefix_ && !phone_has_prefix(record.telefon, *mobile_prefix_)) {
        ++state_->filtered;
        say("  [INSTANT SAVE] " + isim + " - Skipped (not a mobile number: " + record.telefon + ")", LogLevel::Warning);
        return Admission::Filtered;
    }
    if (store_->check_phone_exists(record.telefon, user_id_, terminal_id_)) {
        ++state_->duplicates_skipped;
        say("  [INSTANT SAVE] " + isim + " - Skipped (duplicate: " + record.telefon + ")", LogLevel::Warning);
        return Admission::Duplicate;
    }
    return Admission::Go;
}

std::optional<SaveResult> ListingSaver::store_listing(BusinessRecord& record, const std::string& sector,
                                                      const LogCallback& say, CardFate& fate) {
    const std::string isim = record.isim.empty() ? std::string("Unknown") : record.isim;
    const Admission admission = check(record, say);
    if (admission != Admission::Go) fate = fate_of(admission);
    switch (admission) {
    case Admission::NoPhone:
    case Admission::Filtered:
        return std::nullopt;
    case Admission::Duplicate:
        return SaveResult{SaveResult::Kind::Duplicate, {}};
    case Admission::Go:
        break;
    }
    if (!sector.empty()) record.faaliyet_alani = sector;
    SaveResult result = store_->save_company(record, user_id_, terminal_id_);
    fate = fate_of_result(result.kind);
    state_->waiting_in_outbox = store_->waiting_count();
    note_outbox_deliveries(say);
    switch (result.kind) {
    case SaveResult::Kind::Saved:
        ++state_->total_collected;
        ++state_->total_saved_to_db;
        say("  [INSTANT SAVE ✓] " + first_characters(isim, 40) + " - Saved!", LogLevel::Success);
        say("       Tel: " + record.telefon + ", Email: " + record.email, LogLevel::Info);
        break;
    case SaveResult::Kind::Queued:
        // Kept in the local outbox; stored (or skipped as a duplicate) when the server answers.
        say("  [INSTANT SAVE] " + isim + " - " + result.message, LogLevel::Warning);
        break;
    case SaveResult::Kind::Duplicate:
        // Another workstation stored the number between the check and the insert.
        ++state_->duplicates_skipped;
        say("  [INSTANT SAVE] " + isim + " - " + result.message, LogLevel::Warning);
        break;
    case SaveResult::Kind::Failed:
    case SaveResult::Kind::Unwritable:
        say("  [INSTANT SAVE] " + isim + " - ERROR: " + result.message, LogLevel::Error);
        break;
    }
    return result;
}

}  // namespace qx
