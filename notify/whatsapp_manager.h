#pragma once
// WhatsAppManager: sends text messages to the operator's own phone through a WhatsApp gateway that
// speaks the Evolution API (v2), and records every message the gateway answered in `whatsapp_sent`.
// The gateway's address, instance and key are a document of `whatsapp_api`, read once at
// construction; a notifier without one refuses every message.
//
// Nothing throws: every failure is a console line and a (false, {"error": ...}) answer.
// The API key only ever travels in the `apikey` request header; it is kept out of console lines,
// answer objects and the sent-message log, even when a gateway echoes it back.
//
// send_message is synchronous and may be called from the UI thread and the run worker at once:
// each call has its own HTTP session (one thread never waits for the other's exchange), and the
// database manager hands every insert a pooled client.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace qx {

class GatewayDocuments;
class LanguageManager;
class SettingsManager;

using ordered_json = nlohmann::ordered_json;
// (success flag, answer object): the gateway's JSON answer, or {"error": ...} / {"skipped": ...}.
using SendResult = std::pair<bool, ordered_json>;

// What the last reading of the gateway document came to.
enum class GatewayStatus { NotLoaded, Loaded, DatabaseUnreachable, ReadFailed, NoActiveGateway };

// The run events that send a message; each is governed by its own notification switch.
enum class TaskEvent { Started, Stopped, Paused, Error, Completed, Warning };
// The settings key of the event's switch ("task_start" ...).
const char* task_event_key(TaskEvent event);

struct WhatsAppOptions {
    // Connecting and the whole exchange each end after this long ("API timeout").
    std::chrono::milliseconds request_timeout{10000};
    // Extra trusted certificates (PEM) for a gateway with a private CA; verification always stays on.
    std::string ca_file;
    // The clock of the messages' time stamps (tests fix it); the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> clock;
    // Read the gateway document at construction; false leaves it to a load_api_config() call on
    // a thread that may wait for the database (the window's start).
    bool load_config_now = true;
};

class WhatsAppManager {
public:
    static constexpr const char* SENDER_NAME = "Quarrix";
    static constexpr const char* CONFIG_COLLECTION = "whatsapp_api";
    static constexpr const char* SENT_COLLECTION = "whatsapp_sent";

    // Own database manager (connection settings from get_config), the shared language manager and
    // settings store. A given language code switches the shared language manager, and so the whole
    // application. Then loads the gateway configuration.
    explicit WhatsAppManager(const std::optional<std::string>& language_code = std::nullopt,
                             WhatsAppOptions options = {});
    // The same with gateway documents of the caller's (tests, tools).
    WhatsAppManager(std::unique_ptr<GatewayDocuments> gateway_documents,
                    const std::optional<std::string>& language_code, WhatsAppOptions options = {});
    ~WhatsAppManager();
    WhatsAppManager(const WhatsAppManager&) = delete;
    WhatsAppManager& operator=(const WhatsAppManager&) = delete;

    // Connects the own database manager and reads the first `whatsapp_api` document whose
    // `is_active` is true. Called by the constructor; there is no retry.
    bool load_api_config();
    bool is_configured() const;
    // Uses this gateway instead of the stored one (a test message of gateway settings not yet saved).
    void use_api_config(std::string instance_name, std::string evo_server, std::string apicode);
    GatewayStatus gateway_status() const;
    // The loaded configuration without its `apicode` (for display and tests); nothing when none.
    std::optional<ordered_json> api_config_summary() const;

    // One leading "+" dropped, then only the decimal digits, in order.
    static std::string format_phone_number(const std::string& phone);

    // Sends one text. `user_id` and `terminal_id` only go into the sent-message log.
    SendResult send_message(const std::string& to_phone, const std::string& message,
                            const std::optional<std::string>& user_id = std::nullopt,
                            const std::optional<std::string>& terminal_id = std::nullopt);
    // Writes one sent-message log document; a failed insert is a console line only.
    void save_sent_message(const std::string& to, const std::string& message, const std::optional<std::string>& user_id,
                           const std::optional<std::string>& terminal_id, const std::string& status = "sent",
                           const ordered_json& response_data = nullptr);
    // Closes the own database connections.
    void close();

    // --- run-event messages: composed in the current language, sent when the settings allow ---
    // `details` as each event's forward below says (unused for Paused).
    SendResult send_task_event(TaskEvent event, const std::string& user_phone, const std::string& user_name,
                               const ordered_json& details, const std::optional<std::string>& user_id = std::nullopt,
                               const std::optional<std::string>& terminal_id = std::nullopt);
    // task_details: province (text), district_count (number), sector (text)
    SendResult send_task_started(const std::string& user_phone, const std::string& user_name,
                                 const ordered_json& task_details,
                                 const std::optional<std::string>& user_id = std::nullopt,
                                 const std::optional<std::string>& terminal_id = std::nullopt);
    // stats: total_collected, saved_to_db, duplicates_skipped (numbers)
    SendResult send_task_stopped(const std::string& user_phone, const std::string& user_name, const ordered_json& stats,
                                 const std::optional<std::string>& user_id = std::nullopt,
                                 const std::optional<std::string>& terminal_id = std::nullopt);
    // Governed by the `task_resume` switch.
    SendResult send_task_paused(const std::string& user_phone, const std::string& user_name,
                                const std::optional<std::string>& user_id = std::nullopt,
                                const std::optional<std::string>& terminal_id = std::nullopt);
    // error_details: error_message (text)
    SendResult send_task_error(const std::string& user_phone, const std::string& user_name,
                               const ordered_json& error_details,
                               const std::optional<std::string>& user_id = std::nullopt,
                               const std::optional<std::string>& terminal_id = std::nullopt);
    SendResult send_task_completed(const std::string& user_phone, const std::string& user_name,
                                   const ordered_json& stats,
                                   const std::optional<std::string>& user_id = std::nullopt,
                                   const std::optional<std::string>& terminal_id = std::nullopt);
    // warning_details: location, error, action (texts)
    SendResult send_task_warning(const std::string& user_phone, const std::string& user_name,
                                 const ordered_json& warning_details,
                                 const std::optional<std::string>& user_id = std::nullopt,
                                 const std::optional<std::string>& terminal_id = std::nullopt);

    GatewayDocuments& gateway_documents() { return *gateway_documents_; }
    LanguageManager& language_manager() { return language_manager_; }
    SettingsManager& settings_manager() { return settings_manager_; }

private:
    struct ApiConfig {
        std::string instance_name;
        std::string evo_server;
        std::string apicode;
    };

    std::string time_stamp() const;
    // The key replaced by "***" wherever a gateway or transport text might carry it.
    std::optional<ApiConfig> config() const;

    std::unique_ptr<GatewayDocuments> gateway_documents_;
    LanguageManager& language_manager_;
    SettingsManager& settings_manager_;
    WhatsAppOptions options_;
    mutable std::mutex config_mutex_;      // guards api_config_ (loaded at construction, read by both threads)
    std::optional<ApiConfig> api_config_;
    GatewayStatus status_ = GatewayStatus::NotLoaded;  // guarded by config_mutex_
};

}  // namespace qx
