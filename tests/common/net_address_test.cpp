// Which addresses count as this machine's or its network's, how the allowance setting reads, and
// the host of a web address.
#include <gtest/gtest.h>

#include "common/net_address.h"

namespace qx {
namespace {

TEST(NetAddress, KindsOfAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1", "loopback"},        {"127.8.9.10", "loopback"},       {"::1", "loopback"},
        {"[::1]", "loopback"},            {"10.0.0.5", "private"},          {"172.16.0.1", "private"},
        {"172.31.255.255", "private"},    {"192.168.1.1", "private"},       {"100.64.0.1", "private"},
        {"169.254.169.254", "link-local"}, {"fe80::1", "link-local"},       {"fc00::1", "unique-local"},
        {"fd12:3456::1", "unique-local"}, {"0.0.0.0", "unspecified"},       {"::", "unspecified"},
        {"224.0.0.1", "multicast"},       {"ff02::1", "multicast"},         {"255.255.255.255", "reserved"},
        {"::ffff:127.0.0.1", "loopback"}, {"::ffff:10.1.2.3", "private"},  {"64:ff9b::a9fe:a9fe", "link-local"},
        {"8.8.8.8", ""},                  {"172.32.0.1", ""},               {"172.15.255.255", ""},
        {"100.128.0.1", ""},              {"2a00:1450:4001::200e", ""},     {"::ffff:8.8.8.8", ""},
    };
    for (const auto& [ip, kind] : cases) {
        const auto found = non_public_address_kind(ip);
        ASSERT_TRUE(found.has_value()) << ip;
        EXPECT_EQ(*found, kind) << ip;
    }
    EXPECT_FALSE(non_public_address_kind("example.com").has_value());
    EXPECT_FALSE(non_public_address_kind("").has_value());
}

TEST(NetAddress, TheSettingAllowsAllSomeOrNone) {
    for (const char* none : {"", "0", "no", "false", "  "}) {
        const AddressGuard guard = AddressGuard::from_setting(none);
        EXPECT_TRUE(guard.active()) << none;
        EXPECT_EQ(guard.refusal("127.0.0.1").value_or(""), "127.0.0.1 is a loopback address") << none;
        EXPECT_EQ(guard.refusal("169.254.169.254").value_or(""), "169.254.169.254 is a link-local address");
        EXPECT_EQ(guard.refusal("fd00::1").value_or(""), "fd00::1 is a unique-local address");
        EXPECT_FALSE(guard.refusal("93.184.216.34")) << "public addresses pass";
    }
    for (const char* all : {"all", "1", "yes", "TRUE", "*"}) {
        const AddressGuard guard = AddressGuard::from_setting(all);
        EXPECT_FALSE(guard.refusal("127.0.0.1")) << all;
        EXPECT_FALSE(guard.refusal("10.0.0.1")) << all;
    }
    std::vector<std::string> bad;
    const AddressGuard some = AddressGuard::from_setting("10.0.0.0/8, 192.168.1.0/24,fd00::/8 ,127.0.0.1, intranet, 1.2.3.4/33", &bad);
    EXPECT_EQ(bad, (std::vector<std::string>{"intranet", "1.2.3.4/33"}));
    EXPECT_FALSE(some.refusal("10.200.3.4"));
    EXPECT_FALSE(some.refusal("192.168.1.77"));
    EXPECT_TRUE(some.refusal("192.168.2.1"));
    EXPECT_FALSE(some.refusal("fd12::5"));
    EXPECT_FALSE(some.refusal("127.0.0.1"));
    EXPECT_TRUE(some.refusal("127.0.0.2"));
    EXPECT_TRUE(some.refusal("169.254.169.254"));
    EXPECT_FALSE(some.refusal("::ffff:10.0.0.1")) << "IPv4 inside IPv6 is the same machine";
}

TEST(NetAddress, HostsOfWebAddresses) {
    EXPECT_EQ(web_address_host("https://WWW.Example.com:8443/a?b#c"), "www.example.com");
    EXPECT_EQ(web_address_host("http://user:pw@host.example/x"), "host.example");
    EXPECT_EQ(web_address_host("http://[::1]:8080/"), "::1");
    EXPECT_EQ(web_address_host("http://127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(web_address_host("no address"), "");
    EXPECT_TRUE(is_loopback_name("localhost"));
    EXPECT_TRUE(is_loopback_name("app.localhost"));
    EXPECT_TRUE(is_loopback_name("127.1.2.3"));
    EXPECT_FALSE(is_loopback_name("10.0.0.1"));
    EXPECT_FALSE(is_loopback_name("localhost.example.com"));
    EXPECT_TRUE(is_plain_http_to_other_machine("http://gateway.example:8080"));
    EXPECT_TRUE(is_plain_http_to_other_machine("HTTP://192.168.1.5"));
    EXPECT_FALSE(is_plain_http_to_other_machine("http://127.0.0.1:8080"));
    EXPECT_FALSE(is_plain_http_to_other_machine("http://localhost"));
    EXPECT_FALSE(is_plain_http_to_other_machine("https://gateway.example"));
}

}  // namespace
}  // namespace qx
