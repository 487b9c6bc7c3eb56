#pragma once
// Reads an operator's history on a thread of its own and hands it to the window's thread in parts:
// the first part as soon as a table page of documents has arrived, then a part about every
// 100 ms, then the end with the newest-first order of everything read. The search keys of each
// document are made on the reading thread too, so the window's thread only appends.
//
// Starting again, cancelling or destroying the loader stops the read and joins its thread; parts of
// an earlier read still on their way are dropped. The loader belongs to its context object (a
// member of it), so it lives as long as anything it posts there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>

#include "history/history_model.h"
#include "history/history_store.h"

class QObject;

namespace qx {

class CompanyRecords;

struct HistoryPart {
    std::vector<HistoryDocument> documents;
    std::vector<HistoryRowKeys> keys;
};

class HistoryLoader {
public:
    struct Callbacks {
        std::function<void(HistoryPart part)> part;
        // `status` tells a failure (its `error`); `order` puts every document read newest first;
        // `options` are the drop-down lists' values over all of them.
        std::function<void(const HistoryLoad& status, const std::vector<std::uint32_t>& order,
                           const HistoryFilterOptions& options)>
            done;
    };

    // The callbacks run on `context`'s thread, only while `context` exists.
    HistoryLoader(std::shared_ptr<CompanyRecords> store, QObject* context);
    ~HistoryLoader();
    HistoryLoader(const HistoryLoader&) = delete;
    HistoryLoader& operator=(const HistoryLoader&) = delete;

    void start(const std::string& user_id, Callbacks callbacks);
    void cancel();
    // A read has started and its end has not been handed over yet.
    bool loading() const { return loading_; }

    // Documents per part after the first.
    static constexpr std::size_t FIRST_PART = HistoryTableModel::BATCH_SIZE;

private:
    void read(std::uint64_t generation, std::string user_id);
    void post(std::function<void()> fn);

    std::shared_ptr<CompanyRecords> store_;
    QPointer<QObject> context_;
    Callbacks callbacks_;
    std::thread thread_;
    std::atomic<bool> cancelled_{false};
    std::uint64_t generation_ = 0;  // the window's thread only
    bool loading_ = false;          // the window's thread only
};

}  // namespace qx
