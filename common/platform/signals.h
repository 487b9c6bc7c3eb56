#pragma once
// Signals: the ones the program catches (Ctrl+C, a logout, `systemctl stop`), the ones it sends
// to the processes it started, and the wake-up pipe a handler may write to.
//
// Contract: a handler given to catch_signals runs inside the signal, on whatever thread it hits,
// so it may only set atomics, call wake() and current_process(); system calls it interrupts go on
// afterwards. A wake pipe's ends are file descriptors that a poll or a QSocketNotifier can watch;
// neither end is inherited by a program started later, and neither ever blocks.
//
// Linux gives each meaning its POSIX signal. Another system names what it has: Windows has only
// Ctrl+C and Ctrl+Break (SetConsoleCtrlHandler, whose handler runs on a thread of its own, so it
// may do more), a console close or a logout (CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, WM_ENDSESSION)
// for HANG_UP and TERMINATE, TerminateProcess or TerminateJobObject for KILL, and no file size
// signal at all (ignore_signal on it does nothing); its wake pipe is a connected loopback socket
// pair, which Qt's notifier and WSAPoll both watch. macOS has the same signals as Linux but no
// pipe2: the flags are set with fcntl right after pipe().
#include <cstddef>
#include <initializer_list>

namespace qx::platform {

// Signal numbers by what they mean, as this system numbers them.
extern const int HANG_UP;         // the terminal or the session went away
extern const int INTERRUPT;       // Ctrl+C
extern const int TERMINATE;       // asked to end (logout, shutdown, service stop)
extern const int KILL;            // ended at once; cannot be caught
extern const int FILE_TOO_LARGE;  // a write went past the file size limit

using SignalHandler = void (*)(int signal_number);

// From now on `handler` runs for each of `signal_numbers`.
void catch_signals(std::initializer_list<int> signal_numbers, SignalHandler handler);
// The system's default action again (for most: ending the process).
void default_signal(int signal_number);
// The signal does nothing; FILE_TOO_LARGE ignored makes such a write fail with an error instead.
void ignore_signal(int signal_number);
// Ends this process as the signal's default action does (so its parent sees which signal):
// at once, or, inside that signal's own handler, as soon as the handler returns.
void die_of(int signal_number);

struct WakePipe {
    int read_end = -1;
    int write_end = -1;
};

// False (and both ends -1) when the system has no pipe to give.
bool open_wake_pipe(WakePipe& pipe);
void close_wake_pipe(WakePipe& pipe);
// Writes one byte; from a signal handler too. A full pipe already holds a wake-up, so nothing is
// lost for the reader's purpose.
void wake(int write_end, unsigned char byte);
// The next byte written to the pipe, -1 when none is waiting.
int take_wake(int read_end);

// Reads up to `size` bytes of `fd`, waiting as long as it takes for some. 0 at end of input, on an
// error, or once `wake_fd` (-1: none) is readable: a question waiting at the terminal gives up.
long read_unless_woken(int fd, int wake_fd, char* buffer, std::size_t size);

}  // namespace qx::platform
