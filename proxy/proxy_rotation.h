#pragma once
// The proxies of one run, shared by its browsers: each browser start takes the next one in turn;
// a proxy that cannot be reached is set aside for the run (one log line); an unusual-traffic page
// met through one sends the browser on to the next, until every proxy has met such a page within
// TRAFFIC_WINDOW (then the run backs off as it would without proxies).
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log_level.h"
#include "proxy/proxy_entry.h"

namespace qx {

// Every proxy of the run is set aside: no browser starts (none goes out without one).
class NoProxyLeft : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProxyRotation {
public:
    static constexpr std::chrono::minutes TRAFFIC_WINDOW{10};
    // Nothing when the proxy carries a connection to `target_url`; else why not.
    using Probe = std::function<std::optional<std::string>(const Proxy&, const std::string& target_url)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `log` takes the lines that name a proxy (host and port only); `probe` defaults to probe_proxy.
    explicit ProxyRotation(std::vector<Proxy> proxies, LogCallback log = {}, Probe probe = {}, Clock clock = {});
    ProxyRotation(const ProxyRotation&) = delete;
    ProxyRotation& operator=(const ProxyRotation&) = delete;

    // For a browser about to start: the next proxy in turn that has not met an unusual-traffic page
    // within the window (if every one has, the one whose page is oldest), after a probe towards
    // `target_url`. Proxies that fail the probe are set aside on the way. Throws NoProxyLeft.
    Proxy choose(const std::string& target_url);
    // An unusual-traffic page came through `proxy`. True when another usable proxy has met none
    // within the window (the browser goes on to the next at once); false when every one has.
    bool traffic_page(const Proxy& proxy);
    // The log line for such a page met at `where`: whether the browser goes on to the next proxy
    // (`rotated`, traffic_page's answer) or every proxy met one lately.
    static std::string traffic_page_line(const std::string& where, const std::string& seen, const Proxy& used,
                                         bool rotated);
    // The rotation's probe: nothing when `proxy` still carries a connection to `target_url`.
    std::optional<std::string> probe(const Proxy& proxy, const std::string& target_url) const {
        return probe_(proxy, target_url);
    }
    // Sets `proxy` aside for the run; true (and the log line) the first time only.
    bool set_aside(const Proxy& proxy, const std::string& why);

    std::size_t size() const { return entries_.size(); }
    std::size_t usable() const;

private:
    struct Entry {
        Proxy proxy;
        bool set_aside = false;
        std::optional<std::chrono::steady_clock::time_point> traffic;  // the last unusual-traffic page
    };
    bool recent_locked(const Entry& e, std::chrono::steady_clock::time_point now) const;
    std::optional<std::size_t> pick_locked(std::chrono::steady_clock::time_point now) const;
    Entry* find_locked(const Proxy& proxy);
    void say(const std::string& line, LogLevel level) const;

    std::vector<Entry> entries_;
    LogCallback log_;
    Probe probe_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::size_t next_ = 0;  // where the turn goes on
};

}  // namespace qx
