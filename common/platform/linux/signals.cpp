/*
 * Maps signal meanings to POSIX numbers and provides a nonblocking self-pipe: a handler writes one
 * byte with wake, and a poll on the read end, including the one in read_unless_woken, notices it.
 */
#include "common/platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace qx::platform {

const int HANG_UP = SIGHUP;
const int INTERRUPT = SIGINT;
const int TERMINATE = SIGTERM;
const int KILL = SIGKILL;
const int FILE_TOO_LARGE = SIGXFSZ;

void catch_signals(std::initializer_list<int> signal_numbers, SignalHandler handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the handler resume afterwards; the empty mask
    // blocks no other signals while the handler runs.
    action.sa_flags = SA_RESTART;
    for (int s : signal_numbers) ::sigaction(s, &action, nullptr);
}

void default_signal(int signal_number) { ::signal(signal_number, SIG_DFL); }

void ignore_signal(int signal_number) { ::signal(signal_number, SIG_IGN); }

void die_of(int signal_number) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

bool open_wake_pipe(WakePipe& pipe) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe = {};
        return false;
    }
    pipe.read_end = fds[0];
    pipe.write_end = fds[1];
    return true;
}

void close_wake_pipe(WakePipe& pipe) {
    for (int* fd : {&pipe.read_end, &pipe.write_end}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void wake(int write_end, unsigned char byte) {
    if (write_end < 0) return;
    // errno is saved and restored because a write from inside a handler must not change the value
    // the interrupted code is about to check.
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(write_end, &byte, 1);
    errno = saved;
}

int take_wake(int read_end) {
    unsigned char byte = 0;
    return ::read(read_end, &byte, 1) == 1 ? byte : -1;
}

long read_unless_woken(int fd, int wake_fd, char* buffer, std::size_t size) {
    for (;;) {
        pollfd watch[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // With no wake pipe, only fd is polled; the -1 timeout waits indefinitely.
        const int ready = ::poll(watch, wake_fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        // A waiting wake byte takes precedence over ready data and is left in the pipe for
        // take_wake.
        if (wake_fd >= 0 && watch[1].revents != 0) return 0;
        if (watch[0].revents & POLLNVAL) return 0;
        // Another event on fd only, such as POLLERR or POLLHUP, falls through to read, which then
        // reports the error or end of input.
        if (watch[0].revents == 0) continue;
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return 0;
        }
        return static_cast<long>(got);
    }
}

}  // namespace qx::platform
