#pragma once
// ChromeDriver as a child process on a free loopback port.
//
// The driver does not run directly under us: a small guard process (forked, never exec'd) sits in
// between. The guard starts ChromeDriver in a process group of its own, is the child sub-reaper
// for everything ChromeDriver and the browser spawn, and holds the read end of a pipe whose write
// end only we hold. When we close the pipe (stop) or die in any way (exit, crash, SIGKILL), the
// guard sees end-of-file, ends the whole group (SIGTERM, then SIGKILL), reaps every descendant
// that was handed to it, removes the browser's profile folder and exits. So no chromedriver or
// chromium process outlives the program, whatever happens to it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

namespace qx {

class DriverStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ChromeDriverProcess {
public:
    struct Options {
        std::filesystem::path executable;
        std::vector<std::string> extra_args;                 // after --port=N
        std::chrono::milliseconds start_timeout{20000};      // until /status answers ready
        std::filesystem::path cleanup_dir;                   // removed (recursively) when the driver ends
        std::string log_path;                                // ChromeDriver's own log; empty: none
    };

    // Starts the driver and waits until it answers /status. Throws DriverStartError.
    explicit ChromeDriverProcess(Options options);
    ~ChromeDriverProcess();
    ChromeDriverProcess(const ChromeDriverProcess&) = delete;
    ChromeDriverProcess& operator=(const ChromeDriverProcess&) = delete;

    // http://127.0.0.1:<port>
    const std::string& url() const { return url_; }
    int port() const { return port_; }
    pid_t driver_pid() const { return driver_pid_; }
    // The guard's process number, -1 once it has been reaped (for looking at it, never for
    // signalling it: use signal_guard).
    pid_t guard_pid() {
        std::lock_guard lock(guard_mutex_);
        return guard_pid_;
    }
    // False once the driver has exited (or was stopped).
    bool running();
    // Sends a signal to the guard process (SIGTERM ends driver, browser and what they started) from
    // any thread; false when the guard has already ended. Never signals a process it has reaped.
    bool signal_guard(int signal);

    // Ends the driver, its browser and every process they started; waits for them (at most about
    // `grace` plus a few seconds). Harmless twice.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    void launch(int port);
    // Whether the guard has ended (reaping it) within `timeout`.
    bool reap_guard(std::chrono::milliseconds timeout);

    Options options_;
    std::string url_;
    int port_ = 0;
    std::mutex guard_mutex_;  // guards guard_pid_: reaping and signalling
    pid_t guard_pid_ = -1;
    pid_t driver_pid_ = -1;
    int control_fd_ = -1;  // write end; closing it tells the guard to end everything
};

}  // namespace qx
