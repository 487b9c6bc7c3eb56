#include "harvest/chromedriver_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <thread>

#include "common/http_session.h"
#include "harvest/webdriver.h"
#include "config/secure_config.h"

namespace qx {
namespace {

int pick_free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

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

// Reaps every finished child; notes the driver's exit status. Returns false once no child is left.
bool guard_reap(pid_t driver, int* driver_status, bool* driver_done) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == driver) {
                *driver_done = true;
                *driver_status = status;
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
    int info_fd;      // write end: driver pid, later its exit status
    int devnull_fd;
    int log_fd;       // -1: ChromeDriver's output goes to /dev/null
    long grace_ms;
    char* const* rm_argv;  // nullptr: nothing to remove
    char* const* envp;     // the driver's and the browser's environment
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
    // Not in the driver's group, so the group kill below does not hit us.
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
    const pid_t driver = ::fork();
    if (driver == 0) {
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
    if (driver < 0) ::_exit(125);
    ::setpgid(driver, driver);
    int message[2] = {static_cast<int>(driver), -1};
    (void)!::write(plan.info_fd, message, sizeof(int));

    int driver_status = 0;
    bool driver_done = false;
    while (!guard_asked_to_end) {
        pollfd watch{plan.control_fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, 100);
        if (ready > 0) {
            char byte;
            const ssize_t got = ::read(plan.control_fd, &byte, 1);
            if (got <= 0) break;  // our parent closed the pipe or died
        }
        guard_reap(driver, &driver_status, &driver_done);
        if (driver_done) break;
    }

    // End the driver's group: the driver and every browser process it started.
    ::kill(-driver, SIGTERM);
    long deadline = monotonic_ms() + plan.grace_ms;
    while (monotonic_ms() < deadline) {
        guard_reap(driver, &driver_status, &driver_done);
        if (::kill(-driver, 0) == -1 && errno == ESRCH) break;
        guard_sleep_ms(20);
    }
    ::kill(-driver, SIGKILL);
    // Descendants that left the group (crash handlers) were handed to us: wait for them to go,
    // then kill whatever is left.
    deadline = monotonic_ms() + 2000;
    while (guard_reap(driver, &driver_status, &driver_done) && monotonic_ms() < deadline) guard_sleep_ms(20);
    guard_kill_children();
    deadline = monotonic_ms() + 1000;
    while (guard_reap(driver, &driver_status, &driver_done) && monotonic_ms() < deadline) guard_sleep_ms(10);

    message[1] = driver_done && WIFEXITED(driver_status) ? WEXITSTATUS(driver_status) : -1;
    (void)!::write(plan.info_fd, &message[1], sizeof(int));
    ::close(plan.info_fd);
    if (plan.rm_argv) {
        ::execve(plan.rm_argv[0], plan.rm_argv, plan.envp);
    }
    ::_exit(0);
}

bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t done = ::waitpid(pid, &st, WNOHANG);
        if (done == pid || (done == -1 && errno == ECHILD)) {
            if (status) *status = st;
            return true;
        }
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

}  // namespace

ChromeDriverProcess::ChromeDriverProcess(Options options) : options_(std::move(options)) {
    if (options_.executable.empty()) throw DriverStartError("No ChromeDriver executable given");
    if (::access(options_.executable.c_str(), X_OK) != 0) {
        throw DriverStartError("ChromeDriver not found or not executable: " + options_.executable.string());
    }
    std::string last_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = pick_free_port();
        if (port <= 0) throw DriverStartError("No free loopback port for ChromeDriver");
        try {
            launch(port);
            return;
        } catch (const DriverStartError& error) {
            last_error = error.what();
            stop(std::chrono::milliseconds(500));
        }
    }
    throw DriverStartError(last_error);
}

ChromeDriverProcess::~ChromeDriverProcess() { stop(); }

void ChromeDriverProcess::launch(int port) {
    port_ = port;
    url_ = "http://127.0.0.1:" + std::to_string(port);

    std::vector<std::string> args = {options_.executable.string(), "--port=" + std::to_string(port)};
    for (const auto& arg : options_.extra_args) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> rm_args;
    std::vector<char*> rm_argv;
    if (!options_.cleanup_dir.empty() && ::access("/bin/rm", X_OK) == 0) {
        rm_args = {"/bin/rm", "-rf", "--", options_.cleanup_dir.string()};
        for (auto& arg : rm_args) rm_argv.push_back(arg.data());
        rm_argv.push_back(nullptr);
    }

    // Made before the fork: the guard may only make async-signal-safe calls.
    std::vector<std::string> env = SecureConfig::child_environment();
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int control[2];
    int info[2];
    if (::pipe2(control, O_CLOEXEC) != 0) throw DriverStartError(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(info, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        throw DriverStartError(std::string("pipe: ") + std::strerror(errno));
    }
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int log_fd = -1;
    if (!options_.log_path.empty()) {
        log_fd = ::open(options_.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }

    GuardPlan plan{args[0].c_str(), argv.data(), control[0], info[1], devnull, log_fd,
                   3000, rm_argv.empty() ? nullptr : rm_argv.data(), envp.data()};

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
        throw DriverStartError(std::string("fork: ") + std::strerror(fork_errno));
    }
    guard_pid_ = guard;
    control_fd_ = control[1];
    const int info_fd = info[0];
    driver_pid_ = read_int(info_fd, std::chrono::milliseconds(5000));

    HttpSession http;
    const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
    for (;;) {
        if (webdriver::driver_ready(http, url_, std::chrono::milliseconds(500))) break;
        int status = 0;
        if (wait_for_exit(guard_pid_, std::chrono::milliseconds(0), &status)) {
            guard_pid_ = -1;
            const int driver_exit = read_int(info_fd, std::chrono::milliseconds(100));
            ::close(info_fd);
            std::string reason = driver_exit == 127 ? " (the file could not be executed)"
                                 : driver_exit >= 0 ? " (exit status " + std::to_string(driver_exit) + ")"
                                                    : "";
            throw DriverStartError("ChromeDriver exited during start: " + options_.executable.string() + reason);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(info_fd);
            throw DriverStartError("ChromeDriver did not answer on " + url_ + " within " +
                                   std::to_string(options_.start_timeout.count() / 1000) + " s: " +
                                   options_.executable.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(info_fd);
}

bool ChromeDriverProcess::reap_guard(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(guard_mutex_);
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

bool ChromeDriverProcess::signal_guard(int signal) {
    // Reaped and signalled under one lock: a reaped guard's number may already be another
    // process's, so it is never signalled after the reap.
    std::lock_guard lock(guard_mutex_);
    if (guard_pid_ <= 0) return false;
    if (wait_for_exit(guard_pid_, std::chrono::milliseconds(0))) {
        guard_pid_ = -1;
        return false;
    }
    return ::kill(guard_pid_, signal) == 0;
}

bool ChromeDriverProcess::running() { return !reap_guard(std::chrono::milliseconds(0)); }

void ChromeDriverProcess::stop(std::chrono::milliseconds grace) {
    if (control_fd_ >= 0) {
        ::close(control_fd_);
        control_fd_ = -1;
    }
    // The guard needs its own grace (3 s), the wait for handed-over descendants and the removal of
    // the profile folder.
    if (!reap_guard(grace + std::chrono::milliseconds(8000))) {
        if (driver_pid_ > 0) ::kill(-driver_pid_, SIGKILL);
        signal_guard(SIGKILL);
        reap_guard(std::chrono::milliseconds(2000));
    }
    if (!options_.cleanup_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(options_.cleanup_dir, ec);
    }
}

}  // namespace qx
