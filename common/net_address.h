#pragma once
// What kind of machine an IP address names, for fetches that a stranger's web page can steer: the
// e-mail lookups must not reach this machine or its own network, and the update service, contract
// and driver downloads may use plain http only on this machine.
#include <optional>
#include <string>
#include <vector>

namespace qx {

// "loopback", "private", "link-local", "unique-local", "unspecified", "multicast" or "reserved"
// for an address (dotted IPv4 or IPv6 text, brackets allowed) that is not on the public Internet;
// empty for a public one. IPv4 inside IPv6 (::ffff:a.b.c.d, 64:ff9b::a.b.c.d) is judged as IPv4.
// Nothing when the text is no IP address.
std::optional<std::string> non_public_address_kind(const std::string& ip);

// A host name or address of this machine: "localhost", "*.localhost", 127.0.0.0/8, ::1.
bool is_loopback_name(const std::string& host);

// The host of a web address: without scheme, user, port and brackets, lower-cased; empty when none.
std::string web_address_host(const std::string& url);

// A plain http:// address of another machine: what is sent there crosses the network readable.
bool is_plain_http_to_other_machine(const std::string& url);

// Which non-public addresses a session may still connect to.
class AddressGuard {
public:
    // Refuses nothing.
    AddressGuard() = default;
    // From the setting's text: empty or "0"/"no"/"false" refuses every non-public address;
    // "*", "1", "yes", "true" or "all" allows them all; otherwise a comma-separated list of
    // addresses and networks ("10.0.0.0/8, fd00::/8, 127.0.0.1") allowed, the rest refused.
    // Words that are no network are skipped and named in `bad`.
    static AddressGuard from_setting(const std::string& text, std::vector<std::string>* bad = nullptr);

    bool active() const { return active_; }
    // Said after each refusal, e.g. which setting allows such addresses.
    void set_note(std::string note) { note_ = std::move(note); }
    const std::string& note() const { return note_; }
    // Why `ip` may not be connected to ("127.0.0.1 is a loopback address"), or nothing.
    std::optional<std::string> refusal(const std::string& ip) const;

private:
    struct Network {
        unsigned char bytes[16];
        int prefix;  // bits, counted on the 16-byte form (IPv4 as ::ffff:a.b.c.d)
    };
    bool allowed(const unsigned char (&bytes)[16]) const;

    bool active_ = false;
    std::vector<Network> allowed_;
    std::string note_;
};

}  // namespace qx
