#include "app/activity_log_format.h"

namespace qx {

std::optional<LogLevelStyle> log_level_style(const QString& level) {
    if (level == QLatin1String("INFO")) return LogLevelStyle{"#4EC9B0", false};
    if (level == QLatin1String("SUCCESS")) return LogLevelStyle{"#6A9955", false};
    if (level == QLatin1String("WARNING")) return LogLevelStyle{"#CE9178", false};
    if (level == QLatin1String("ERROR")) return LogLevelStyle{"#F48771", false};
    if (level == QLatin1String("DISTRICT")) return LogLevelStyle{"#569CD6", true};
    return std::nullopt;
}

QString log_prefix(const QTime& time) { return QStringLiteral("[%1] ").arg(time.toString(QStringLiteral("HH:mm:ss"))); }

}  // namespace qx
