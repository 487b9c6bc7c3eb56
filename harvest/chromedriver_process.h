#pragma once
// ChromeDriver as a child process on a free loopback port.
//
// The driver runs under a guard (common/platform/process.h): when we stop it or die in any way
// (exit, crash, SIGKILL), the guard ends the driver, the browser and every process they started
// (asked first, then forced), and removes the browser's profile folder. So no chromedriver or
// chromium process outlives the program, whatever happens to it.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/platform/process.h"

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
    platform::ProcessId driver_pid() const { return guard_.program_pid(); }
    // The guard's process number, -1 once it has been reaped (for looking at it, never for
    // signalling it: use signal_guard).
    platform::ProcessId guard_pid() { return guard_.guard_pid(); }
    // False once the driver has exited (or was stopped).
    bool running();
    // Sends a signal (common/platform/signals.h) to the guard process (TERMINATE ends driver,
    // browser and what they started) from any thread; false when the guard has already ended.
    // Never signals a process it has reaped.
    bool signal_guard(int signal);

    // Ends the driver, its browser and every process they started; waits for them (at most about
    // `grace` plus a few seconds). Harmless twice.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    void launch(int port);

    Options options_;
    std::string url_;
    int port_ = 0;
    platform::GuardedProcess guard_;
};

}  // namespace qx
