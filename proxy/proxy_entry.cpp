#include "proxy/proxy_entry.h"

#include <fstream>
#include <set>

#include <QUrl>

#include "common/text.h"

namespace qx {

namespace {

const std::set<std::string> SCHEMES = {"http", "https", "socks4", "socks5"};

// Where the host part of an entry begins and ends (after "scheme://", before the first "/?#").
std::pair<std::size_t, std::size_t> authority_span(const std::string& entry) {
    const auto scheme_end = entry.find("://");
    const std::size_t begin = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const auto end = entry.find_first_of("/?#", begin);
    return {begin, end == std::string::npos ? entry.size() : end};
}

}  // namespace

std::string Proxy::label() const {
    // A ':' in the host can only come from IPv6, which needs brackets: host "::1" with port 8080
    // gives "[::1]:8080".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Proxy::server() const { return scheme + "://" + label(); }

std::string refusal_text(ProxyRefusal refusal) {
    switch (refusal) {
    case ProxyRefusal::Credentials:
        return "a proxy with a user name and password cannot be used: Chromium takes a proxy only on its "
               "command line, which cannot carry them (let the proxy admit this workstation by its address, "
               "or run a local proxy that logs in for it)";
    case ProxyRefusal::UnknownScheme:
        return "the scheme must be http, https, socks4 or socks5";
    case ProxyRefusal::NoHost:
        return "no host";
    case ProxyRefusal::BadPort:
        return "the port must be a number from 1 to 65535";
    case ProxyRefusal::ExtraParts:
        return "only scheme://host:port, without a path";
    case ProxyRefusal::Malformed:
        return "not an address of the form scheme://host:port";
    }
    return "not usable";
}

ProxyParse parse_proxy(const std::string& raw) {
    const std::string entry = trim(raw);
    ProxyParse out;
    const auto [begin, end] = authority_span(entry);
    // Checked before anything else, so an entry with a password is never taken apart further.
    if (entry.substr(begin, end - begin).find('@') != std::string::npos) {
        out.refusal = ProxyRefusal::Credentials;
        return out;
    }
    const std::string full = entry.find("://") == std::string::npos ? "http://" + entry : entry;
    const QUrl url(QString::fromStdString(full), QUrl::StrictMode);
    if (!url.isValid()) {
        out.refusal = ProxyRefusal::Malformed;
        return out;
    }
    const std::string scheme = url.scheme().toLower().toStdString();
    if (!SCHEMES.count(scheme)) {
        out.refusal = ProxyRefusal::UnknownScheme;
        return out;
    }
    if (url.host().isEmpty()) {
        out.refusal = ProxyRefusal::NoHost;
        return out;
    }
    if (url.port() < 1 || url.port() > 65535) {
        out.refusal = ProxyRefusal::BadPort;
        return out;
    }
    if ((!url.path().isEmpty() && url.path() != "/") || url.hasQuery() || url.hasFragment()) {
        out.refusal = ProxyRefusal::ExtraParts;
        return out;
    }
    out.proxy = Proxy{scheme, url.host().toStdString(), url.port()};
    return out;
}

std::string shown_entry(const std::string& raw) {
    std::string entry = trim(raw);
    const auto [begin, end] = authority_span(entry);
    const auto at = entry.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < begin) return entry;
    return entry.substr(0, begin) + "***" + entry.substr(at);
}

std::string ProxyListProblem::text() const {
    return "line " + std::to_string(line) + " (" + shown + "): " + refusal_text(refusal);
}

ProxyList parse_proxy_list(const std::vector<std::string>& entries) {
    ProxyList list;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string entry = trim(entries[i]);
        // Skipped lines still count, so the line in a problem is the entry's position in the
        // input, blanks and comments included.
        if (entry.empty() || entry.front() == '#') continue;
        const ProxyParse parsed = parse_proxy(entry);
        if (!parsed.proxy) {
            list.problems.push_back({static_cast<int>(i + 1), shown_entry(entry), parsed.refusal});
            continue;
        }
        bool seen = false;
        // The first occurrence keeps its place; later equal entries are dropped without a problem
        // being recorded.
        for (const Proxy& p : list.proxies) seen = seen || p == *parsed.proxy;
        if (!seen) list.proxies.push_back(*parsed.proxy);
    }
    return list;
}

Result<std::vector<std::string>> read_proxy_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return fail("cannot read " + path.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Strips one trailing CR, so files with CRLF line ends parse like LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // Only bad() signals a read error; reaching end of file sets eof and fail, which is normal
    // here.
    if (in.bad()) return fail("cannot read " + path.string());
    return lines;
}

std::vector<std::string> chromium_proxy_arguments(const Proxy& proxy) {
    // "<-loopback>" removes Chromium's implicit bypass for loopback addresses, so local addresses
    // also go through the proxy.
    return {"--proxy-server=" + proxy.server(), "--proxy-bypass-list=<-loopback>"};
}

}  // namespace qx

namespace qx {

ProxyChoice proxies_to_use(const std::string& file, const std::vector<std::string>& settings_entries) {
    ProxyChoice choice;
    std::vector<std::string> entries = settings_entries;
    std::string origin = "the settings' network.proxies";
    // A named file replaces the settings' entries entirely; the two are never merged.
    if (!file.empty()) {
        const auto lines = read_proxy_file(file);
        if (!lines) {
            choice.errors.push_back(lines.error());
            return choice;
        }
        entries = *lines;
        origin = file;
    }
    const ProxyList list = parse_proxy_list(entries);
    for (const auto& problem : list.problems) choice.errors.push_back(origin + ", " + problem.text());
    // Only a named file must name a proxy. Empty settings give no proxies and no error.
    if (!file.empty() && list.ok() && list.proxies.empty()) choice.errors.push_back(file + " names no proxy");
    // All or nothing: one refused entry leaves proxies empty, so no partial list is used.
    if (choice.errors.empty()) choice.proxies = list.proxies;
    return choice;
}

}  // namespace qx
