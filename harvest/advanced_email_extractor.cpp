/*
 * Finds one contact e-mail address for a website, together with the social links seen on the pages
 * it fetches. AdvancedEmailExtractor::extract_email fetches the home page, then the site's own
 * contact pages named in its sitemaps, then common contact paths, up to a page limit. It
 * lower-cases and de-duplicates the addresses in the order found, ranks them with email_priority
 * and returns the best. find_on_website checks the settings switch, runs that method in a session
 * of its own, and falls back to simple_http_method, which reads one page and returns the first
 * address that passes its filters. Exceptions are caught at each level, so callers get an empty
 * address instead.
 */
#include "harvest/advanced_email_extractor.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include <QRegularExpression>
#include <QString>

#include "common/console.h"
#include "common/text.h"
#include "config/secure_config.h"
#include "harvest/email_decoding.h"
#include "settings/settings_manager.h"

namespace qx {
namespace {

// The pattern is thread_local, so each thread uses its own object. The lazy group matches each
// <loc>…</loc> pair separately. By default the dot does not match a line break, so a loc split
// across lines is not found.
const QRegularExpression& loc_pattern() {
    thread_local const QRegularExpression pattern(QStringLiteral("<loc>(.*?)</loc>"));
    return pattern;
}

// Only A to Z change. Bytes of 0x80 and above, which make up UTF-8 letters, pass through, so
// "İLETİŞİM" keeps its non-ASCII capitals.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

bool contains_any(const std::string& text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return text.find(word) != std::string::npos; });
}

bool starts_with_http(const std::string& url) { return url.rfind("http", 0) == 0; }

// libcurl sends the path bytes as they are; a server expects non-ASCII and blanks percent-encoded
// (e.g. the "/iletişim" contact path). Existing escapes are left alone.
std::string encode_for_request(const std::string& url) {
    // Each byte in the set becomes % and two capital hex digits: space gives "%20", and the UTF-8
    // bytes C5 9F of "ş" give "%C5%9F". '%' is not in the set, so "%20" already in a URL stays as
    // it is.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (c >= 0x80 || c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' ||
            c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One deadline covers both connecting and the whole transfer. Redirects are followed, and the body
// is capped at max_body_bytes.
HttpOptions fetch_options(std::chrono::milliseconds deadline, std::size_t max_body_bytes) {
    HttpOptions options;
    options.timeout = deadline;
    options.connect_timeout = deadline;
    options.follow_redirects = true;
    options.max_body_bytes = max_body_bytes;
    return options;
}

// The page text of an answer with status exactly 200, or nothing.
bool fetch_page(HttpSession& session, const std::string& url, std::chrono::milliseconds deadline,
                std::size_t max_body_bytes, std::string& text) {
    // A transfer that fails, or any status other than 200 after redirects (204 included), returns
    // false and leaves text as it was. Callers must check the result before reading text.
    HttpResponse response = session.get(encode_for_request(url), fetch_options(deadline, max_body_bytes));
    if (!response.transferred() || response.status != 200) return false;
    text = std::move(response.body);
    return true;
}

// Raw-text finds and the decoded ones join one set.
void collect_addresses(const std::string& page, const std::string& site_host, std::vector<std::string>& found,
                       std::unordered_set<std::string>& seen) {
    for (const auto& address : find_page_email_addresses(page, site_host)) {
        std::string email = lower_ascii(address);
        if (seen.insert(email).second) found.push_back(std::move(email));
    }
}

std::string trim_blanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Word lists

const std::vector<std::string>& AdvancedEmailExtractor::filter_words() {
    // email_priority rejects any address that contains one of these as a substring.
    static const std::vector<std::string> words{"example", "domain", "test",    "spam",
                                                "noreply", "no-reply", "godaddy", "privacy"};
    return words;
}

// Copied into filter_domains_ when an extractor is built; set_filter_domains replaces the copy.
const std::vector<std::string>& AdvancedEmailExtractor::default_filter_domains() {
    static const std::vector<std::string> domains{"wixpress.com", "wordpress.com", "sentry.io"};
    return domains;
}

// sitemap_contact_pages compares these with the lower-cased loc text.
const std::vector<std::string>& AdvancedEmailExtractor::contact_keywords() {
    static const std::vector<std::string> words{"contact", "iletisim", "bize-ulasin",   "hakkimizda",
                                                "about",   "communication", "reach", "iletişim"};
    return words;
}

// Appended to the trimmed base in this order, after any sitemap pages. max_contact_pages can cut
// off the end of the list.
const std::vector<std::string>& AdvancedEmailExtractor::common_contact_paths() {
    static const std::vector<std::string> paths{
        "/contact",  "/iletisim",  "/bize-ulasin",  "/contact-us",   "/hakkimizda",   "/about",       "/about-us",
        "/iletişim", "/contactus", "/contact.html", "/iletisim.html", "/contact.php", "/contact.asp", "/iletisim.php"};
    return paths;
}

// These give priority 0, but only for addresses on the site's own domain.
const std::vector<std::string>& AdvancedEmailExtractor::preferred_prefixes() {
    static const std::vector<std::string> prefixes{"info@", "iletisim@", "contact@", "bilgi@"};
    return prefixes;
}

// Method 2's word filter, separate from filter_words. It is matched as substrings of the
// lower-cased address.
const std::vector<std::string>& email_spam_words() {
    static const std::vector<std::string> words{"example", "domain",   "test",     "spam",        "noreply",
                                                "no-reply", "sentry", "wixpress", "placeholder", "your-email"};
    return words;
}

// Matched as substrings anywhere in the address, not only at its end.
const std::vector<std::string>& email_file_extensions() {
    static const std::vector<std::string> extensions{".png", ".jpg", ".jpeg", ".gif", ".svg",  ".webp", ".ico",
                                                     ".pdf", ".doc", ".docx", ".xls", ".xlsx", ".zip",  ".rar",
                                                     ".css", ".js",  ".html", ".xml", ".json", ".txt"};
    return extensions;
}

// ---------------------------------------------------------------------------------------------
// Helpers

std::string url_network_location(const std::string& url) {
    const auto scheme_end = url.find("://");
    std::size_t start = 0;
    if (scheme_end != std::string::npos) {
        start = scheme_end + 3;
    } else if (url.rfind("//", 0) == 0) {
        start = 2;
    } else {
        return {};
    }
    const auto end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// ---------------------------------------------------------------------------------------------
// Method 1

AdvancedEmailExtractor::AdvancedEmailExtractor(HttpSession* session, EmailFetchLimits limits)
    : limits_(limits), filter_domains_(default_filter_domains()) {
    // A session passed in is only borrowed, so the caller must keep it alive while the extractor
    // is used. Either way, its User-Agent and address guard are set here.
    if (session) {
        session_ = session;
    } else {
        owned_session_ = std::make_unique<HttpSession>();
        session_ = owned_session_.get();
    }
    session_->set_header("User-Agent", user_agent);
    session_->set_address_guard(lookup_address_guard());
}

// If reading the configuration throws, the error is logged and the guard is built from an empty
// setting instead of passing the exception on.
AddressGuard lookup_address_guard() {
    std::string setting;
    try {
        setting = get_config("LOOKUP_PRIVATE_ADDRESSES");
    } catch (const std::exception& error) {
        console_line(std::string("[LOOKUP] Could not read the configuration: ") + error.what());
    }
    AddressGuard guard = AddressGuard::from_setting(setting);
    guard.set_note("LOOKUP_PRIVATE_ADDRESSES allows such addresses");
    return guard;
}

bool same_site(const std::string& site_url, const std::string& page_url) {
    const auto bare = [](std::string host) { return host.rfind("www.", 0) == 0 ? host.substr(4) : host; };
    const std::string site = bare(web_address_host(site_url));
    return !site.empty() && site == bare(web_address_host(page_url));
}

namespace {

bool looks_like_file_name(const std::string& email) {
    // Retina asset names ("logo@2x.png") fit the address pattern. None of these endings is a
    // top-level domain (".zip" is one, so it is not here), so no real address is lost.
    static const std::vector<std::string> endings{"png", "jpg",  "jpeg", "gif", "svg", "webp", "ico",
                                                  "pdf", "doc",  "docx", "xls", "xlsx", "rar", "css",
                                                  "js",  "html", "xml",  "json", "txt"};
    const std::string last_label = lower_ascii(email.substr(email.rfind('.') + 1));
    return std::find(endings.begin(), endings.end(), last_label) != endings.end();
}

}  // namespace

// Keeps the sitemap's order and its duplicates. Matching uses a lower-cased copy, but the trimmed
// original text is what is returned.
std::vector<std::string> AdvancedEmailExtractor::sitemap_contact_pages(const std::string& sitemap) {
    std::vector<std::string> pages;
    auto it = loc_pattern().globalMatch(QString::fromUtf8(sitemap));
    while (it.hasNext()) {
        const QString loc = it.next().captured(1);
        if (contains_any(loc.toLower().toStdString(), contact_keywords())) pages.push_back(trim_blanks(loc.toStdString()));
    }
    return pages;
}

int AdvancedEmailExtractor::email_priority(const std::string& email, const std::string& site_host) const {
    if (contains_any(email, filter_words()) || contains_any(email, filter_domains_)) return -1;
    if (looks_like_file_name(email)) return -1;
    const auto at = email.find('@');
    const std::string mail_domain = at == std::string::npos ? std::string() : email.substr(at + 1);
    // Host names are case-insensitive; the addresses are already lower-cased.
    const std::string host = lower_ascii(site_host);
    if (!host.empty() && mail_domain.find(host) != std::string::npos) {
        const bool preferred = std::any_of(preferred_prefixes().begin(), preferred_prefixes().end(),
                                           [&](const std::string& prefix) { return email.rfind(prefix, 0) == 0; });
        return preferred ? 0 : 1;
    }
    return 2;
}

// Social links are reset on each call, so none carry over from the previous site.
std::string AdvancedEmailExtractor::extract_email(const std::string& url_in) {
    social_ = {};
    try {
        const std::string url = starts_with_http(url_in) ? url_in : "https://" + url_in;
        std::string base = url;
        while (!base.empty() && base.back() == '/') base.pop_back();
        const std::string host = url_network_location(url);

        // Found addresses keep the order of discovery so that ties are settled the same way each time.
        std::vector<std::string> found;
        std::unordered_set<std::string> seen;
        std::string text;

        // text is reused for every fetch and is only read after a successful one.
        if (fetch_page(*session_, base, limits_.home_page, limits_.max_body_bytes, text)) {
            collect_addresses(text, host, found, seen);
            social_.add_page(text);
        }

        std::vector<std::string> candidates;
        // Both names are tried, and both can add pages. The loc entries of an index are filtered
        // by keyword like any others; the child sitemaps it names are not fetched.
        for (const char* sitemap : {"/sitemap.xml", "/sitemap_index.xml"}) {
            if (!fetch_page(*session_, base + sitemap, limits_.sitemap, limits_.max_body_bytes, text)) continue;
            for (auto& page : sitemap_contact_pages(text)) {
                // A sitemap may name any host; only the site's own pages are fetched.
                if (same_site(url, page)) candidates.push_back(std::move(page));
            }
        }
        for (const auto& path : common_contact_paths()) candidates.push_back(base + path);

        // Pages a sitemap names come first: they exist; the common paths are guesses.
        std::unordered_set<std::string> distinct;
        // fetched counts attempts, not successes. Empty or repeated URLs are skipped without
        // counting, so a sitemap entry equal to base + "/contact" uses up only one fetch.
        std::size_t fetched = 0;
        for (const auto& page : candidates) {
            if (fetched >= limits_.max_contact_pages) break;
            if (page.empty() || !distinct.insert(page).second) continue;
            ++fetched;
            if (fetch_page(*session_, page, limits_.contact_page, limits_.max_body_bytes, text)) {
                collect_addresses(text, host, found, seen);
                social_.add_page(text);
            }
        }

        // 3 is above every valid rank. The strict < keeps the earliest found address among equal
        // ranks. When every address is rejected, the result is empty.
        std::string best;
        int best_priority = 3;
        for (const auto& email : found) {
            const int priority = email_priority(email, host);
            if (priority >= 0 && priority < best_priority) {
                best = email;
                best_priority = priority;
            }
        }
        return best;
    } catch (...) {
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Both methods behind the settings switch

bool is_email_collection_enabled_now() { return get_settings_manager().is_email_collection_enabled(); }

namespace {

// A type of its own, so that find_on_website can print the fetch message apart from other
// exceptions.
struct SimpleFetchFailure {
    std::string text;
};

std::string simple_http_method(const std::string& url, HttpSession& session, const EmailFetchLimits& limits,
                               SocialLinks& social) {
    const std::string prefix = "      [EMAIL EXTRACTOR] ";
    const HttpResponse response =
        session.get(encode_for_request(url), fetch_options(limits.single_page, limits.max_body_bytes));
    // The session's error text becomes the message logged by find_on_website.
    if (!response.transferred()) throw SimpleFetchFailure{response.error_text};
    if (response.status >= 400) {
        throw SimpleFetchFailure{"HTTP " + std::to_string(response.status) + " for url: " +
                                 (response.effective_url.empty() ? url : response.effective_url)};
    }
    console_line(prefix + "HTTP request successful (status: " + std::to_string(response.status) + ")");
    social.add_page(response.body);
    const std::vector<std::string> emails = find_page_email_addresses(response.body, url_network_location(url));
    console_line(prefix + "Found " + std::to_string(emails.size()) + " potential emails in HTML");

    for (const auto& email : emails) {
        const std::string lowered = lower_ascii(email);
        if (contains_any(lowered, email_file_extensions())) {
            console_line(prefix + "Filtered file name: " + email);
            continue;
        }
        if (contains_any(lowered, email_spam_words())) {
            console_line(prefix + "Filtered spam email: " + email);
            continue;
        }
        const auto at = email.find('@');
        const std::string domain = lowered.substr(at + 1);
        const std::string last_label = domain.substr(domain.rfind('.') + 1);
        if (!last_label.empty() && last_label.back() == 'x') {
            console_line(prefix + "Invalid domain extension: " + email);
            continue;
        }
        if (at < 2) {
            console_line(prefix + "Local part too short: " + email);
            continue;
        }
        console_line("      [EMAIL FOUND - METHOD 2] " + email);
        return email;
    }
    if (!emails.empty()) console_line(prefix + "All found emails were spam/invalid/file names");
    return {};
}

}  // namespace

// Returns only the address and drops the social links.
std::string extract_email_from_website(const std::string& url, HttpSession& session, const EmailFetchLimits& limits,
                                       const std::vector<std::string>& filter_domains) {
    return find_on_website(url, session, limits, filter_domains).email;
}

// Runs the settings switch, then method 1, then method 2. The social links gathered by both
// methods are returned even when no address is found. The finds lambda copies the links at the
// moment it returns.
WebsiteFinds find_on_website(const std::string& url_in, HttpSession& session, const EmailFetchLimits& limits,
                             const std::vector<std::string>& filter_domains) {
    SocialLinks social;
    const auto finds = [&social](std::string email) { return WebsiteFinds{std::move(email), social.links()}; };
    const std::string prefix = "      [EMAIL EXTRACTOR] ";
    try {
        // When collection is switched off, the result is empty and carries no social links.
        if (!is_email_collection_enabled_now()) {
            console_line(prefix + "Email collection disabled in settings, skipping...");
            return {};
        }
        console_line(prefix + "Starting email extraction for: " +
                     QString::fromUtf8(url_in).left(60).toStdString() + "...");

        std::string url = url_in;
        if (!starts_with_http(url)) {
            url = "https://" + url;
            console_line(prefix + "Added https:// prefix");
        }

        console_line(prefix + "Trying METHOD 1: AdvancedEmailExtractor...");
        try {
            // Its own session, ended with the caller's.
            HttpSession own_session;
            own_session.set_cancel(session.cancel());
            AdvancedEmailExtractor extractor(&own_session, limits);
            extractor.set_filter_domains(filter_domains);
            const std::string email = extractor.extract_email(url);
            for (const auto& link : extractor.social_links()) social.add_link(link);
            if (!email.empty()) {
                console_line("      [EMAIL FOUND - METHOD 1] " + email);
                return finds(email);
            }
            console_line(prefix + "METHOD 1 returned no email");
        } catch (...) {
            console_line(prefix + "METHOD 1 failed: " + exception_text(std::current_exception()));
        }

        console_line(prefix + "Trying METHOD 2: Simple HTTP + regex...");
        // Method 2 uses the caller's session, so the address guard is read from the configuration
        // again and set on it here.
        session.set_address_guard(lookup_address_guard());
        try {
            const std::string email = simple_http_method(url, session, limits, social);
            if (!email.empty()) return finds(email);
        } catch (const SimpleFetchFailure& failure) {
            console_line(prefix + "METHOD 2 failed: " + failure.text);
        } catch (...) {
            console_line(prefix + "METHOD 2 failed: " + exception_text(std::current_exception()));
        }

        console_line(prefix + "No valid email found after trying all methods");
        return finds({});
    } catch (...) {
        // Logging may itself throw. The inner catch keeps this function from throwing, and the
        // result still carries the social links.
        try {
            console_line(prefix + "CRITICAL ERROR: " + exception_text(std::current_exception()));
        } catch (...) {
        }
        return finds({});
    }
}

}  // namespace qx
