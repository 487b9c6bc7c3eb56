#pragma once
// The activity log as data: every entry (time, level, worker tag, text) from the run, the engine's
// callbacks and the window, kept until clear(). Any thread may append; views connect to `appended`
// (queued to their own thread by Qt) and read `entries()` when they open.
#include <mutex>
#include <string>
#include <vector>

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "common/log_level.h"

namespace qx {

struct LogEntry {
    QDateTime time;
    LogLevel level = LogLevel::Info;
    QString worker;  // "W2" with several browsers, else empty
    QString text;
};

class ActivityLog : public QObject {
    Q_OBJECT
public:
    explicit ActivityLog(QObject* parent = nullptr);

    // Any thread.
    void append(const QString& text, LogLevel level, const QString& worker = {});
    void append(LogEntry entry);
    std::vector<LogEntry> entries() const;
    std::size_t size() const;
    void clear();

signals:
    void appended(const qx::LogEntry& entry);
    void cleared();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

}  // namespace qx

Q_DECLARE_METATYPE(qx::LogEntry)
