/*
 * Recognises links to social profiles and keeps one per platform. platforms() is built once and
 * holds, per platform, its domains, a path pattern whose first group names the profile, and the
 * lower-case names of the platform's own pages. social_profile normalises an href: references
 * decoded, a protocol-relative link made https, host lower-cased, fragment and most queries
 * dropped. It then picks the platform by exact host and accepts the path only if the pattern
 * matches and the captured name is not reserved. SocialLinks::add_page pulls every href out of
 * HTML and hands each to add_link, which keeps the first profile met for each platform.
 */
#include "harvest/social_links.h"

#include <algorithm>
#include <set>

#include <QRegularExpression>
#include <QString>

namespace qx {
namespace {

struct Platform {
    const char* name;
    std::vector<std::string> domains;
    // A profile's path; the first group is checked against `reserved`.
    QRegularExpression profile;
    std::set<std::string> reserved;  // the platform's own pages that look like profiles (lower case)
};

const std::vector<Platform>& platforms() {
    static const std::vector<Platform> known = [] {
        const auto re = [](const char* pattern) {
            // Patterns match case-insensitively, so "/Explore" is captured as "Explore" and still
            // found reserved once lower() is applied.
            return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
        };
        std::vector<Platform> list;
        list.push_back({"instagram", {"instagram.com"}, re(R"(^/([A-Za-z0-9._]{1,30})/?$)"),
                        {"p", "reel", "reels", "explore", "accounts", "about", "developer", "legal", "stories",
                         "direct", "tv", "privacy", "terms", "web", "share"}});
        // The "profile.php?id=123" form can match only because social_profile keeps that one
        // query.
        list.push_back({"facebook", {"facebook.com", "fb.com"}, re(R"(^/(profile\.php\?id=\d+|[A-Za-z0-9.\-]{3,})/?$)"),
                        {"sharer", "sharer.php", "share", "share.php", "dialog", "plugins", "login", "login.php",
                         "policy", "policy.php", "privacy", "policies", "help", "legal", "terms", "watch", "events",
                         "groups", "business", "ads", "pages", "marketplace", "gaming", "home.php", "settings",
                         "recover", "reg", "r.php", "l.php", "tr", "en", "de", "ru"}});
        list.push_back({"x", {"x.com", "twitter.com"}, re(R"(^/([A-Za-z0-9_]{1,15})/?$)"),
                        {"intent", "share", "home", "search", "hashtag", "i", "login", "signup", "tos", "privacy",
                         "explore", "settings", "messages", "notifications", "compose"}});
        list.push_back({"linkedin", {"linkedin.com"}, re(R"(^/((?:company|in|school)/[^/?#]+)/?$)"), {}});
        list.push_back({"youtube", {"youtube.com"}, re(R"(^/((?:@|channel/|c/|user/)[^/?#]+)/?$)"), {}});
        list.push_back({"tiktok", {"tiktok.com"}, re(R"(^/(@[^/?#]+)/?$)"), {}});
        return list;
    }();
    return known;
}

// Lower-cases ASCII letters only; other bytes, including UTF-8 sequences, pass unchanged.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// The host is the platform's own or its "www."/"m."/"mobile." form, not another of its services
// (developers., business., help. ...).
bool on_domain(const std::string& host, const std::vector<std::string>& domains) {
    for (const auto& domain : domains) {
        for (const char* prefix : {"", "www.", "m.", "mobile."}) {
            if (host == prefix + domain) return true;
        }
    }
    return false;
}

std::string decoded_references(std::string text) {
    static const std::pair<const char*, const char*> references[] = {
        {"&amp;", "&"}, {"&#38;", "&"}, {"&#x2F;", "/"}, {"&#47;", "/"}, {"&quot;", "\""}};
    for (const auto& [from, to] : references) {
        // The search resumes one past the replaced position, so text a replacement produces is not
        // decoded again by the same reference: "&amp;amp;" gives "&amp;".
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, std::string(from).size(), to);
        }
    }
    return text;
}

}  // namespace

SocialProfile social_profile(const std::string& href_in) {
    std::string href = decoded_references(href_in);
    href.erase(0, href.find_first_not_of(" \t\r\n"));
    if (href.rfind("//", 0) == 0) href = "https:" + href;
    const std::size_t scheme = href.find("://");
    if (scheme == std::string::npos) return {};
    const std::string protocol = lower(href.substr(0, scheme));
    if (protocol != "http" && protocol != "https") return {};
    const std::size_t host_start = scheme + 3;
    const std::size_t host_end = href.find_first_of("/?#", host_start);
    std::string host = lower(href.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start));
    // A host holding "@" (user info) or ":" (a port) is refused outright.
    if (host.find('@') != std::string::npos || host.find(':') != std::string::npos) return {};
    std::string rest = host_end == std::string::npos ? "/" : href.substr(host_end);
    if (rest.front() != '/') rest = "/" + rest;
    // Query and fragment go, but for the one profile form that lives in the query.
    const std::size_t fragment = rest.find('#');
    if (fragment != std::string::npos) rest.erase(fragment);
    const std::size_t query = rest.find('?');
    // Tested after the fragment is gone and case-insensitively. The id query is cut at its first
    // "&": "/profile.php?id=123&ref=page" becomes "/profile.php?id=123".
    const bool keeps_query = lower(rest).rfind("/profile.php?id=", 0) == 0;
    if (query != std::string::npos && !keeps_query) rest.erase(query);
    if (keeps_query) rest = rest.substr(0, rest.find('&'));

    // The first platform whose domain fits decides. A path its pattern rejects, or a reserved
    // name, returns empty without trying the other platforms.
    for (const Platform& platform : platforms()) {
        if (!on_domain(host, platform.domains)) continue;
        const QRegularExpressionMatch match = platform.profile.match(QString::fromStdString(rest));
        if (!match.hasMatch()) return {};
        if (platform.reserved.count(lower(match.captured(1).toStdString()))) return {};
        while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
        return {platform.name, "https://" + host + rest};
    }
    return {};
}

void SocialLinks::add_link(const std::string& href) {
    SocialProfile profile = social_profile(href);
    if (profile.platform.empty()) return;
    // A later profile on a platform already seen is dropped even if its address differs. The two
    // vectors grow together, so their entries stay index-aligned.
    if (std::find(platforms_.begin(), platforms_.end(), profile.platform) != platforms_.end()) return;
    platforms_.push_back(std::move(profile.platform));
    links_.push_back(std::move(profile.url));
}

void SocialLinks::add_page(const std::string& html) {
    // Accepts double-quoted, single-quoted and unquoted values, one capture group each.
    static const QRegularExpression href(QStringLiteral(R"re(href\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))re"),
                                         QRegularExpression::CaseInsensitiveOption);
    auto it = href.globalMatch(QString::fromUtf8(html));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        for (int group = 1; group <= 3; ++group) {
            // The first non-empty group is the value, so an empty href="" yields no link.
            if (match.capturedLength(group) > 0) {
                add_link(match.captured(group).toStdString());
                break;
            }
        }
    }
}

}  // namespace qx
