#pragma once
// Finds one e-mail address for a business website by fetching a few of its pages.
//
// Two methods: `AdvancedEmailExtractor::extract_email` (home page, sitemaps, contact pages, then a
// ranking that prefers the site's own mailboxes) and a single-page fetch with a plain filter, tried
// only when the first finds nothing. Both read a page's hidden addresses too (email_decoding.h). `extract_email_from_website` runs both and honours the
// e-mail collection switch of the settings. Nothing here throws; "nothing found" is an empty text.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/http_session.h"
#include "harvest/email_decoding.h"
#include "harvest/harvest_types.h"
#include "harvest/social_links.h"

namespace qx {

// Per-fetch bounds. Each fetch has a deadline for the whole transfer (connect included), so a site
// that drips bytes cannot hold the run, and a body cap, so an endless body cannot fill memory; a
// fetch that hits either is a failed fetch.
struct EmailFetchLimits {
    std::chrono::milliseconds home_page{3000};     // method 1, home page
    std::chrono::milliseconds sitemap{2000};       // method 1, each of the two sitemaps
    std::chrono::milliseconds contact_page{2000};  // method 1, each candidate page
    std::chrono::milliseconds single_page{3000};   // method 2
    std::size_t max_body_bytes = 2 * 1024 * 1024;
    std::size_t max_contact_pages = 5;
};

class AdvancedEmailExtractor {
public:
    static constexpr const char* user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

    // Uses `session` when given (it must outlive the extractor), otherwise a session of its own.
    // Either way the session's User-Agent is set to `user_agent`.
    explicit AdvancedEmailExtractor(HttpSession* session = nullptr, EmailFetchLimits limits = {});

    // A website address in; one lower-case e-mail address or an empty text out.
    std::string extract_email(const std::string& url);
    // The social profiles on the pages the last extract_email fetched.
    const std::vector<std::string>& social_links() const { return social_.links(); }

    HttpSession& session() { return *session_; }

    // Mail domains of site builders and error-reporting services whose addresses end up in page
    // sources without belonging to the business. Dropped by method 1 like the other filter words.
    static const std::vector<std::string>& default_filter_domains();
    void set_filter_domains(std::vector<std::string> domains) { filter_domains_ = std::move(domains); }
    const std::vector<std::string>& filter_domains() const { return filter_domains_; }

    void set_limits(const EmailFetchLimits& limits) { limits_ = limits; }
    const EmailFetchLimits& limits() const { return limits_; }

    // The word lists, in their fixed order.
    static const std::vector<std::string>& filter_words();          // without the filter domains
    static const std::vector<std::string>& contact_keywords();
    static const std::vector<std::string>& common_contact_paths();
    static const std::vector<std::string>& preferred_prefixes();

    // The pages a sitemap's text names (`<loc>` entries) whose address holds a contact keyword,
    // trimmed, in sitemap order.
    static std::vector<std::string> sitemap_contact_pages(const std::string& sitemap);

    // Ranking of one lower-cased address for a site host: 0 for a preferred mailbox on the site's
    // host, 1 for any other mailbox there, 2 for another domain, -1 when a filter word drops it.
    int email_priority(const std::string& email, const std::string& site_host) const;

private:
    std::unique_ptr<HttpSession> owned_session_;
    HttpSession* session_ = nullptr;
    EmailFetchLimits limits_;
    std::vector<std::string> filter_domains_;
    SocialLinks social_;
};

// Method 2's lists, in their fixed order.
const std::vector<std::string>& email_spam_words();
const std::vector<std::string>& email_file_extensions();

// The network-location part of an address as written ("www." and a port included).
std::string url_network_location(const std::string& url);

// What the harvester calls for every listing with a website: returns "" at once, without a fetch,
// when e-mail collection is switched off; else method 1 on a session of its own, then method 2 on
// the harvester's `session`. The address comes back lower-cased from method 1 and as written on the
// page from method 2. `filter_domains` is method 1's list of foreign mail domains.
std::string extract_email_from_website(
    const std::string& url, HttpSession& session, const EmailFetchLimits& limits = {},
    const std::vector<std::string>& filter_domains = AdvancedEmailExtractor::default_filter_domains());
// The same search, with the social profiles on the pages it fetched (method 1's, and method 2's
// page when it ran).
WebsiteFinds find_on_website(
    const std::string& url, HttpSession& session, const EmailFetchLimits& limits = {},
    const std::vector<std::string>& filter_domains = AdvancedEmailExtractor::default_filter_domains());

// The address guard of website fetches: loopback, private, link-local and unique-local addresses
// refused unless the LOOKUP_PRIVATE_ADDRESSES setting allows them ("all", or a list of networks).
AddressGuard lookup_address_guard();

// Whether a sitemap's page belongs to the site: the same host, its "www." and bare forms being one.
bool same_site(const std::string& site_url, const std::string& page_url);

// The settings switch, asked anew at every call.
bool is_email_collection_enabled_now();

}  // namespace qx
