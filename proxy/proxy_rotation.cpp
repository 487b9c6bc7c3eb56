#include "proxy/proxy_rotation.h"

#include "common/console.h"
#include "proxy/proxy_probe.h"

namespace qx {

ProxyRotation::ProxyRotation(std::vector<Proxy> proxies, LogCallback log, Probe probe, Clock clock)
    : log_(std::move(log)), probe_(std::move(probe)), clock_(std::move(clock)) {
    for (auto& p : proxies) entries_.push_back({std::move(p), false, std::nullopt});
    if (!probe_) {
        probe_ = [](const Proxy& proxy, const std::string& target) { return probe_proxy(proxy, target); };
    }
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ProxyRotation::say(const std::string& line, LogLevel level) const {
    if (log_) {
        log_(line, level);
    } else {
        console_line(line);
    }
}

bool ProxyRotation::recent_locked(const Entry& e, std::chrono::steady_clock::time_point now) const {
    return e.traffic && now - *e.traffic < TRAFFIC_WINDOW;
}

std::optional<std::size_t> ProxyRotation::pick_locked(std::chrono::steady_clock::time_point now) const {
    std::optional<std::size_t> oldest;
    for (std::size_t step = 0; step < entries_.size(); ++step) {
        const std::size_t i = (next_ + step) % entries_.size();
        const Entry& e = entries_[i];
        if (e.set_aside) continue;
        if (!recent_locked(e, now)) return i;
        if (!oldest || *e.traffic < *entries_[*oldest].traffic) oldest = i;
    }
    return oldest;
}

ProxyRotation::Entry* ProxyRotation::find_locked(const Proxy& proxy) {
    for (auto& e : entries_) {
        if (e.proxy == proxy) return &e;
    }
    return nullptr;
}

Proxy ProxyRotation::choose(const std::string& target_url) {
    for (;;) {
        Proxy candidate;
        {
            std::lock_guard lock(mutex_);
            const auto i = pick_locked(clock_());
            if (!i) {
                throw NoProxyLeft("every proxy of the list is set aside (none can be reached): no browser "
                                  "starts without one");
            }
            candidate = entries_[*i].proxy;
            next_ = (*i + 1) % entries_.size();
        }
        // Outside the lock: a slow proxy does not hold up the other browsers' starts.
        const std::optional<std::string> failure = probe_(candidate, target_url);
        if (!failure) {
            say("[PROXY] The browser starts on proxy " + candidate.label(), LogLevel::Info);
            return candidate;
        }
        set_aside(candidate, *failure);
    }
}

bool ProxyRotation::set_aside(const Proxy& proxy, const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        Entry* e = find_locked(proxy);
        if (!e || e->set_aside) return false;
        e->set_aside = true;
    }
    say("[PROXY] Proxy " + proxy.label() + " cannot be reached (" + why + "): set aside for this run",
        LogLevel::Warning);
    return true;
}

std::string ProxyRotation::traffic_page_line(const std::string& where, const std::string& seen, const Proxy& used,
                                             bool rotated) {
    const std::string head = "[PROXY] " + where + ": the map showed " + seen + " through " + used.label();
    if (rotated) return head + "; the browser starts again on the next proxy and the search is made again";
    return head + "; every proxy met such a page in the last " + std::to_string(TRAFFIC_WINDOW.count()) + " minutes";
}

bool ProxyRotation::traffic_page(const Proxy& proxy) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (Entry* e = find_locked(proxy)) e->traffic = now;
    for (const auto& e : entries_) {
        if (!e.set_aside && !recent_locked(e, now)) return true;
    }
    return false;
}

std::size_t ProxyRotation::usable() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : entries_) n += !e.set_aside;
    return n;
}

}  // namespace qx
