#pragma once
// The six run-event messages, composed line by line from the `whatsapp_messages` texts of the
// current language. No English defaults are passed: a text missing from the translation file shows
// as its dotted key path (whatsapp_messages.footer), and the message is still complete.
//
// Detail members that are missing (or null) take their defaults: "N/A" for province,
// district_count, sector and location; 0 for the three counts; "Unknown error" for error_message
// and the warning's error; "Continuing..." for action. A member that is present is used as it is,
// even when empty.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

class LanguageManager;

namespace task_messages {

using ordered_json = nlohmann::ordered_json;

// Local time as "%d.%m.%Y %H:%M:%S" (24-hour clock, four-digit year).
std::string format_time_stamp(std::chrono::system_clock::time_point when);

// A record with `resumed_total` (and `resumed_done`) is of a resumed run: the started, stopped and
// completed messages then carry the "task_resumed_line" after their time line.
// task_details: province, district_count, sector
std::string started(const LanguageManager& texts, const std::string& user_name, const ordered_json& task_details,
                    const std::string& time_stamp);
// stats: total_collected, saved_to_db, duplicates_skipped
std::string stopped(const LanguageManager& texts, const std::string& user_name, const ordered_json& stats,
                    const std::string& time_stamp);
std::string paused(const LanguageManager& texts, const std::string& user_name, const std::string& time_stamp);
// error_details: error_message
std::string error(const LanguageManager& texts, const std::string& user_name, const ordered_json& error_details,
                  const std::string& time_stamp);
std::string completed(const LanguageManager& texts, const std::string& user_name, const ordered_json& stats,
                      const std::string& time_stamp);
// warning_details: location, error, action
std::string warning(const LanguageManager& texts, const std::string& user_name,
                    const ordered_json& warning_details, const std::string& time_stamp);

}  // namespace task_messages
}  // namespace qx
