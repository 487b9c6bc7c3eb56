#pragma once
// Saving one listing the moment the engine has read it: the phone check, the store's answer, the
// counters and the listing's log lines.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/log_level.h"
#include "harvest/list_progress.h"
#include "store/business_record.h"
#include "store/save_result.h"

namespace qx {

class Store;
struct RunState;

class ListingSaver {
public:
    ListingSaver(std::shared_ptr<Store> store, std::string user_id, std::string terminal_id,
                 std::shared_ptr<RunState> state);

    // Stores `record` (its sector set to `sector` when given) unless it has no phone or the
    // operator holds the number already; every outcome is one or two lines through `say`. What the
    // store answered, or nothing when it was not asked; what became of the listing in `fate`.
    // Never throws.
    std::optional<SaveResult> save(BusinessRecord& record, const std::string& sector, const LogCallback& say,
                                   CardFate* fate = nullptr);
    // The checks before the e-mail lookup: the listing has a phone, passes the mobile filter and is
    // not a duplicate. False (with its line, counted) when it will not be stored. Never throws.
    // `fate` says why not.
    bool admit(const BusinessRecord& record, const LogCallback& say, CardFate* fate = nullptr);
    // The mobile-only switch: numbers that do not begin with `prefix` in international form are
    // filtered out; nothing turns the filter off. Set before the run's workers start.
    void set_mobile_prefix(std::optional<std::string> prefix) { mobile_prefix_ = std::move(prefix); }
    // The skip-closed switch: a listing whose status says permanently closed is filtered out.
    void set_skip_closed(bool skip) { skip_closed_ = skip; }
    // Listings the store's outbox delivers from now on, by whichever store object of the process,
    // are the run's "delivered from the outbox". Called when the run starts.
    void count_outbox_from_now();
    // Adds what the outbox delivered since the last look to the run's count, with its line.
    void note_outbox_deliveries(const LogCallback& say);

private:
    enum class Admission { Go, NoPhone, Filtered, Duplicate };
    static CardFate fate_of(Admission admission);
    Admission check(const BusinessRecord& record, const LogCallback& say);
    std::optional<SaveResult> store_listing(BusinessRecord& record, const std::string& sector, const LogCallback& say,
                                            CardFate& fate);

    std::shared_ptr<Store> store_;
    const std::string user_id_;
    const std::string terminal_id_;
    std::shared_ptr<RunState> state_;
    std::optional<std::string> mobile_prefix_;
    bool skip_closed_ = false;
    std::atomic<std::int64_t> outbox_seen_{0};
};

}  // namespace qx
