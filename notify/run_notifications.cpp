/*
 * Turns run events into WhatsApp messages for the operator. Each notify_* method goes through
 * notify, which checks the gateway, picks the recipient from the profile and calls the matching
 * WhatsAppManager send with a detail record built here. The profile is guarded by profile_mutex_
 * and copied out on each read, so set_user_data on one thread does not tear a read on another.
 * off_reported_ keeps the "notifications are off" warning to one line per run and is reset by
 * notify_task_started. send_whatsapp_warning adds a cool-down timed by the injected clock. The
 * sending paths catch every exception and log it instead.
 */
#include "notify/run_notifications.h"

#include <exception>

#include <QString>

#include "common/text.h"
#include "i18n/language_manager.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;

// The default clock: wall-clock seconds since the epoch as a double, in the same units as
// last_error_notification_time_.
double system_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Characters, not bytes: a cut never splits a UTF-8 sequence.
std::size_t character_count(const std::string& text) { return QString::fromStdString(text).toUcs4().size(); }

// A profile member as text: texts as they are, numbers in decimal; nothing for anything else.
std::optional<std::string> member_text(const ordered_json& profile, const char* name) {
    const auto it = profile.find(name);
    if (it == profile.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // dump writes an integer in decimal, so 42 becomes "42". Floats, booleans, arrays and objects
    // give nothing.
    if (it->is_number_integer()) return it->dump();
    return std::nullopt;
}

}  // namespace

// Counted in decoded characters, not UTF-8 bytes. For example, "+4915112345" has 11 characters and
// passes.
bool is_whatsapp_recipient(const std::string& phone) { return character_count(phone) >= 10; }

RunNotifications::RunNotifications(std::optional<ordered_json> user_data, std::string terminal_id, LogFunction log)
    : RunNotifications(nullptr, std::move(user_data), std::move(terminal_id), std::move(log)) {}

RunNotifications::RunNotifications(std::unique_ptr<WhatsAppManager> whatsapp_manager,
                                   std::optional<ordered_json> user_data, std::string terminal_id, LogFunction log,
                                   Clock clock)
    : whatsapp_manager_(std::move(whatsapp_manager)),
      user_data_(std::move(user_data)),
      terminal_id_(std::move(terminal_id)),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : Clock(system_seconds)) {
    // A missing log callback becomes a no-op, so every later log_ call can run without a check.
    if (!log_) log_ = [](const std::string&, LogLevel) {};
    if (!whatsapp_manager_) whatsapp_manager_ = std::make_unique<WhatsAppManager>();
    // The messages follow the window's language: reload it (and write the choice again).
    auto& languages = whatsapp_manager_->language_manager();
    languages.switch_language(languages.get_current_language());
}

RunNotifications::~RunNotifications() = default;

void RunNotifications::set_user_data(std::optional<ordered_json> user_data) {
    std::lock_guard lock(profile_mutex_);
    user_data_ = std::move(user_data);
}

std::optional<ordered_json> RunNotifications::profile() const {
    std::lock_guard lock(profile_mutex_);
    // A profile that is not a JSON object counts as none, so every reader below can use find and
    // contains on the copy.
    if (!user_data_ || !user_data_->is_object()) return std::nullopt;
    return user_data_;
}

std::optional<std::string> RunNotifications::validate_whatsapp_recipient() {
    const auto user = profile();
    if (!user) {
        log_("[WhatsApp Security] No user data - WhatsApp disabled", LogLevel::Warning);
        return std::nullopt;
    }
    // member_text also accepts an integer phone. An empty text is treated the same as a missing
    // one.
    const auto phone = member_text(*user, "mobile_phone");
    if (!phone || phone->empty()) {
        log_("[WhatsApp Security] No mobile phone in user data - WhatsApp disabled", LogLevel::Warning);
        return std::nullopt;
    }
    if (!is_whatsapp_recipient(*phone)) {
        log_("[WhatsApp Security] Invalid phone format: " + *phone + " - WhatsApp disabled", LogLevel::Error);
        return std::nullopt;
    }
    // The log shows only the first six characters followed by a fixed mask, plus the username
    // (empty when there is none).
    log_("[WhatsApp Security] Validated recipient: " + first_characters(*phone, 6) + "****** (User: " +
             member_text(*user, "username").value_or("") + ")",
         LogLevel::Info);
    return phone;
}

std::string RunNotifications::user_name() const {
    const auto user = profile();
    if (!user) return {};
    // contains decides, not member_text. A full_name that is present but neither text nor integer
    // gives an empty name instead of the username.
    if (user->contains("full_name")) return member_text(*user, "full_name").value_or("");
    return member_text(*user, "username").value_or("");
}

std::optional<std::string> RunNotifications::user_id() const {
    const auto user = profile();
    if (!user) return std::nullopt;
    const auto it = user->find("_id");
    // A null _id counts as no id. Any other shape not handled below, such as a number, falls
    // through to its JSON text.
    if (it == user->end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // An ObjectId as the database layer gives it: {"$oid": "<hex>"}.
    if (it->is_object() && it->contains("$oid") && (*it)["$oid"].is_string()) return (*it)["$oid"].get<std::string>();
    return it->dump();
}

namespace {
// NoActiveGateway and Loaded both fall through to the text that points the operator at the
// settings tab. The tab's name comes from the language manager, with an English fallback.
std::string off_reason(GatewayStatus status) {
    switch (status) {
    case GatewayStatus::NotLoaded: return "the gateway configuration has not been read";
    case GatewayStatus::DatabaseUnreachable: return "the database that holds the gateway configuration cannot be reached";
    case GatewayStatus::ReadFailed: return "the gateway configuration could not be read";
    case GatewayStatus::NoActiveGateway:
    case GatewayStatus::Loaded: break;
    }
    // The settings dialog's tab as the operator sees it.
    return "no active WhatsApp gateway is set up (Settings, " +
           get_language_manager().get_utf8("settings.gateway_tab", QStringLiteral("WhatsApp Gateway")) + ")";
}
}  // namespace

bool RunNotifications::gateway_active() {
    if (whatsapp_manager_->is_configured()) return true;
    // exchange sets the flag and returns its old value. Only the first caller after a reset logs,
    // even when the UI and worker threads call at the same time.
    if (!off_reported_.exchange(true)) {
        log_(std::string("WhatsApp notifications are off for this run: ") + off_reason(whatsapp_manager_->gateway_status()),
             LogLevel::Warning);
    }
    return false;
}

// The shared path of the five event messages: gateway, then recipient, then send. A false at any
// step returns false without the success line.
bool RunNotifications::notify(const char* success_line,
                              const std::function<SendResult(const std::string& phone)>& send) {
    try {
        if (!gateway_active()) return false;
        const auto phone = validate_whatsapp_recipient();
        if (!phone) return false;
        const auto [sent, answer] = send(*phone);
        if (sent) log_(success_line, LogLevel::Success);
        return sent;
    } catch (...) {
        // The log call is wrapped too, so a throwing log callback still leaves notify returning
        // false.
        try {
            log_(std::string("WhatsApp notification failed: ") + exception_text(std::current_exception()), LogLevel::Warning);
        } catch (...) {
        }
        return false;
    }
}

namespace {
void add_resumed(ordered_json& record, const ResumedFrom& resumed) {
    // Only a run with a positive total is marked as resumed. For example, done 3 with total 0 adds
    // nothing, while done 3 with total 10 adds both members.
    if (resumed.total <= 0) return;
    record["resumed_done"] = resumed.done;
    record["resumed_total"] = resumed.total;
}
}  // namespace

bool RunNotifications::notify_task_started(const std::string& province, std::int64_t district_count,
                                           const std::string& sector_summary, const ResumedFrom& resumed) {
    off_reported_ = false;  // a new run: say again why, if nothing changed
    // A gateway set up since the last run (in the settings) is used from this run on.
    if (!whatsapp_manager_->is_configured()) whatsapp_manager_->load_api_config();
    return notify("WhatsApp notification sent (Task Started)", [&](const std::string& phone) {
        ordered_json details{{"province", province}, {"district_count", district_count}, {"sector", sector_summary}};
        add_resumed(details, resumed);
        // The lambda captures by reference. That holds because notify calls it before
        // notify_task_started returns.
        return whatsapp_manager_->send_task_started(phone, user_name(), details, user_id(), terminal_id_);
    });
}

bool RunNotifications::notify_task_paused() {
    return notify("WhatsApp notification sent (Task Paused)", [&](const std::string& phone) {
        return whatsapp_manager_->send_task_paused(phone, user_name(), user_id(), terminal_id_);
    });
}

namespace {
ordered_json statistics_record(const RunCounters& counters, const ResumedFrom& resumed) {
    // The counter total_saved_to_db goes out under the key saved_to_db, the name
    // statistics_message in task_messages reads.
    ordered_json record{{"total_collected", counters.total_collected},
                        {"saved_to_db", counters.total_saved_to_db},
                        {"duplicates_skipped", counters.duplicates_skipped}};
    add_resumed(record, resumed);
    return record;
}
}  // namespace

bool RunNotifications::notify_task_stopped(const RunCounters& counters, const ResumedFrom& resumed) {
    return notify("WhatsApp notification sent (Task Stopped)", [&](const std::string& phone) {
        return whatsapp_manager_->send_task_stopped(phone, user_name(), statistics_record(counters, resumed), user_id(),
                                                    terminal_id_);
    });
}

bool RunNotifications::notify_task_completed(const RunCounters& counters, const ResumedFrom& resumed) {
    return notify("WhatsApp notification sent (Task Completed)", [&](const std::string& phone) {
        return whatsapp_manager_->send_task_completed(phone, user_name(), statistics_record(counters, resumed), user_id(),
                                                      terminal_id_);
    });
}

bool RunNotifications::notify_task_error(const std::string& error_message) {
    return notify("WhatsApp error notification sent", [&](const std::string& phone) {
        return whatsapp_manager_->send_task_error(phone, user_name(), ordered_json{{"error_message", error_message}},
                                                  user_id(), terminal_id_);
    });
}

bool RunNotifications::send_whatsapp_warning(const std::string& location, const std::string& error_msg,
                                             const std::string& action) {
    try {
        const double now = clock_();
        // With the default 300-second cool-down and a last warning at 1000, a call at 1200 is
        // skipped and one at 1300 goes ahead. The initial time of 0 lets the first warning through
        // with a real clock.
        if (now - last_error_notification_time_ < whatsapp_error_cooldown_) {
            log_("[WhatsApp] Error notification skipped (cooldown active)", LogLevel::Info);
            return false;
        }
        if (!gateway_active()) {
            // Nothing could go out, as when the gateway fails: the next sectors do not ask again.
            last_error_notification_time_ = now;
            return false;
        }
        const auto phone = validate_whatsapp_recipient();
        // A missing recipient does not start the cool-down, so a profile corrected later can
        // receive the next warning at once.
        if (!phone) return false;
        const ordered_json details{{"location", location},
                                   {"error", first_characters(error_msg, WARNING_ERROR_LENGTH)},
                                   {"action", action}};
        const auto [sent, answer] =
            whatsapp_manager_->send_task_warning(*phone, user_name(), details, user_id(), terminal_id_);
        // The cool-down starts whatever the notifier reported: a gateway that is down is not asked
        // again for every failing sector.
        last_error_notification_time_ = now;
        if (sent) log_("[WhatsApp] Warning notification sent", LogLevel::Info);
        return sent;
    } catch (...) {
        try {
            log_(std::string("[WhatsApp] Failed to send warning: ") + exception_text(std::current_exception()), LogLevel::Warning);
        } catch (...) {
        }
        return false;
    }
}

void RunNotifications::close() { whatsapp_manager_->close(); }

// Returns the notifier's answer to reading the stored gateway. gateway_active sees any newly
// configured gateway on its next call.
bool RunNotifications::load_gateway_config() { return whatsapp_manager_->load_api_config(); }

}  // namespace qx
