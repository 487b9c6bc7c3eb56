#pragma once
// One proxy the browsers may leave through, as the operator wrote it ("http://host:port",
// "socks5://host:port"), and the list of them from the settings or a file (one a line).
//
// Chromium takes a proxy only on its command line (--proxy-server), which has no place for a user
// name and password: an entry that carries them is refused, never half-used.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qx {

struct Proxy {
    std::string scheme;  // http, https, socks4 or socks5
    std::string host;    // a name, an IPv4 address, or an IPv6 address without brackets
    int port = 0;

    // "host:port" ("[::1]:8080"): how the log names a proxy.
    std::string label() const;
    // "scheme://host:port": what Chromium's --proxy-server takes.
    std::string server() const;
    bool operator==(const Proxy&) const = default;
};

// Why an entry cannot be used.
enum class ProxyRefusal {
    Credentials,    // a user name or password: Chromium's command line cannot carry them
    UnknownScheme,  // not http, https, socks4 or socks5
    NoHost,
    BadPort,        // missing, or not 1 to 65535
    ExtraParts,     // a path, query or fragment after host:port
    Malformed,      // not an address of the form scheme://host:port
};

// The reason in words, for the console programs and the log.
std::string refusal_text(ProxyRefusal refusal);

struct ProxyParse {
    std::optional<Proxy> proxy;
    ProxyRefusal refusal = ProxyRefusal::NoHost;  // when there is no proxy
};

// One entry, surrounding spaces ignored. "host:port" without a scheme is an HTTP proxy, as for
// Chromium.
ProxyParse parse_proxy(const std::string& entry);

// The entry as it may be shown: a user name and password are replaced by "***".
std::string shown_entry(const std::string& entry);

struct ProxyListProblem {
    int line = 0;        // from 1
    std::string shown;   // shown_entry() of the entry
    ProxyRefusal refusal = ProxyRefusal::NoHost;
    // "line 3 (http://***@proxy:8080): <reason>"
    std::string text() const;
};

struct ProxyList {
    std::vector<Proxy> proxies;  // in the given order, each once
    std::vector<ProxyListProblem> problems;
    bool ok() const { return problems.empty(); }
};

// Entries one a line; blank lines and lines that begin with "#" are passed over (they keep their
// line numbers).
ProxyList parse_proxy_list(const std::vector<std::string>& entries);

// The lines of a proxy file, or why it cannot be read.
Result<std::vector<std::string>> read_proxy_file(const std::filesystem::path& path);

// The browser's start switches for a proxy. Loopback addresses go through the proxy too
// (Chromium otherwise sends them past it): a real map host is never on loopback, and a map site
// that is (a local test or mirror) then sees the same path as the real one.
std::vector<std::string> chromium_proxy_arguments(const Proxy& proxy);

}  // namespace qx

namespace qx {

// The proxies a program's run uses: a file's (--proxies FILE) when one is named, else the
// settings' `network.proxies` entries. `errors` holds one line per entry that cannot be used (or
// for a file that cannot be read or names no proxy); a run starts only without errors.
struct ProxyChoice {
    std::vector<Proxy> proxies;
    std::vector<std::string> errors;
};
ProxyChoice proxies_to_use(const std::string& file, const std::vector<std::string>& settings_entries);

}  // namespace qx
