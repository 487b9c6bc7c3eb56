#include "common/net_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qx {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string without_brackets(const std::string& ip) {
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') return ip.substr(1, ip.size() - 2);
    return ip;
}

// The address as 16 bytes, IPv4 mapped into ::ffff:0:0/96.
bool parse_address(const std::string& text, unsigned char (&bytes)[16]) {
    const std::string ip = without_brackets(text);
    in_addr v4{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
        std::memset(bytes, 0, 10);
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes + 12, &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
        std::memcpy(bytes, &v6, 16);
        return true;
    }
    return false;
}

bool starts_with(const unsigned char* bytes, std::initializer_list<unsigned char> prefix) {
    return std::equal(prefix.begin(), prefix.end(), bytes);
}

std::string ipv4_kind(const unsigned char* a) {
    if (a[0] == 127) return "loopback";
    if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168)) return "private";
    if (a[0] == 100 && (a[1] & 0xc0) == 64) return "private";  // carrier-grade NAT, 100.64.0.0/10
    if (a[0] == 169 && a[1] == 254) return "link-local";
    if (a[0] == 0) return "unspecified";
    if (a[0] >= 224 && a[0] < 240) return "multicast";
    if (a[0] >= 240) return "reserved";
    if (a[0] == 192 && a[1] == 0 && a[2] == 0) return "reserved";  // IETF protocol assignments
    if (a[0] == 198 && (a[1] & 0xfe) == 18) return "reserved";     // benchmarking, 198.18.0.0/15
    return {};
}

std::string address_kind(const unsigned char (&b)[16]) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::equal(mapped, mapped + 12, b) || std::equal(nat64, nat64 + 12, b)) return ipv4_kind(b + 12);
    static const unsigned char zero[15] = {};
    if (std::equal(zero, zero + 15, b)) return b[15] == 1 ? "loopback" : b[15] == 0 ? "unspecified" : "reserved";
    if ((b[0] & 0xfe) == 0xfc) return "unique-local";
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local";
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "private";  // the retired site-local range
    if (b[0] == 0xff) return "multicast";
    if (std::equal(zero, zero + 12, b)) return "reserved";  // IPv4-compatible, deprecated
    if (starts_with(b, {0x20, 0x01, 0x0d, 0xb8})) return "reserved";  // documentation
    return {};
}

bool in_network(const unsigned char (&bytes)[16], const unsigned char (&network)[16], int prefix) {
    const int whole = prefix / 8;
    if (!std::equal(network, network + whole, bytes)) return false;
    const int rest = prefix % 8;
    if (!rest) return true;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (bytes[whole] & mask) == (network[whole] & mask);
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::string> non_public_address_kind(const std::string& ip) {
    unsigned char bytes[16];
    if (!parse_address(ip, bytes)) return std::nullopt;
    return address_kind(bytes);
}

bool is_loopback_name(const std::string& host_in) {
    const std::string host = lower(host_in);
    if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) return true;
    const auto kind = non_public_address_kind(host);
    return kind && *kind == "loopback";
}

std::string web_address_host(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    const auto start = scheme_end + 3;
    const auto end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    }
    return lower(authority.substr(0, authority.find(':')));
}

bool is_plain_http_to_other_machine(const std::string& url) {
    const auto scheme_end = url.find("://");
    return scheme_end != std::string::npos && lower(url.substr(0, scheme_end)) == "http" && !is_loopback_name(web_address_host(url));
}

AddressGuard AddressGuard::from_setting(const std::string& text_in, std::vector<std::string>* bad) {
    AddressGuard guard;
    guard.active_ = true;
    const std::string text = lower(trim(text_in));
    if (text.empty() || text == "0" || text == "no" || text == "false") return guard;
    if (text == "*" || text == "1" || text == "yes" || text == "true" || text == "all") {
        guard.active_ = false;
        return guard;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = std::min(text.find(',', start), text.size());
        const std::string word = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (word.empty()) continue;
        const auto slash = word.find('/');
        Network network{};
        bool ok = parse_address(word.substr(0, slash), network.bytes);
        const bool v4 = ok && word.find(':') == std::string::npos;
        network.prefix = 128;
        if (ok && slash != std::string::npos) {
            const std::string bits = word.substr(slash + 1);
            ok = !bits.empty() && bits.size() <= 3 && std::all_of(bits.begin(), bits.end(), ::isdigit);
            const int value = ok ? std::stoi(bits) : 0;
            ok = ok && value <= (v4 ? 32 : 128);
            network.prefix = v4 ? 96 + value : value;
        }
        if (ok) {
            guard.allowed_.push_back(network);
        } else if (bad) {
            bad->push_back(word);
        }
    }
    return guard;
}

bool AddressGuard::allowed(const unsigned char (&bytes)[16]) const {
    return std::any_of(allowed_.begin(), allowed_.end(),
                       [&](const Network& network) { return in_network(bytes, network.bytes, network.prefix); });
}

std::optional<std::string> AddressGuard::refusal(const std::string& ip) const {
    if (!active_) return std::nullopt;
    unsigned char bytes[16];
    if (!parse_address(ip, bytes)) return ip + " is no IP address";
    const std::string kind = address_kind(bytes);
    if (kind.empty() || allowed(bytes)) return std::nullopt;
    return without_brackets(ip) + " is " + (kind == "unspecified" ? "an " : "a ") + kind +
           " address";
}

}  // namespace qx
