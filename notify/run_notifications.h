#pragma once
// RunNotifications: the main window's side of the WhatsApp messages of a run. It owns the window's
// one notifier, decides who receives the messages (only the operator's own `mobile_phone`), builds
// the detail records of the six event messages, writes the activity-log line of each outcome, and
// holds warnings back for a cool-down after the last one.
//
// Calls and their threads (the run controller calls them at these points):
//   notify_task_started   UI      start, after the two start log lines, before the worker starts
//   notify_task_paused    UI      pause, after "Scraping paused"
//   (resume)                      nothing is sent
//   notify_task_stopped   UI      stop, after "Scraping stopped by user"
//   notify_task_completed worker  last item of the end-of-run block (also after a stop)
//   notify_task_error     worker  after "CRITICAL ERROR: {error}" and the stack trace
//   send_whatsapp_warning worker  the three sector failure paths; the browser's second restart failure
//
// Nothing here throws or changes the run: every outcome is an activity-log line through `log`,
// which must be callable from any thread (the main window posts it to the UI thread).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/log_level.h"
#include "common/run_counters.h"
#include "notify/whatsapp_manager.h"

namespace qx {

// Whether `phone` can receive the run's messages: at least 10 characters (the recipient check of
// validate_whatsapp_recipient; the profile dialog checks a typed number the same way).
bool is_whatsapp_recipient(const std::string& phone);

class RunNotifications {
public:
    using LogFunction = LogCallback;
    // Seconds since the epoch (the cool-down's clock).
    using Clock = std::function<double()>;

    static constexpr double DEFAULT_ERROR_COOLDOWN = 300.0;
    static constexpr std::size_t WARNING_ERROR_LENGTH = 200;  // characters of a warning's error text

    // Creates the window's notifier (own database connection, gateway configuration) and then
    // switches the shared language manager to its current language, so the messages follow the
    // window's language. `user_data` is the operator profile as a JSON object (`_id`, `username`,
    // `full_name`, `mobile_phone`, ...), nothing when there is none.
    RunNotifications(std::optional<nlohmann::ordered_json> user_data, std::string terminal_id, LogFunction log);
    // The same with a notifier of the caller's and a clock (tests). A null notifier makes the default one.
    RunNotifications(std::unique_ptr<WhatsAppManager> whatsapp_manager, std::optional<nlohmann::ordered_json> user_data,
                     std::string terminal_id, LogFunction log, Clock clock = {});
    ~RunNotifications();
    // Reads the gateway document (again): for a notifier made without reading it.
    bool load_gateway_config();
    RunNotifications(const RunNotifications&) = delete;
    RunNotifications& operator=(const RunNotifications&) = delete;

    // The recipient: the profile's `mobile_phone`, unchanged, when it has at least 10 characters;
    // otherwise nothing. Every outcome is one activity-log line.
    std::optional<std::string> validate_whatsapp_recipient();

    // Each answers whether the notifier reported the message as sent (and the success line was logged).
    // `province` is the province list's text, `sector_summary` the run's sector summary.
    // `resumed` (done and total searches) marks a resumed run.
    bool notify_task_started(const std::string& province, std::int64_t district_count,
                             const std::string& sector_summary, const ResumedFrom& resumed = {});
    bool notify_task_paused();
    // The counters as they stand when the message is sent (`saved_to_db` is their total_saved_to_db).
    bool notify_task_stopped(const RunCounters& counters, const ResumedFrom& resumed = {});
    bool notify_task_completed(const RunCounters& counters, const ResumedFrom& resumed = {});
    bool notify_task_error(const std::string& error_message);
    // Run worker only. Held back (one INFO line) within the cool-down of the last warning that was
    // handed to the notifier; `error_msg` is cut to its first 200 characters.
    bool send_whatsapp_warning(const std::string& location, const std::string& error_msg, const std::string& action);

    // The operator's name for the greeting: `full_name` when the profile has that member (even
    // empty), else `username`.
    std::string user_name() const;
    // The text form of the profile's `_id`; nothing without one.
    std::optional<std::string> user_id() const;

    // Closes the notifier's database connections (at window close).
    void close();

    WhatsAppManager& whatsapp_manager() { return *whatsapp_manager_; }
    void set_user_data(std::optional<nlohmann::ordered_json> user_data);
    double last_error_notification_time() const { return last_error_notification_time_; }
    double whatsapp_error_cooldown() const { return whatsapp_error_cooldown_; }
    void set_whatsapp_error_cooldown(double seconds) { whatsapp_error_cooldown_ = seconds; }

private:
    // True when the notifier has a gateway; otherwise says, once per run, that notifications are
    // off and why (in place of every event's own lines).
    bool gateway_active();
    bool notify(const char* success_line, const std::function<SendResult(const std::string& phone)>& send);
    std::optional<nlohmann::ordered_json> profile() const;

    std::unique_ptr<WhatsAppManager> whatsapp_manager_;
    mutable std::mutex profile_mutex_;
    std::optional<nlohmann::ordered_json> user_data_;
    const std::string terminal_id_;
    LogFunction log_;
    Clock clock_;
    std::atomic<bool> off_reported_{false};
    std::atomic<double> last_error_notification_time_{0.0};
    std::atomic<double> whatsapp_error_cooldown_{DEFAULT_ERROR_COOLDOWN};
};

}  // namespace qx
