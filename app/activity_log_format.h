#pragma once
// Levels and line form of the activity log: "[HH:MM:SS] message", coloured by level.

#include <QString>
#include <QTime>

#include "common/log_level.h"

namespace qx {

struct LogLevelStyle {
    QString color;  // "#RRGGBB"
    bool bold = false;
};

LogLevelStyle log_level_style(LogLevel level);

// "[14:03:09] " for the given local time (24-hour clock, two digits each).
QString log_prefix(const QTime& time);

inline constexpr const char* kLogBackground = "#1E1E1E";
inline constexpr const char* kLogPlainColor = "#D4D4D4";

}  // namespace qx
