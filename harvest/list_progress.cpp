/*
 * Implements a search's card tally and its progress record shared between threads. One table,
 * kFigures, pairs each CardFate with its SearchAccount counter, checkpoint key and wording. Every
 * SearchAccount method walks that table, so its order sets the order of figures in the text and
 * JSON output, and adding a fate means adding a row. ListProgress keeps one SearchAccount and the
 * set of handled listing addresses behind one mutex, so a card noted from any thread is counted
 * once.
 */
#include "harvest/list_progress.h"

namespace qx {

namespace {

// Every figure of an account, once: the fate it counts, its checkpoint key and its words. The
// skipped ones (lost for a reason that is not the listing's own) come last and read "words N".
struct AccountFigure {
    CardFate fate;
    std::int64_t SearchAccount::*member;
    const char* key;
    const char* words;
    bool skipped;
};

constexpr AccountFigure kFigures[] = {
    {CardFate::Stored, &SearchAccount::stored, "stored", " stored", false},
    {CardFate::Queued, &SearchAccount::queued, "queued", " queued in the outbox", false},
    {CardFate::Duplicate, &SearchAccount::duplicate, "duplicate", " duplicates", false},
    {CardFate::NoPhone, &SearchAccount::no_phone, "no_phone", " without phone", false},
    {CardFate::Filtered, &SearchAccount::filtered, "filtered", " filtered", false},
    {CardFate::NotStored, &SearchAccount::not_stored, "not_stored", " not stored (store failure)", false},
    {CardFate::OtherListing, &SearchAccount::other_listing, "skipped_other_listing", "panel showed another listing ", true},
    {CardFate::ClickFailure, &SearchAccount::click_failure, "skipped_click_failure", "click failure ", true},
    {CardFate::ProcessingError, &SearchAccount::processing_error, "skipped_processing_error", "processing error ", true},
};

}  // namespace

void SearchAccount::add(CardFate fate) {
    for (const auto& figure : kFigures) {
        // A fate with no row in the table adds nothing.
        if (figure.fate == fate) ++(this->*figure.member);
    }
}

std::int64_t SearchAccount::seen() const {
    std::int64_t sum = 0;
    for (const auto& figure : kFigures) sum += this->*figure.member;
    return sum;
}

std::int64_t SearchAccount::skipped() const {
    std::int64_t sum = 0;
    for (const auto& figure : kFigures) sum += figure.skipped ? this->*figure.member : 0;
    return sum;
}

// Three skipped cards always trip this. Below three, a fifth of the cards seen does: 1 skipped of
// 5 seen gives 5 >= 5, true, while 1 of 6 gives 5 >= 6, false.
bool SearchAccount::too_many_skipped() const {
    const std::int64_t lost = skipped();
    return lost >= 3 || (lost > 0 && lost * 5 >= seen());
}

SearchAccount& SearchAccount::operator+=(const SearchAccount& o) {
    for (const auto& figure : kFigures) this->*figure.member += o.*figure.member;
    return *this;
}

std::string SearchAccount::skipped_text() const {
    std::string parts;
    for (const auto& figure : kFigures) {
        if (!figure.skipped) continue;
        if (!parts.empty()) parts += ", ";
        // The words of skipped rows end in a space, so a part reads "click failure 1".
        parts += figure.words + std::to_string(this->*figure.member);
    }
    return std::to_string(skipped()) + " skipped (" + parts + ")";
}

std::string SearchAccount::text() const {
    std::string out = std::to_string(seen()) + " cards seen: ";
    for (const auto& figure : kFigures) {
        // Words of the other rows begin with a space, giving "8 stored, ". The trailing ", " runs
        // straight into the skipped part.
        if (!figure.skipped) out += std::to_string(this->*figure.member) + figure.words + ", ";
    }
    return out + skipped_text();
}

nlohmann::ordered_json SearchAccount::to_json() const {
    nlohmann::ordered_json out = {{"seen", seen()}};
    // Keys follow "seen" in table order, because ordered_json keeps insertion order.
    for (const auto& figure : kFigures) out[figure.key] = this->*figure.member;
    return out;
}

bool ListProgress::handled(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return handled_.count(url) > 0;
}

void ListProgress::note(const std::string& url, CardFate fate) {
    std::lock_guard lock(mutex_);
    // An empty url bypasses the set, so every such note is counted. A url already in the set
    // returns early, so the first fate noted for it stands.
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
