/*
 * Sends text messages through a WhatsApp gateway whose address, instance and key come from a
 * stored `whatsapp_api` document or from use_api_config, and logs each message the gateway
 * answered. load_api_config reads the first active document into api_config_ under config_mutex_
 * and records a GatewayStatus. send_message takes a copy of that configuration under the lock,
 * then posts {"number","text"} as JSON to evo_server/message/sendText/<instance> with the key in
 * an `apikey` header. An answer of 200/201 with a JSON body, or any other HTTP status, is written
 * through save_sent_message. send_task_event checks two settings switches, composes the text in
 * the current language and hands it to send_message.
 */
#include "notify/whatsapp_manager.h"

#include <atomic>
#include <cctype>
#include <exception>
#include <vector>


#include "common/console.h"
#include "common/json_file.h"
#include "common/http_session.h"
#include "common/net_address.h"
#include "i18n/language_manager.h"
#include "notify/gateway_answer.h"
#include "notify/task_messages.h"
#include "settings/settings_manager.h"
#include "store/document_values.h"
#include "store/store_factory.h"

namespace qx {
namespace {

// The answer of send_task_event when a switch is off: the flag is false, but the answer carries
// "skipped" instead of "error", so callers can tell the two apart.
constexpr const char* SKIPPED_TEXT = "Notification disabled in settings";
// A gateway answer larger than this is not a sendText answer.
constexpr std::size_t MAX_ANSWER_BYTES = 4 * 1024 * 1024;
// The shape of every failure that has no gateway answer to log: (false, {"error": text}).
SendResult failure(const std::string& error) { return {false, ordered_json{{"error", error}}}; }

// What is kept of an answer: never its body whole (a gateway may echo the key in any encoding).
ordered_json answer_digest(long status, const std::string& body, const std::string& key) {
    // What the caller and the log get for a 2xx answer: the status, its meaning and a key-masked
    // excerpt, never the whole body.
    return ordered_json{{"status_code", status}, {"meaning", answer_meaning(status)}, {"excerpt", answer_excerpt(body, key)}};
}

// Said once per process: notifications keep going out, but the operator learns that the key
// crosses the network readable.
void warn_of_plain_http(const std::string& server) {
    // exchange(true) returns the previous value, so only the first caller on any thread sees false
    // and prints. The plain-http test comes first, so an https gateway does not use up the
    // warning.
    static std::atomic<bool> warned{false};
    if (!is_plain_http_to_other_machine(server) || warned.exchange(true)) return;
    console_line("[WARNING] The WhatsApp gateway " + server +
                 " is plain http:// to another machine: its API key crosses the network unencrypted (use https://)");
}

// Said once per process: the window and quarrix-run look again at each run's start (a gateway set
// up meanwhile is taken), and an installation without a gateway need not hear it every time.
std::atomic<bool> no_gateway_said{false};

// An absent id is stored as JSON null rather than "", so the log keeps "not given" apart from
// "given empty".
ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

// Delegates with a store from make_store(), so both constructors share one body.
WhatsAppManager::WhatsAppManager(const std::optional<std::string>& language_code, WhatsAppOptions options)
    : WhatsAppManager(make_store(), language_code, std::move(options)) {}

WhatsAppManager::WhatsAppManager(std::unique_ptr<GatewayDocuments> gateway_documents,
                                 const std::optional<std::string>& language_code, WhatsAppOptions options)
    : gateway_documents_(std::move(gateway_documents)),
      language_manager_(get_language_manager()),
      settings_manager_(get_settings_manager()),
      options_(std::move(options)) {
    // A null store from the caller falls back to make_store() before anything uses it.
    if (!gateway_documents_) gateway_documents_ = make_store();
    // The language manager is shared, so this switch changes the language for every other user of
    // it too.
    if (language_code) language_manager_.switch_language(*language_code);
    // With load_config_now false, status_ stays NotLoaded and every send answers "API not
    // configured" until load_api_config runs.
    if (options_.load_config_now) load_api_config();
}

WhatsAppManager::~WhatsAppManager() = default;

bool WhatsAppManager::load_api_config() {
    // Records a failure status under the lock and returns false. A failed read does not clear
    // api_config_, so a configuration loaded or set earlier stays in use while gateway_status
    // reports the failure.
    const auto settle = [this](GatewayStatus status) {
        std::lock_guard lock(config_mutex_);
        status_ = status;
        return status == GatewayStatus::Loaded;
    };
    try {
        if (!gateway_documents_->connect_quarrix()) {
            console_line("[ERROR] WhatsApp Manager: MongoDB connection failed");
            return settle(GatewayStatus::DatabaseUnreachable);
        }
        // The first active document in natural order: no sort.
        const auto found = gateway_documents_->find_active_gateway();
        // Two failure levels: a read error carries a message, while a successful read that found
        // no active document is an empty optional.
        if (!found) {
            console_line("[ERROR] Failed to load WhatsApp API config: " + found.error());
            return settle(GatewayStatus::ReadFailed);
        }
        if (!found->has_value()) {
            // Only the first NoActiveGateway in the process prints. Later reads still set the
            // status and return false quietly.
            if (!no_gateway_said.exchange(true)) console_line("[ERROR] No active WhatsApp API configuration found");
            return settle(GatewayStatus::NoActiveGateway);
        }
        const ordered_json& document = **found;
        ApiConfig config{text_member(document, "instance_name"), text_member(document, "evo_server"),
                         text_member(document, "apicode")};
        // Copied before the configuration is moved into api_config_, so the OK line can name the
        // instance without taking the lock again.
        const std::string instance = config.instance_name;
        // Only a console warning: the gateway is loaded and used even over plain http.
        warn_of_plain_http(config.evo_server);
        {
            std::lock_guard lock(config_mutex_);
            api_config_ = std::move(config);
            status_ = GatewayStatus::Loaded;
        }
        console_line("[OK] WhatsApp API config loaded: " + instance);
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to load WhatsApp API config: ") + e.what());
        return settle(GatewayStatus::ReadFailed);
    }
}

// Marks the gateway Loaded without touching the database. A later load_api_config that succeeds
// replaces it.
void WhatsAppManager::use_api_config(std::string instance_name, std::string evo_server, std::string apicode) {
    std::lock_guard lock(config_mutex_);
    api_config_ = ApiConfig{std::move(instance_name), std::move(evo_server), std::move(apicode)};
    status_ = GatewayStatus::Loaded;
}

GatewayStatus WhatsAppManager::gateway_status() const {
    std::lock_guard lock(config_mutex_);
    return status_;
}

// Returns a copy taken under the lock, so a send works outside the lock and a concurrent reload
// cannot change it midway.
std::optional<WhatsAppManager::ApiConfig> WhatsAppManager::config() const {
    std::lock_guard lock(config_mutex_);
    return api_config_;
}

// Depends only on whether a configuration is present, not on status_ (see the note in
// load_api_config).
bool WhatsAppManager::is_configured() const { return config().has_value(); }

std::optional<ordered_json> WhatsAppManager::api_config_summary() const {
    const auto current = config();
    if (!current) return std::nullopt;
    // `apicode` is left out on purpose, so the summary can be shown or logged.
    return ordered_json{{"instance_name", current->instance_name}, {"evo_server", current->evo_server}};
}

// Example: "+49 (170) 123-45" drops the "+", then keeps only digits and gives "4917012345". "++1"
// gives "1", since the second "+" is not a digit. Empty input gives "", which is sent as it is.
std::string WhatsAppManager::format_phone_number(const std::string& phone) {
    std::string_view rest = phone;
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    std::string digits;
    for (char c : rest) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

SendResult WhatsAppManager::send_message(const std::string& to_phone, const std::string& message,
                                         const std::optional<std::string>& user_id,
                                         const std::optional<std::string>& terminal_id) {
    // One snapshot serves the URL, the key and the masking, even if another thread reloads
    // meanwhile.
    const auto current = config();
    if (!current) {
        console_line("[ERROR] WhatsApp API not configured");
        return failure("API not configured");
    }
    // The key of this snapshot is the one masked in every error text below.
    const std::string& key = current->apicode;
    try {
        const std::string number = format_phone_number(to_phone);
        console_line("[DEBUG] Sending WhatsApp to " + number + "...");

        // The instance name is one path segment, whatever it holds.
        const std::string url = current->evo_server + "/message/sendText/" + url_encode(current->instance_name);
        // A stray invalid UTF-8 byte (say, from an error text) must not cost the whole message.
        const std::string body = ordered_json{{"number", number}, {"text", message}}.dump(
            -1, ' ', false, ordered_json::error_handler_t::replace);
        HttpOptions http;
        // The same limit bounds connecting and the whole exchange, so a send waits at most about
        // request_timeout.
        http.timeout = options_.request_timeout;
        http.connect_timeout = options_.request_timeout;
        // A redirect would carry the apikey header to wherever it points.
        http.follow_redirects = false;
        // Answers longer than MAX_ANSWER_BYTES are not read in full.
        http.max_body_bytes = MAX_ANSWER_BYTES;

        // One session per message: the UI thread never waits for the worker's exchange.
        HttpSession session;
        // Adds trusted certificates; without a ca_file the session keeps its default trust.
        if (!options_.ca_file.empty()) session.set_ca_file(options_.ca_file);
        const HttpResponse response = session.post(url, body, "application/json", {{"apikey", key}}, http);

        // Checked before transferred(), so a timeout gets its own fixed "API timeout" text instead
        // of the transport message.
        if (response.error == HttpError::Timeout) {
            console_line("[ERROR] WhatsApp API timeout");
            return failure("API timeout");
        }
        // No answer arrived, so nothing is logged to the database; only the masked transport error
        // is returned.
        if (!response.transferred()) {
            const std::string error = mask_key(response.error_text, key);
            console_line("[ERROR] WhatsApp API request failed: " + error);
            return failure(error);
        }
        // Only 200 and 201 count as sent. Other 2xx codes fall through to the error branch and are
        // logged as "failed".
        if (response.status == 200 || response.status == 201) {
            // accept() checks the syntax without throwing. A 2xx answer that is not JSON is a
            // failure and is not written to the log.
            if (!ordered_json::accept(response.body)) {
                // The parser's message would quote the body; the excerpt is all that is shown of it.
                const std::string error = "the answer is not JSON (" + answer_excerpt(response.body, key) + ")";
                console_line("[ERROR] WhatsApp send failed: " + error);
                return failure(error);
            }
            const ordered_json answer = answer_digest(response.status, response.body, key);
            console_line("[OK] WhatsApp message sent to " + number);
            // The stored phone is to_phone as given, not the digits-only number sent to the
            // gateway.
            save_sent_message(to_phone, message, user_id, terminal_id, "sent", answer);
            return {true, answer};
        }
        const std::string meaning = answer_meaning(response.status);
        const std::string excerpt = answer_excerpt(response.body, key);
        console_line("[ERROR] WhatsApp API error: " + std::to_string(response.status) + " - " + meaning +
                     (excerpt.empty() ? "" : " (answer: " + excerpt + ")"));
        // One object serves as both the log's response_data and the caller's answer, with the HTTP
        // status kept as status_code.
        ordered_json logged{{"error", meaning}, {"status_code", response.status}, {"excerpt", excerpt}};
        save_sent_message(to_phone, message, user_id, terminal_id, "failed", logged);
        return {false, logged};
    } catch (const std::exception& e) {
        // Exception texts can quote the URL or headers, so they are masked like transport errors.
        const std::string error = mask_key(e.what(), key);
        console_line("[ERROR] WhatsApp send failed: " + error);
        return failure(error);
    }
}

void WhatsAppManager::save_sent_message(const std::string& to, const std::string& message,
                                        const std::optional<std::string>& user_id,
                                        const std::optional<std::string>& terminal_id, const std::string& status,
                                        const ordered_json& response_data) {
    try {
        // ordered_json keeps insertion order, so the stored document's fields appear in the order
        // written here.
        ordered_json document = ordered_json::object();
        document["sender_name"] = SENDER_NAME;
        document["to"] = to;
        document["message"] = message;
        // sent_time and created_at each read the clock separately, so they can differ by the time
        // taken between the two calls.
        document["sent_time"] = stored::date_value(local_wall_clock_ms());
        document["user_id"] = optional_text(user_id);
        document["terminal_id"] = optional_text(terminal_id);
        document["status"] = status;
        document["response_data"] = response_data;
        document["created_at"] = stored::date_value(local_wall_clock_ms());

        // A failed insert is only reported on the console; the send's result is already fixed and
        // does not change.
        if (const auto inserted = gateway_documents_->insert_sent_message(document); !inserted) {
            console_line("[ERROR] Failed to save message to database: " + inserted.error());
            return;
        }
        console_line("[OK] Message saved to database (status: " + status + ")");
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to save message to database: ") + e.what());
    }
}

void WhatsAppManager::close() { gateway_documents_->close(); }

std::string WhatsAppManager::time_stamp() const {
    // An injected clock (options_.clock) replaces the system clock, so tests get fixed time
    // stamps.
    return task_messages::format_time_stamp(options_.clock ? options_.clock() : std::chrono::system_clock::now());
}

// Maps each event to its settings switch key. Two events do not use their own name: Paused uses
// "task_resume" and Warning uses "system".
const char* task_event_key(TaskEvent event) {
    switch (event) {
    case TaskEvent::Started: return "task_start";
    case TaskEvent::Stopped: return "task_stop";
    // There is no pause switch: the "Task Resumes" switch governs the pause message.
    case TaskEvent::Paused: return "task_resume";
    case TaskEvent::Error: return "error";
    case TaskEvent::Completed: return "task_complete";
    case TaskEvent::Warning: return "system";
    }
    // Reached only by a value outside the enumerators, which is then governed by the "system"
    // switch.
    return "system";
}

namespace {
// Picks the composer for the event. Paused takes no details. A value outside the enumerators
// yields an empty text, which is still sent.
std::string compose_task_message(TaskEvent event, const LanguageManager& texts, const std::string& user_name,
                                 const ordered_json& details, const std::string& time) {
    switch (event) {
    case TaskEvent::Started: return task_messages::started(texts, user_name, details, time);
    case TaskEvent::Stopped: return task_messages::stopped(texts, user_name, details, time);
    case TaskEvent::Paused: return task_messages::paused(texts, user_name, time);
    case TaskEvent::Error: return task_messages::error(texts, user_name, details, time);
    case TaskEvent::Completed: return task_messages::completed(texts, user_name, details, time);
    case TaskEvent::Warning: return task_messages::warning(texts, user_name, details, time);
    }
    return {};
}
}  // namespace

SendResult WhatsAppManager::send_task_event(TaskEvent event, const std::string& user_phone,
                                            const std::string& user_name, const ordered_json& details,
                                            const std::optional<std::string>& user_id,
                                            const std::optional<std::string>& terminal_id) {
    try {
        // Both the global WhatsApp switch and the event's own switch must be on. If either is off,
        // nothing is composed or sent.
        if (!settings_manager_.is_whatsapp_enabled() || !settings_manager_.should_notify(task_event_key(event))) {
            return {false, ordered_json{{"skipped", SKIPPED_TEXT}}};
        }
        // The time stamp is read when the message is composed, after the switch check, not when
        // the event happened.
        return send_message(user_phone, compose_task_message(event, language_manager_, user_name, details, time_stamp()),
                            user_id, terminal_id);
    } catch (const std::exception& e) {
        // Catches what the settings lookup or composing throws; send_message handles its own
        // exceptions.
        console_line(std::string("[ERROR] WhatsApp send failed: ") + e.what());
        return failure(e.what());
    }
}

SendResult WhatsAppManager::send_task_started(const std::string& user_phone, const std::string& user_name,
                                              const ordered_json& task_details,
                                              const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& terminal_id) {
    return send_task_event(TaskEvent::Started, user_phone, user_name, task_details, user_id, terminal_id);
}

SendResult WhatsAppManager::send_task_stopped(const std::string& user_phone, const std::string& user_name,
                                              const ordered_json& stats, const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& terminal_id) {
    return send_task_event(TaskEvent::Stopped, user_phone, user_name, stats, user_id, terminal_id);
}

SendResult WhatsAppManager::send_task_paused(const std::string& user_phone, const std::string& user_name,
                                             const std::optional<std::string>& user_id,
                                             const std::optional<std::string>& terminal_id) {
    // Passes null details, since the paused message uses none.
    return send_task_event(TaskEvent::Paused, user_phone, user_name, nullptr, user_id, terminal_id);
}

SendResult WhatsAppManager::send_task_error(const std::string& user_phone, const std::string& user_name,
                                            const ordered_json& error_details,
                                            const std::optional<std::string>& user_id,
                                            const std::optional<std::string>& terminal_id) {
    return send_task_event(TaskEvent::Error, user_phone, user_name, error_details, user_id, terminal_id);
}

SendResult WhatsAppManager::send_task_completed(const std::string& user_phone, const std::string& user_name,
                                                const ordered_json& stats, const std::optional<std::string>& user_id,
                                                const std::optional<std::string>& terminal_id) {
    return send_task_event(TaskEvent::Completed, user_phone, user_name, stats, user_id, terminal_id);
}

SendResult WhatsAppManager::send_task_warning(const std::string& user_phone, const std::string& user_name,
                                              const ordered_json& warning_details,
                                              const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& terminal_id) {
    return send_task_event(TaskEvent::Warning, user_phone, user_name, warning_details, user_id, terminal_id);
}

}  // namespace qx
