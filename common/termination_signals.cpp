/*
 * Turns SIGTERM and SIGHUP into the `received` signal. The constructor opens a file-scope wake
 * pipe and watches its read end with a socket notifier, and only then installs the handler, which
 * writes the signal's number as one byte. `read_pipe` drains the pipe on the object's thread. The
 * destructor puts back the default actions before it deletes the notifier and closes the pipe, so
 * the handler never writes into a pipe that is gone.
 */
#include "common/termination_signals.h"

#include <QSocketNotifier>

#include "common/platform/signals.h"

namespace qx {
namespace {

// The self-pipe: read in the event loop, written by the handler.
platform::WakePipe wake_pipe;

extern "C" void on_termination_signal(int signal_number) {
    platform::wake(wake_pipe.write_end, static_cast<unsigned char>(signal_number));
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Without a pipe no handler is installed, so both signals keep their default action.
    if (!platform::open_wake_pipe(wake_pipe)) return;
    notifier_ = new QSocketNotifier(wake_pipe.read_end, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::read_pipe);
    platform::catch_signals({platform::TERMINATE, platform::HANG_UP}, on_termination_signal);
}

TerminationSignals::~TerminationSignals() {
    for (int s : {platform::TERMINATE, platform::HANG_UP}) platform::default_signal(s);
    delete notifier_;
    platform::close_wake_pipe(wake_pipe);
}

QString TerminationSignals::name_of(int signal_number) {
    if (signal_number == platform::TERMINATE) return QStringLiteral("SIGTERM");
    if (signal_number == platform::HANG_UP) return QStringLiteral("SIGHUP");
    return QString::number(signal_number);
}

void TerminationSignals::read_pipe() {
    // Reads until `take_wake` gives a negative value, so two signals that arrive before the
    // notifier fires each emit once.
    for (int byte; (byte = platform::take_wake(wake_pipe.read_end)) >= 0;) emit received(byte);
}

}  // namespace qx
