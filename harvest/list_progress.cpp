#include "harvest/list_progress.h"

namespace qx {

void SearchAccount::add(CardFate fate) {
    switch (fate) {
    case CardFate::Stored: ++stored; break;
    case CardFate::Queued: ++queued; break;
    case CardFate::Duplicate: ++duplicate; break;
    case CardFate::NoPhone: ++no_phone; break;
    case CardFate::Filtered: ++filtered; break;
    case CardFate::NotStored: ++not_stored; break;
    case CardFate::OtherListing: ++other_listing; break;
    case CardFate::ClickFailure: ++click_failure; break;
    case CardFate::ProcessingError: ++processing_error; break;
    }
}

std::int64_t SearchAccount::seen() const {
    return stored + queued + duplicate + no_phone + filtered + not_stored + skipped();
}

bool SearchAccount::too_many_skipped() const {
    const std::int64_t lost = skipped();
    return lost >= 3 || (lost > 0 && lost * 5 >= seen());
}

SearchAccount& SearchAccount::operator+=(const SearchAccount& o) {
    stored += o.stored;
    queued += o.queued;
    duplicate += o.duplicate;
    no_phone += o.no_phone;
    filtered += o.filtered;
    not_stored += o.not_stored;
    other_listing += o.other_listing;
    click_failure += o.click_failure;
    processing_error += o.processing_error;
    return *this;
}

std::string SearchAccount::skipped_text() const {
    return std::to_string(skipped()) + " skipped (panel showed another listing " + std::to_string(other_listing) +
           ", click failure " + std::to_string(click_failure) + ", processing error " +
           std::to_string(processing_error) + ")";
}

std::string SearchAccount::text() const {
    return std::to_string(seen()) + " cards seen: " + std::to_string(stored) + " stored, " + std::to_string(queued) +
           " queued in the outbox, " + std::to_string(duplicate) + " duplicates, " + std::to_string(no_phone) +
           " without phone, " + std::to_string(filtered) + " filtered, " + std::to_string(not_stored) +
           " not stored (store failure), " + skipped_text();
}

nlohmann::ordered_json SearchAccount::to_json() const {
    return {{"seen", seen()},
            {"stored", stored},
            {"queued", queued},
            {"duplicate", duplicate},
            {"no_phone", no_phone},
            {"filtered", filtered},
            {"not_stored", not_stored},
            {"skipped_other_listing", other_listing},
            {"skipped_click_failure", click_failure},
            {"skipped_processing_error", processing_error}};
}

bool ListProgress::handled(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return handled_.count(url) > 0;
}

void ListProgress::note(const std::string& url, CardFate fate) {
    std::lock_guard lock(mutex_);
    if (!url.empty() && !handled_.insert(url).second) return;
    account_.add(fate);
}

SearchAccount ListProgress::account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

int ListProgress::unreadable_panels() const {
    std::lock_guard lock(mutex_);
    return unreadable_panels_;
}

void ListProgress::set_unreadable_panels(int count) {
    std::lock_guard lock(mutex_);
    unreadable_panels_ = count;
}

}  // namespace qx
