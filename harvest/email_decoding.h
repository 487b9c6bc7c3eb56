#pragma once
// Reading e-mail addresses out of a fetched page, including the ones a site keeps out of its raw
// text: addresses protected by the hosting service (hex, XOR'ed with their first byte), written
// with HTML character references, percent-encoded in `mailto:` links, or spelled out for people
// ("info [at] firma [dot] com", "info(at)firma.com", "info @ firma.com"). Every address returned
// is written on the page in one of these forms; none is guessed. The page's text is read by our
// own scanner (html_text.h), in time and memory linear in the page's size.
//
// `site_host` is the host of the site the page belongs to ("www." and a port may stand in it): an
// at-sign with blanks around it ("info @ firma.com") counts only for that site's own domain, since
// "takip edin @ instagram.com/firma" is written as often. Without a host that form gives nothing.
#include <string>
#include <vector>

namespace qx {

// Every address the e-mail pattern finds in `text`, in page order, as written, repeats included.
std::vector<std::string> find_email_addresses(const std::string& text);

// The addresses of a page: first those of its raw text (as find_email_addresses), then those that
// only its decoded readings show, each once, as decoded.
std::vector<std::string> find_page_email_addresses(const std::string& page, const std::string& site_host = {});

// The decoded readings, one at a time (for tests and diagnostics).
// Addresses protected by the hosting service: `data-cfemail="<hex>"` and
// `/cdn-cgi/l/email-protection#<hex>`, decoded.
std::vector<std::string> decode_protected_emails(const std::string& page);
// The page's text and attribute values with character references resolved, one per line, and
// `mailto:` targets percent-decoded.
std::string page_text_resolved(const std::string& page);
// Spelled-out addresses in `text` rewritten; only whole addresses the pattern accepts.
std::vector<std::string> find_spelled_out_emails(const std::string& text, const std::string& site_host = {});

}  // namespace qx
