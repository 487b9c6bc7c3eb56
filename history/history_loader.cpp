/*
 * Reads a user's history on a worker thread and hands the results to the context object's thread
 * as queued calls. start cancels any earlier read, then launches read with a copy of the current
 * generation. cancel sets the atomic stop flag, joins the thread and raises generation_, so a
 * closure the old read already posted finds a mismatched generation and does nothing. read gathers
 * documents and their keys into parts, posts each part once it is due, and ends with done carrying
 * the status, the newest-first order and the filter options.
 */
#include "history/history_loader.h"

#include <chrono>

#include <QMetaObject>
#include <QObject>

#include "store/company_records.h"

namespace qx {

namespace {
constexpr auto kPartInterval = std::chrono::milliseconds(100);
}

HistoryLoader::HistoryLoader(std::shared_ptr<CompanyRecords> store, QObject* context)
    : store_(std::move(store)), context_(context) {}

HistoryLoader::~HistoryLoader() { cancel(); }

void HistoryLoader::cancel() {
    cancelled_ = true;
    // Setting the flag first makes the read's callback answer false, so the join waits only for
    // the store to return.
    if (thread_.joinable()) thread_.join();
    ++generation_;  // whatever it posted before the join is dropped
    loading_ = false;
}

void HistoryLoader::start(const std::string& user_id, Callbacks callbacks) {
    cancel();
    // Cleared only after cancel has joined, so the new thread never sees the old stop request.
    cancelled_ = false;
    callbacks_ = std::move(callbacks);
    loading_ = true;
    // The generation is copied now, after cancel raised it, so the posts of this read carry the
    // current value.
    thread_ = std::thread([this, generation = generation_, user_id] { read(generation, user_id); });
}

void HistoryLoader::post(std::function<void()> fn) {
    if (QObject* context = context_.data()) QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void HistoryLoader::read(std::uint64_t generation, std::string user_id) {
    // Every post checks, on the window's thread, that it still belongs to the current read.
    const auto deliver = [this, generation](std::function<void(HistoryLoader&)> fn) {
        post([this, generation, fn = std::move(fn)] {
            if (generation == generation_) fn(*this);
        });
    };
    std::vector<HistoryValue> created;
    HistoryFilterValues values;
    HistoryPart part;
    bool first = true;
    auto last_post = std::chrono::steady_clock::now();
    const auto send = [&] {
        // The part moves into a shared_ptr, so copying the closure, as std::function may, shares
        // the documents instead of copying them.
        deliver([p = std::make_shared<HistoryPart>(std::move(part))](HistoryLoader& self) {
            if (self.callbacks_.part) self.callbacks_.part(std::move(*p));
        });
        part = {};
        first = false;
        last_post = std::chrono::steady_clock::now();
    };

    HistoryLoad status;
    try {
        status = HistoryStore(*store_).read(user_id, [&](HistoryDocument&& document) {
            if (cancelled_) return false;
            created.push_back(created_at_of(document));
            part.keys.push_back(HistoryRowKeys::of(document));
            values.add(part.keys.back());
            part.documents.push_back(std::move(document));
            // The first part goes at FIRST_PART documents (the table's batch size, 100); after
            // that time decides: a part goes once 100 ms have passed since the last one, whatever
            // its size.
            const bool due = first ? part.documents.size() >= FIRST_PART
                                   : std::chrono::steady_clock::now() - last_post >= kPartInterval;
            if (due) send();
            return true;
        });
    } catch (const std::exception& e) {
        // A throw becomes a Failed status; documents read before it are still sent below, followed
        // by done.
        status.status = HistoryLoad::Status::Failed;
        status.error = e.what();
    }
    if (cancelled_) return;
    if (!part.documents.empty()) send();
    // created holds one date per document in read order, so order indexes the concatenation of all
    // parts.
    auto order = std::make_shared<std::vector<std::uint32_t>>(newest_first_order(created));
    auto options = std::make_shared<HistoryFilterOptions>(values.options());
    deliver([status = std::move(status), order, options](HistoryLoader& self) {
        self.loading_ = false;
        if (self.callbacks_.done) self.callbacks_.done(status, *order, *options);
    });
}

}  // namespace qx
