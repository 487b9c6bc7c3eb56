#pragma once
// Shared by the notification tests: one process-wide setup (a private application directory with
// the translation files, a private working directory, the test database in the environment under a
// database name of this process), the gateway document, the sent-message log and the console.
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/log_level.h"
#include "store/mongodb/mongodb_manager.h"
#include "support/console_capture.h"

namespace qx::test {

using ordered_json = nlohmann::ordered_json;

// Once per process. `with_database` also reads the database fixture into the environment and
// sets MONGODB_QUARRIX_DB to a name no other process uses.
void prepare_notify_environment(bool with_database);

ConnectionSettings notify_connection();
std::unique_ptr<MongoDBManager> notify_database_manager();

// Replaces the whole `whatsapp_api` collection with these documents, in this order.
void put_gateway_documents(const std::vector<ordered_json>& documents);
ordered_json gateway_document(const std::string& evo_server, const std::string& instance_name,
                              const std::string& apicode, bool is_active = true);
std::vector<ordered_json> sent_documents();
std::vector<ordered_json> gateway_documents();
void drop_notify_database();

// Member names of a document, in order.
std::vector<std::string> member_names(const ordered_json& document);

// The activity log as a RunNotifications callback records it.
class LogRecorder {
public:
    void operator()(const std::string& message, LogLevel level) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message, level);
    }
    std::vector<std::pair<std::string, LogLevel>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, LogLevel>> lines_;
};

}  // namespace qx::test
