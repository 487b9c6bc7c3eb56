#pragma once
// The levels of the activity log. Lines carry the level as this enum from where they are made to
// where they are shown; its name is text only at the edges (the console, colours).
#include <functional>
#include <ostream>
#include <string>

namespace qx {

enum class LogLevel { Info, Success, Warning, Error, District };

// "INFO", "SUCCESS", "WARNING", "ERROR", "DISTRICT".
const char* level_name(LogLevel level);

inline std::ostream& operator<<(std::ostream& out, LogLevel level) { return out << level_name(level); }

// log(message, level): the activity log's line callback, callable from any thread its owner allows.
using LogCallback = std::function<void(const std::string& message, LogLevel level)>;

}  // namespace qx
