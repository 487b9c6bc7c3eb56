#pragma once
// SIGTERM and SIGHUP (a logout, `systemctl stop`, a shutdown, a closed terminal) turned into a Qt
// signal on the thread that made the object, so the program can end as it does when its window is
// closed instead of dying where it stands. The handler only writes the signal's number into a pipe
// (the one thing a handler may safely do); a socket notifier reads it in the event loop.
#include <QObject>

class QSocketNotifier;

namespace qx {

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Catches SIGTERM and SIGHUP while the object lives; their default action comes back after.
    // One object per process at a time.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // "SIGTERM", "SIGHUP" or the number as text.
    static QString name_of(int signal_number);

signals:
    // Once for each signal that came; a second one while the program ends comes again.
    void received(int signal_number);

private:
    void read_pipe();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qx
