/*
 * Maps each log level to a colour and boldness, with District alone drawn bold, and builds the
 * time prefix that starts every activity-log line.
 */
#include "app/activity_log_format.h"

namespace qx {

LogLevelStyle log_level_style(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return {"#4EC9B0", false};
    case LogLevel::Success: return {"#6A9955", false};
    case LogLevel::Warning: return {"#CE9178", false};
    case LogLevel::Error: return {"#F48771", false};
    case LogLevel::District: return {"#569CD6", true};
    }
    // Reached only by a value outside the listed enumerators; such a line gets the plain text
    // colour.
    return {kLogPlainColor, false};
}

QString log_prefix(const QTime& time) { return QStringLiteral("[%1] ").arg(time.toString(QStringLiteral("HH:mm:ss"))); }

}  // namespace qx
