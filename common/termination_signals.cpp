#include "common/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <QSocketNotifier>

namespace qx {
namespace {

constexpr std::array<int, 2> kSignals{SIGTERM, SIGHUP};
// The self-pipe: [0] read in the event loop, [1] written by the handler.
int pipe_fds[2] = {-1, -1};

extern "C" void on_termination_signal(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a wake-up; the signal is not lost for the program's purpose.
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::read_pipe);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    for (int s : kSignals) ::signal(s, SIG_DFL);
    delete notifier_;
    for (int& fd : pipe_fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

QString TerminationSignals::name_of(int signal_number) {
    switch (signal_number) {
        case SIGTERM: return QStringLiteral("SIGTERM");
        case SIGHUP: return QStringLiteral("SIGHUP");
        default: return QString::number(signal_number);
    }
}

void TerminationSignals::read_pipe() {
    unsigned char byte = 0;
    while (::read(pipe_fds[0], &byte, 1) == 1) emit received(byte);
}

}  // namespace qx
