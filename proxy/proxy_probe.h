#pragma once
// Whether a proxy can carry the browser to the map: a tunnel (or SOCKS connection) through it to
// the map's host and port, nothing more (no TLS, no request), within a short time.
#include <chrono>
#include <optional>
#include <string>

#include "proxy/proxy_entry.h"

namespace qx {

inline constexpr std::chrono::milliseconds PROXY_PROBE_TIMEOUT{10000};

// Nothing when `proxy` opens a connection to the host and port of `target_url`; otherwise why not
// ("connection refused", "asks for a user name and password", ...).
std::optional<std::string> probe_proxy(const Proxy& proxy, const std::string& target_url,
                                       std::chrono::milliseconds timeout = PROXY_PROBE_TIMEOUT);

}  // namespace qx
