#include "common/activity_log.h"

#include "common/text.h"

namespace qx {

ActivityLog::ActivityLog(QObject* parent) : QObject(parent) { qRegisterMetaType<LogEntry>(); }

void ActivityLog::append(const QString& text, LogLevel level, const QString& worker) {
    append(LogEntry{QDateTime::currentDateTime(), level, worker, text});
}

void ActivityLog::append(LogEntry entry) {
    // Harvested names and addresses reach these lines; no control character but the line feed (the
    // program lays out its totals with it) gets into a view or a terminal.
    entry.text = printable_text(entry.text);
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    emit appended(entry);
}

std::vector<LogEntry> ActivityLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::size_t ActivityLog::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void ActivityLog::clear() {
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    emit cleared();
}

}  // namespace qx
