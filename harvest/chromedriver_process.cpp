#include "harvest/chromedriver_process.h"

#include <thread>
#include <utility>

#include "common/http_session.h"
#include "common/platform/files.h"
#include "common/platform/net.h"
#include "config/secure_config.h"
#include "harvest/webdriver.h"

namespace qx {

ChromeDriverProcess::ChromeDriverProcess(Options options) : options_(std::move(options)) {
    if (options_.executable.empty()) throw DriverStartError("No ChromeDriver executable given");
    if (!platform::can_execute(options_.executable)) {
        throw DriverStartError("ChromeDriver not found or not executable: " + options_.executable.string());
    }
    std::string last_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = platform::free_loopback_port();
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

    platform::GuardedProgram program;
    program.arguments = {options_.executable.string(), "--port=" + std::to_string(port)};
    for (const auto& arg : options_.extra_args) program.arguments.push_back(arg);
    program.environment = SecureConfig::child_environment();
    program.log_path = options_.log_path;
    program.remove_after = options_.cleanup_dir;
    program.grace = std::chrono::milliseconds(3000);
    try {
        guard_.start(program);
    } catch (const std::runtime_error& error) {
        throw DriverStartError(error.what());
    }

    HttpSession http;
    const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
    for (;;) {
        if (webdriver::driver_ready(http, url_, std::chrono::milliseconds(500))) break;
        if (const auto driver_exit = guard_.finished()) {
            std::string reason = *driver_exit == 127 ? " (the file could not be executed)"
                                 : *driver_exit >= 0 ? " (exit status " + std::to_string(*driver_exit) + ")"
                                                     : "";
            throw DriverStartError("ChromeDriver exited during start: " + options_.executable.string() + reason);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw DriverStartError("ChromeDriver did not answer on " + url_ + " within " +
                                   std::to_string(options_.start_timeout.count() / 1000) + " s: " +
                                   options_.executable.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ChromeDriverProcess::signal_guard(int signal) { return guard_.signal(signal); }

bool ChromeDriverProcess::running() { return guard_.running(); }

void ChromeDriverProcess::stop(std::chrono::milliseconds grace) {
    // The guard needs its own grace (3 s), the wait for handed-over descendants and the removal of
    // the profile folder.
    guard_.end(grace + std::chrono::milliseconds(8000));
    if (!options_.cleanup_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(options_.cleanup_dir, ec);
    }
}

}  // namespace qx
