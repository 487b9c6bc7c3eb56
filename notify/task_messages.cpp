/*
 * Builds the text of the six WhatsApp event messages from language-manager texts under
 * "whatsapp_messages.", Unicode marks, and the detail records that RunNotifications makes. Each
 * builder fills a Composer line by line and joins the lines with newlines. blank() adds the empty
 * lines that separate paragraphs, heading wraps its text in asterisks and footer wraps its text in
 * underscores. A missing or null detail member falls back to a default such as "N/A" or 0, so a
 * partial record still yields a whole message. format_time_stamp gives the local time that every
 * message shows.
 */
#include "notify/task_messages.h"

#include <ctime>
#include <initializer_list>
#include <optional>

#include "i18n/language_manager.h"

namespace qx::task_messages {
namespace {

// Marks, as UTF-8.
constexpr const char* ROCKET = "\U0001F680";
constexpr const char* CLIPBOARD = "\U0001F4CB";
constexpr const char* BULLET = "\u2022";
// STOP, PAUSE and WARNING_SIGN end in U+FE0F, the variation selector that asks for the emoji
// presentation of the symbol before it.
constexpr const char* STOP = "\u23F9\uFE0F";
constexpr const char* CHART = "\U0001F4CA";
constexpr const char* PAUSE = "\u23F8\uFE0F";
constexpr const char* CLOCK = "\U0001F550";
constexpr const char* CROSS = "\u274C";
constexpr const char* WARNING_SIGN = "\u26A0\uFE0F";
constexpr const char* CHECK = "\u2705";
constexpr const char* PIN = "\U0001F4CD";
constexpr const char* EXCLAMATION = "\u2757";
constexpr const char* ARROWS = "\U0001F504";

// A detail member as a placeholder value; missing or null gives the fallback.
FormatValue detail(const ordered_json& record, const char* name, const FormatValue& fallback) {
    // A record that is not an object gives the fallback for every member.
    if (!record.is_object()) return fallback;
    const auto it = record.find(name);
    if (it == record.end() || it->is_null()) return fallback;
    const auto& value = *it;
    if (value.is_string()) return FormatValue(value.get<std::string>());
    if (value.is_boolean()) return FormatValue(value.get<bool>());
    // Unsigned is tested before signed because nlohmann also reports unsigned numbers as integers.
    // This order keeps values above the long long range intact.
    if (value.is_number_unsigned()) return FormatValue(value.get<unsigned long long>());
    if (value.is_number_integer()) return FormatValue(value.get<long long>());
    if (value.is_number_float()) return FormatValue(value.get<double>());
    // Arrays and objects go in as their JSON text.
    return FormatValue(value.dump());
}

std::string text_of(const FormatValue& value) { return value.text().toStdString(); }

class Composer {
public:
    explicit Composer(const LanguageManager& texts) : texts_(texts) {}

    std::string lookup(const std::string& key, const NamedValues& values = {}) const {
        // Every key gets the prefix, and no fallback text is passed, so a key missing from the
        // language files gives whatever get_utf8 returns for it.
        return texts_.get_utf8("whatsapp_messages." + key, std::nullopt, values);
    }
    // Each step returns the Composer, so a line and its following blank() can be chained.
    Composer& line(const std::string& text) {
        lines_.push_back(text);
        return *this;
    }
    Composer& blank() { return line(""); }
    // "<mark> *<text>*"
    Composer& heading(const char* mark, const std::string& key) {
        return line(std::string(mark) + " *" + lookup(key) + "*");
    }
    // "<mark> <text>"
    Composer& marked(const char* mark, const std::string& key, const NamedValues& values = {}) {
        return line(std::string(mark) + " " + lookup(key, values));
    }
    Composer& text(const std::string& key, const NamedValues& values = {}) { return line(lookup(key, values)); }
    Composer& footer() { return line("_" + lookup("footer") + "_"); }

    // Newlines go only between lines, so the joined text ends with the last line's own text. A
    // trailing blank() would leave one newline at the end.
    std::string join() const {
        std::string out;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (i) out += '\n';
            out += lines_[i];
        }
        return out;
    }

private:
    const LanguageManager& texts_;
    std::vector<std::string> lines_;
};

// A resumed run says so, with how far it had come: "resumed_done" of "resumed_total" searches.
void resumed_line(Composer& c, const ordered_json& record) {
    // Keyed on resumed_total alone, which add_resumed writes only for a positive total.
    // resumed_done defaults to 0 if it is absent.
    if (!record.is_object() || !record.contains("resumed_total")) return;
    c.marked(ARROWS, "task_resumed_line",
             {{"done", detail(record, "resumed_done", 0)}, {"total", detail(record, "resumed_total", 0)}});
}

// The stopped and completed messages differ only in their mark and keys.
std::string statistics_message(const LanguageManager& texts, const char* mark, const std::string& prefix,
                               const std::string& user_name, const ordered_json& stats,
                               const std::string& time_stamp, bool closing_line) {
    Composer c(texts);
    // Keys are the prefix plus a suffix; for example, "task_stopped_" and "title" give
    // task_stopped_title.
    c.heading(mark, prefix + "title").blank();
    c.text(prefix + "greeting", {{"name", user_name}}).blank();
    c.text(prefix + "message").blank();
    c.heading(CHART, prefix + "stats");
    c.marked(BULLET, prefix + "total", {{"total", detail(stats, "total_collected", 0)}});
    c.marked(BULLET, prefix + "saved", {{"saved", detail(stats, "saved_to_db", 0)}});
    c.marked(BULLET, prefix + "duplicates", {{"duplicates", detail(stats, "duplicates_skipped", 0)}});
    c.marked(BULLET, prefix + "time", {{"time", time_stamp}});
    resumed_line(c, stats);
    c.blank();
    // Only the completed message passes true and gets its own closing line. The stopped one goes
    // straight to the shared footer.
    if (closing_line) c.text(prefix + "footer").blank();
    c.footer();
    return c.join();
}

}  // namespace

std::string format_time_stamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r fills the caller's own tm, so concurrent calls from the UI and worker threads do
    // not share a static result.
    localtime_r(&seconds, &local);
    char buffer[32];
    // The format gives dd.mm.yyyy hh:mm:ss, 19 characters, which fits the 32-byte buffer. If it
    // ever did not fit, strftime would return 0 and the stamp would be empty.
    const auto size = std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &local);
    return std::string(buffer, size);
}

std::string started(const LanguageManager& texts, const std::string& user_name, const ordered_json& task_details,
                    const std::string& time_stamp) {
    Composer c(texts);
    c.heading(ROCKET, "task_started_title").blank();
    c.text("task_started_greeting", {{"name", user_name}}).blank();
    c.text("task_started_message").blank();
    c.heading(CLIPBOARD, "task_started_details");
    c.marked(BULLET, "task_started_province", {{"province", detail(task_details, "province", "N/A")}});
    // district_count arrives as a JSON integer and goes in as a number. "N/A" is used only when
    // the member is missing or null.
    c.marked(BULLET, "task_started_district_count", {{"count", detail(task_details, "district_count", "N/A")}});
    c.marked(BULLET, "task_started_sector", {{"sector", detail(task_details, "sector", "N/A")}});
    c.marked(BULLET, "task_started_time", {{"time", time_stamp}});
    resumed_line(c, task_details);
    c.blank();
    c.text("task_started_footer").blank();
    c.footer();
    return c.join();
}

std::string stopped(const LanguageManager& texts, const std::string& user_name, const ordered_json& stats,
                    const std::string& time_stamp) {
    return statistics_message(texts, STOP, "task_stopped_", user_name, stats, time_stamp, false);
}

std::string paused(const LanguageManager& texts, const std::string& user_name, const std::string& time_stamp) {
    Composer c(texts);
    c.heading(PAUSE, "task_paused_title").blank();
    c.text("task_paused_greeting", {{"name", user_name}}).blank();
    c.text("task_paused_message").blank();
    c.text("task_paused_resume").blank();
    c.marked(CLOCK, "task_paused_time", {{"time", time_stamp}}).blank();
    c.footer();
    return c.join();
}

std::string error(const LanguageManager& texts, const std::string& user_name, const ordered_json& error_details,
                  const std::string& time_stamp) {
    Composer c(texts);
    c.heading(CROSS, "task_error_title").blank();
    c.text("task_error_greeting", {{"name", user_name}}).blank();
    c.text("task_error_message").blank();
    c.heading(WARNING_SIGN, "task_error_details");
    // The error text gets a line of its own, with no mark and no placeholder text around it, so it
    // appears exactly as the record holds it.
    c.line(text_of(detail(error_details, "error_message", "Unknown error"))).blank();
    c.marked(CLOCK, "task_error_time", {{"time", time_stamp}}).blank();
    c.text("task_error_footer").blank();
    c.footer();
    return c.join();
}

std::string completed(const LanguageManager& texts, const std::string& user_name, const ordered_json& stats,
                      const std::string& time_stamp) {
    return statistics_message(texts, CHECK, "task_completed_", user_name, stats, time_stamp, true);
}

std::string warning(const LanguageManager& texts, const std::string& user_name,
                    const ordered_json& warning_details, const std::string& time_stamp) {
    Composer c(texts);
    c.heading(WARNING_SIGN, "task_warning_title").blank();
    c.text("task_warning_greeting", {{"name", user_name}}).blank();
    c.text("task_warning_message").blank();
    c.marked(PIN, "task_warning_location", {{"location", detail(warning_details, "location", "N/A")}});
    // The error text arrives already cut to 200 characters by send_whatsapp_warning. "Unknown
    // error" stands in only when the member is missing or null.
    c.marked(EXCLAMATION, "task_warning_error", {{"error", detail(warning_details, "error", "Unknown error")}});
    c.marked(ARROWS, "task_warning_action", {{"action", detail(warning_details, "action", "Continuing...")}});
    c.blank();
    c.marked(CLOCK, "task_warning_time", {{"time", time_stamp}}).blank();
    c.text("task_warning_footer").blank();
    c.footer();
    return c.join();
}

}  // namespace qx::task_messages
