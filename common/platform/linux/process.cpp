// Linux: a forked guard process, the child sub-reaper of everything the program starts, holds the
// read end of a pipe whose write end only we hold. When we close the pipe (end) or die in any way
// (exit, crash, SIGKILL), the guard sees end-of-file, ends the program's process group (TERM, then
// KILL), reaps every descendant that was handed to it, removes the folder and exits.
#include "common/platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qx::platform {
namespace {

// ---- guard process: async-signal-safe calls only (we forked a multi-threaded program) ----------

void guard_sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

long monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Reaps every finished child; notes the program's exit status. Returns false once no child is left.
bool guard_reap(pid_t program, int* program_status, bool* program_done) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == program) {
                *program_done = true;
                *program_status = status;
            }
            continue;
        }
        if (pid == 0) return true;
        if (errno == EINTR) continue;
        return false;  // ECHILD: nothing left under us
    }
}

// SIGKILL to every process that is still our child (descendants handed to us as sub-reaper, e.g.
// a crash handler that left the process group). Parses /proc/self/task/<pid>/children by hand.
void guard_kill_children() {
    char path[64] = "/proc/self/task/";
    // append our pid
    char digits[16];
    int n = 0;
    for (pid_t p = ::getpid(); p > 0 && n < 15; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
    std::size_t len = std::strlen(path);
    while (n > 0) path[len++] = digits[--n];
    const char* tail = "/children";
    for (std::size_t i = 0; tail[i]; ++i) path[len++] = tail[i];
    path[len] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return;
    pid_t value = 0;
    for (ssize_t i = 0; i <= got; ++i) {
        const char c = i < got ? buffer[i] : ' ';
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
        } else {
            if (value > 0) ::kill(value, SIGKILL);
            value = 0;
        }
    }
}

struct GuardPlan {
    const char* executable;
    char* const* argv;
    int control_fd;   // read end: EOF means "end everything"
    int info_fd;      // write end: program pid, later its exit status
    int devnull_fd;
    int log_fd;       // -1: the program's output goes to /dev/null
    long grace_ms;
    char* const* rm_argv;  // nullptr: nothing to remove
    char* const* envp;     // the program's environment
};

volatile sig_atomic_t guard_asked_to_end = 0;
void on_guard_signal(int) { guard_asked_to_end = 1; }

// close_range where the kernel has it, a loop up to the descriptor limit where not.
void close_from(unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    rlimit limit{};
    unsigned top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < top) {
        top = static_cast<unsigned>(limit.rlim_cur);
    }
    for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void run_guard(const GuardPlan& plan) {
    // Not in the program's group, so the group kill below does not hit us.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The parent's handlers are not ours to run. A terminal's Ctrl+C is for the program, which
    // decides (and whose end we notice); SIGTERM and SIGHUP mean "end everything now".
    struct sigaction action {};
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
    action.sa_handler = SIG_IGN;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT}) ::sigaction(sig, &action, nullptr);
    action.sa_handler = on_guard_signal;
    for (int sig : {SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Keep only what we need: a copied write end of some other pipe would keep that pipe open.
    int keep[4] = {plan.control_fd, plan.info_fd, plan.devnull_fd, plan.log_fd};
    for (int i = 1; i < 4; ++i) {
        for (int j = i; j > 0 && keep[j] < keep[j - 1]; --j) std::swap(keep[j], keep[j - 1]);
    }
    unsigned from = 3;
    for (int fd : keep) {
        if (fd < static_cast<int>(from)) continue;
        if (static_cast<unsigned>(fd) > from) close_from(from, static_cast<unsigned>(fd) - 1);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_from(from, ~0U);

    const pid_t guard = ::getpid();
    const pid_t program = ::fork();
    if (program == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != guard) ::_exit(126);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
        const int out = plan.log_fd >= 0 ? plan.log_fd : plan.devnull_fd;
        ::dup2(plan.devnull_fd, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(plan.control_fd);
        ::close(plan.info_fd);
        ::execve(plan.executable, plan.argv, plan.envp);
        ::_exit(127);
    }
    if (program < 0) ::_exit(125);
    ::setpgid(program, program);
    int message[2] = {static_cast<int>(program), -1};
    (void)!::write(plan.info_fd, message, sizeof(int));

    int program_status = 0;
    bool program_done = false;
    while (!guard_asked_to_end) {
        pollfd watch{plan.control_fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, 100);
        if (ready > 0) {
            char byte;
            const ssize_t got = ::read(plan.control_fd, &byte, 1);
            if (got <= 0) break;  // our parent closed the pipe or died
        }
        guard_reap(program, &program_status, &program_done);
        if (program_done) break;
    }

    // End the program's group: the program and every process it started (a browser's).
    ::kill(-program, SIGTERM);
    long deadline = monotonic_ms() + plan.grace_ms;
    while (monotonic_ms() < deadline) {
        guard_reap(program, &program_status, &program_done);
        if (::kill(-program, 0) == -1 && errno == ESRCH) break;
        guard_sleep_ms(20);
    }
    ::kill(-program, SIGKILL);
    // Descendants that left the group (crash handlers) were handed to us: wait for them to go,
    // then kill whatever is left.
    deadline = monotonic_ms() + 2000;
    while (guard_reap(program, &program_status, &program_done) && monotonic_ms() < deadline) guard_sleep_ms(20);
    guard_kill_children();
    deadline = monotonic_ms() + 1000;
    while (guard_reap(program, &program_status, &program_done) && monotonic_ms() < deadline) guard_sleep_ms(10);

    message[1] = program_done && WIFEXITED(program_status) ? WEXITSTATUS(program_status) : -1;
    (void)!::write(plan.info_fd, &message[1], sizeof(int));
    ::close(plan.info_fd);
    if (plan.rm_argv) {
        ::execve(plan.rm_argv[0], plan.rm_argv, plan.envp);
    }
    ::_exit(0);
}

bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done == -1 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int read_int(int fd, std::chrono::milliseconds timeout) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    int value = -1;
    if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return -1;
    return value;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ProcessId current_process() { return ::getpid(); }

bool process_alive(ProcessId pid) {
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // EPERM: the process exists but belongs to another user.
    return errno == EPERM;
}

std::optional<std::string> run_for_output(const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment,
                                          std::chrono::milliseconds timeout) {
    if (arguments.empty()) return std::nullopt;
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    // Read until the program has ended and its output is drained (a descendant that keeps the pipe
    // open does not hold us beyond the program's end).
    constexpr std::size_t kMaxOutput = 1 << 20;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string output;
    char buffer[4096];
    bool drained = false;
    bool exited = false;
    int status = 0;
    for (;;) {
        if (!drained) {
            pollfd watch{out[0], POLLIN, 0};
            const int ready = ::poll(&watch, 1, 20);
            if (ready > 0) {
                const ssize_t got = ::read(out[0], buffer, sizeof buffer);
                if (got > 0) {
                    output.append(buffer, std::min(static_cast<std::size_t>(got), kMaxOutput - output.size()));
                    if (output.size() < kMaxOutput) continue;
                }
                if (got == 0 || output.size() >= kMaxOutput || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                    drained = true;
                }
            } else if (ready == 0 && exited) {
                drained = true;
            }
        } else if (!exited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == -1 && errno == ECHILD) status = -1;  // reaped elsewhere: its status is unknown
            exited = done == pid || (done == -1 && errno == ECHILD);
        }
        if (drained && exited) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!exited) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            ::close(out[0]);
            return std::nullopt;
        }
    }
    ::close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

GuardedProcess::~GuardedProcess() {
    close_fd(control_fd_);
    close_fd(info_fd_);
}

void GuardedProcess::start(const GuardedProgram& program) {
    std::vector<std::string> args = program.arguments;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> rm_args;
    std::vector<char*> rm_argv;
    if (!program.remove_after.empty() && ::access("/bin/rm", X_OK) == 0) {
        rm_args = {"/bin/rm", "-rf", "--", program.remove_after.string()};
        for (auto& arg : rm_args) rm_argv.push_back(arg.data());
        rm_argv.push_back(nullptr);
    }

    // Made before the fork: the guard may only make async-signal-safe calls.
    std::vector<std::string> env = program.environment;
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int control[2];
    int info[2];
    if (::pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(info, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int log_fd = -1;
    if (!program.log_path.empty()) {
        log_fd = ::open(program.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }

    GuardPlan plan{args[0].c_str(), argv.data(), control[0], info[1], devnull, log_fd,
                   static_cast<long>(program.grace.count()), rm_argv.empty() ? nullptr : rm_argv.data(), envp.data()};

    const pid_t guard = ::fork();
    if (guard == 0) {
        ::close(control[1]);
        ::close(info[0]);
        run_guard(plan);
    }
    const int fork_errno = errno;
    ::close(control[0]);
    ::close(info[1]);
    ::close(devnull);
    if (log_fd >= 0) ::close(log_fd);
    if (guard < 0) {
        ::close(control[1]);
        ::close(info[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(fork_errno));
    }
    {
        std::lock_guard lock(mutex_);
        guard_pid_ = guard;
    }
    control_fd_ = control[1];
    info_fd_ = info[0];
    program_pid_ = read_int(info_fd_, std::chrono::milliseconds(5000));
}

std::optional<int> GuardedProcess::finished() {
    {
        std::lock_guard lock(mutex_);
        if (guard_pid_ > 0) {
            if (!wait_for_exit(guard_pid_, std::chrono::milliseconds(0))) return std::nullopt;
            guard_pid_ = -1;
        }
    }
    if (info_fd_ < 0) return -1;
    const int status = read_int(info_fd_, std::chrono::milliseconds(100));
    close_fd(info_fd_);
    return status;
}

bool GuardedProcess::reap(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (guard_pid_ <= 0) return true;
            if (wait_for_exit(guard_pid_, std::chrono::milliseconds(0))) {
                guard_pid_ = -1;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool GuardedProcess::signal(int signal_number) {
    // Reaped and signalled under one lock: a reaped guard's number may already be another
    // process's, so it is never signalled after the reap.
    std::lock_guard lock(mutex_);
    if (guard_pid_ <= 0) return false;
    if (wait_for_exit(guard_pid_, std::chrono::milliseconds(0))) {
        guard_pid_ = -1;
        return false;
    }
    return ::kill(guard_pid_, signal_number) == 0;
}

bool GuardedProcess::running() { return !reap(std::chrono::milliseconds(0)); }

void GuardedProcess::end(std::chrono::milliseconds wait) {
    close_fd(control_fd_);
    if (!reap(wait)) {
        if (program_pid_ > 0) ::kill(-program_pid_, SIGKILL);
        signal(SIGKILL);
        reap(std::chrono::milliseconds(2000));
    }
    close_fd(info_fd_);
}

}  // namespace qx::platform
