#pragma once
// One search's account of its cards, kept across its attempts: a search that meets a consent or
// traffic page in the middle of its list is searched again, and the cards it has already handled
// are passed over by their listing address (the map may reorder the list), so nothing is looked
// up, counted or stored twice.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

// What became of one card.
enum class CardFate {
    Stored,           // the store took it
    Queued,           // kept in the outbox for the database server
    Duplicate,        // the operator holds its number already
    NoPhone,          // the panel showed no phone
    Filtered,         // the mobile-only or the skip-closed switch kept it out
    NotStored,        // the store refused it
    OtherListing,     // skipped: the panel kept showing another listing
    ClickFailure,     // skipped: the card could not be found or clicked
    ProcessingError,  // skipped: reading it failed
};

struct SearchAccount {
    std::int64_t stored = 0;
    std::int64_t queued = 0;
    std::int64_t duplicate = 0;
    std::int64_t no_phone = 0;
    std::int64_t filtered = 0;
    std::int64_t not_stored = 0;
    std::int64_t other_listing = 0;
    std::int64_t click_failure = 0;
    std::int64_t processing_error = 0;

    void add(CardFate fate);
    // Every card has exactly one fate, so the figures add up to the cards seen.
    std::int64_t seen() const;
    // Cards lost for a reason that is not the listing's own.
    std::int64_t skipped() const;
    // More than a few such cards: the search is not taken as read (3 of them, or a fifth of its cards).
    bool too_many_skipped() const;
    SearchAccount& operator+=(const SearchAccount& other);
    bool operator==(const SearchAccount&) const = default;

    // "11 cards seen: 8 stored, ..., 1 skipped (panel showed another listing 1, ...)"
    std::string text() const;
    // The "skipped" part alone: "2 skipped (panel showed another listing 1, click failure 1, processing error 0)".
    std::string skipped_text() const;
    // {"seen": ..., "stored": ..., ..., "skipped_processing_error": ...}, for the checkpoint.
    nlohmann::ordered_json to_json() const;
};

// A search's progress through its list, shared by the browser's thread and the e-mail lookups
// beside it.
class ListProgress {
public:
    // Whether the card at `url` was handled by an earlier attempt (or earlier in this one).
    bool handled(const std::string& url) const;
    // The card at `url` is done with: counted once, whatever is noted for it later.
    void note(const std::string& url, CardFate fate);
    SearchAccount account() const;

    // The mid-list layout detector's count of unreadable panels in a row; it carries over into
    // the next attempt so that a search read again cannot pass a broken layout by its re-read alone.
    int unreadable_panels() const;
    void set_unreadable_panels(int count);
    // An attempt found the result list: a later attempt that finds none has lost it.
    void saw_list() { list_seen_ = true; }
    bool list_seen() const { return list_seen_; }

private:
    mutable std::mutex mutex_;
    std::set<std::string> handled_;
    SearchAccount account_;
    int unreadable_panels_ = 0;
    std::atomic<bool> list_seen_{false};
};

}  // namespace qx
