/*
 * Wraps one libcurl easy handle per HttpSession behind a mutex, so one session runs its requests
 * one at a time while its connections and cookies persist between them. Each request resets the
 * handle and fills a Transfer that its callbacks share. libcurl calls open_socket for each new
 * connection and before_request before each hop; both go through hop_allowed, which applies the
 * address guard and the https-only rule and keeps the first refusal. on_progress stops a transfer
 * on its cancel flag or on the process-wide abort flags, and on_body enforces the size cap. The
 * libcurl code and any refusal then become the HttpResponse's error.
 */
#include "common/http_session.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "common/console.h"
#include "common/platform/net.h"

namespace qx {
namespace {

// Raised by abort_all_transfers(); a transfer that sees it change since its start stops.
std::atomic<unsigned> abort_generation{0};
// Raised by refuse_all_transfers(), never lowered.
std::atomic<bool> transfers_refused{false};
// The build stops unless both atomics are lock-free, the only kind a signal handler may touch.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "the abort flags are set from a signal handler");

// State one request shares with its callbacks through libcurl's user pointers; it lives on
// request()'s stack and is valid only during curl_easy_perform.
struct Transfer {
    std::string* body = nullptr;
    // Zero means no limit, since on_body tests cap before comparing sizes.
    std::size_t cap = 0;
    bool too_large = false;
    bool abortable = true;
    // Snapshot taken when the request starts; a later abort_all_transfers makes on_progress stop
    // this transfer, and earlier calls have no effect on it.
    unsigned generation = abort_generation.load();
    const std::atomic<bool>* cancel = nullptr;
    CURL* curl = nullptr;
    const AddressGuard* guard = nullptr;
    RedirectRule rule = RedirectRule::Web;
    std::string previous_url;  // the hop before the current one
    std::string refusal;       // why a hop was not made; set once
    // Only refusals by the guard are written to the console by request().
    bool guard_refused = false;
};

std::string lower_text(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string current_url(CURL* curl) {
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
}

std::string scheme_of(const std::string& url) {
    const auto end = url.find("://");
    // The scheme is the text before "://", lowercased; a URL without it gives an empty scheme and
    // so never counts as http or https.
    return end == std::string::npos ? std::string() : lower_text(url.substr(0, end));
}

const char* environment_value(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next name is tried.
    return value && *value ? value : nullptr;
}

// Whether libcurl sends this address through a proxy from the environment (its own rules:
// http_proxy for http, https_proxy/HTTPS_PROXY for https, ALL_PROXY, all but what no_proxy names).
bool through_environment_proxy(const std::string& url) {
    const std::string scheme = scheme_of(url);
    const char* proxy = scheme == "http" ? environment_value("http_proxy")
                        : scheme == "https" ? (environment_value("https_proxy") ? environment_value("https_proxy")
                                                                                  : environment_value("HTTPS_PROXY"))
                                            : nullptr;
    if (!proxy) proxy = environment_value("all_proxy") ? environment_value("all_proxy") : environment_value("ALL_PROXY");
    if (!proxy) return false;
    const char* no_proxy = environment_value("no_proxy") ? environment_value("no_proxy") : environment_value("NO_PROXY");
    if (!no_proxy) return true;
    const std::string host = web_address_host(url);
    const std::string list = lower_text(no_proxy);
    std::size_t start = 0;
    // A trailing comma leaves start equal to the size, which yields one empty entry that is
    // skipped; the loop ends once start passes the size.
    while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        std::string entry = list.substr(start, comma - start);
        start = comma + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        // An entry of only blanks is emptied by the first erase, and this erase then removes
        // nothing.
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry == "*") return false;
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        // Suffix match on a dot boundary. Example: entry example.com matches example.com and
        // a.example.com but not badexample.com, because the character before the suffix must be a
        // dot.
        if (host == entry || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                              host[host.size() - entry.size() - 1] == '.')) {
            return false;
        }
    }
    return true;
}

void refuse(Transfer& transfer, const std::string& why, bool by_guard) {
    // The first refusal wins: a later callback cannot overwrite the reason that stopped the
    // transfer.
    if (!transfer.refusal.empty()) return;
    transfer.refusal = why;
    transfer.guard_refused = by_guard;
}

// Whether the hop to `url` over a connection to `peer` may go on (refusal noted otherwise).
bool hop_allowed(Transfer& transfer, const std::string& url, const std::string& peer, bool socket_checked) {
    const bool proxied = through_environment_proxy(url);
    if (transfer.guard && transfer.guard->active()) {
        // Through a proxy the connection is the proxy's: an address written in the URL is all that
        // can be checked. A reused connection opened no socket: its address is checked before the request.
        const std::string checked = proxied ? web_address_host(url) : peer;
        // A new socket without a proxy has already been checked by open_socket against its
        // resolved address. Otherwise, only an address classed as non-public is put to the guard.
        if (!socket_checked || proxied) {
            if (const auto why = non_public_address_kind(checked) ? transfer.guard->refusal(checked) : std::nullopt) {
                refuse(transfer, *why, true);
                return false;
            }
        }
    }
    if (transfer.rule == RedirectRule::HttpsOnly && scheme_of(url) != "https") {
        const bool loopback_hop = scheme_of(url) == "http" && is_loopback_name(web_address_host(url)) &&
                                  (proxied || peer.empty() || is_loopback_name(peer));
        const bool from_loopback = transfer.previous_url.empty() || is_loopback_name(web_address_host(transfer.previous_url));
        if (!loopback_hop || !from_loopback) {
            refuse(transfer,
                   "plain http to " + url +
                       (transfer.previous_url.empty() ? std::string() : " (redirected from " + transfer.previous_url + ")") +
                       " is refused: only https is followed",
                   false);
            return false;
        }
    }
    return true;
}

// Every connection the transfer opens, the first hop's and each redirect's, before it is made: the
// address after name resolution is the one checked, so no DNS answer can point past the guard.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    // Numeric text of the resolved address, so the guard judges the address that will be connected
    // to, not the host name.
    const std::string host = platform::numeric_address(&address->addr, address->addrlen);
    if (host.empty()) {
        refuse(*transfer, "the address could not be read", true);
        return CURL_SOCKET_BAD;
    }
    const std::string url = current_url(transfer->curl);
    // Through an environment proxy the socket goes to the proxy, so the guard does not judge it
    // here; hop_allowed checks the URL's host instead.
    if (transfer->guard && transfer->guard->active() && !through_environment_proxy(url)) {
        if (const auto why = transfer->guard->refusal(host)) {
            refuse(*transfer, *why, true);
            return CURL_SOCKET_BAD;
        }
    }
    // When proxied the peer is left empty, because the socket's address is the proxy's and not the
    // URL host's.
    if (!hop_allowed(*transfer, url, through_environment_proxy(url) ? std::string() : host, true)) return CURL_SOCKET_BAD;
    return platform::open_socket(address->family, address->socktype, address->protocol);
}

// Before each request (first hop and every redirect), on its connection, new or kept.
int before_request(void* user, char* primary_ip, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string url = current_url(transfer->curl);
    // Runs for reused connections too, which open_socket never saw, so socket_checked is false and
    // primary_ip is what the guard checks.
    if (!hop_allowed(*transfer, url, primary_ip ? primary_ip : "", false)) return CURL_PREREQFUNC_ABORT;
    // Recorded only for allowed hops, so the next redirect's message and loopback test name the
    // hop it came from.
    transfer->previous_url = url;
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<Transfer*>(user);
    // A non-abortable session ignores its cancel flag and both process-wide flags.
    if (!transfer->abortable) return 0;
    if (transfer->cancel && transfer->cancel->load()) return 1;
    // A non-zero answer makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which classify turns
    // into Aborted.
    return transfer->generation != abort_generation.load() || transfers_refused.load() ? 1 : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Example: cap 1000, 900 bytes held and 200 arriving gives 1100 > 1000, so none of the chunk
    // is kept and too_large is set.
    if (transfer->cap && transfer->body->size() + bytes > transfer->cap) {
        transfer->too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    transfer->body->append(data, bytes);
    return bytes;
}

// Groups libcurl codes into HttpError kinds; any code not listed becomes Other.
HttpError classify(CURLcode code) {
    switch (code) {
        case CURLE_OK: return HttpError::None;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: return HttpError::Connection;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return HttpError::Tls;
        case CURLE_ABORTED_BY_CALLBACK: return HttpError::Aborted;
        default: return HttpError::Other;
    }
}

// Runs curl_global_init once per process, however many sessions are created and on however many
// threads.
std::once_flag global_init;

}  // namespace

// Stops every transfer running now; transfers started afterwards take the new generation and are
// not affected.
void abort_all_transfers() { ++abort_generation; }

// Permanent: abortable requests made after it fail before any transfer, and running ones stop at
// their next progress callback.
void refuse_all_transfers() { transfers_refused = true; }

HttpSession::HttpSession() {
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // May be null; request() then answers Other without trying to connect.
    curl_ = curl_easy_init();
}

HttpSession::~HttpSession() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

void HttpSession::set_header(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier value with the same name; it is sent on every later request unless that
    // call passes a header of the same name.
    headers_[name] = value;
}

void HttpSession::set_address_guard(AddressGuard guard) {
    std::lock_guard lock(mutex_);
    guard_ = std::move(guard);
}

void HttpSession::set_ca_file(const std::string& path) {
    std::lock_guard lock(mutex_);
    ca_file_ = path;
}

HttpResponse HttpSession::get(const std::string& url, const HttpOptions& options) {
    return request("GET", url, nullptr, {}, {}, options);
}

HttpResponse HttpSession::post(const std::string& url, const std::string& body, const std::string& content_type,
                               const std::map<std::string, std::string>& headers, const HttpOptions& options) {
    return request("POST", url, &body, content_type, headers, options);
}

namespace {

// curl_easy_reset in libcurl 7.88 drops the handle's list of cookie files without freeing it (one
// leak per request; curl issue 10694, mended in 7.89). The list is freed by hand first, which
// empties the cookie store too, so the session's cookies are carried over the reset.
void reset_keeping_cookies(CURL* curl) {
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // in-memory cookie store for this session
    for (const curl_slist* c = cookies; c; c = c->next) curl_easy_setopt(curl, CURLOPT_COOKIELIST, c->data);
    curl_slist_free_all(cookies);
}

}  // namespace

HttpResponse HttpSession::request(const std::string& method, const std::string& url, const std::string* body,
                                  const std::string& content_type,
                                  const std::map<std::string, std::string>& headers, const HttpOptions& options) {
    // One handle cannot run two transfers, so concurrent calls on a session wait here; the same
    // lock guards headers_, guard_ and ca_file_.
    std::lock_guard lock(mutex_);
    HttpResponse response;
    auto* curl = static_cast<CURL*>(curl_);
    if (!curl) {
        response.error = HttpError::Other;
        response.error_text = "curl_easy_init failed";
        return response;
    }
    // Keep the connection cache and cookies, forget the previous request's options.
    reset_keeping_cookies(curl);
    // Checked after the reset and before any option is set; a non-abortable session skips the
    // check.
    if (abortable_ && (transfers_refused.load() || (cancel_ && cancel_->load()))) {
        response.error = HttpError::Aborted;
        response.error_text = "transfers refused: the program is ending";
        return response;
    }
    Transfer transfer;
    transfer.body = &response.body;
    transfer.cap = options.max_body_bytes;
    transfer.abortable = abortable_;
    transfer.cancel = cancel_;
    transfer.curl = curl;
    transfer.guard = &guard_;
    transfer.rule = options.redirect_rule;
    // libcurl writes its detailed message here during curl_easy_perform; the local outlives that
    // call.
    char error_buffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals, which a program with several threads needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty string asks for every encoding libcurl supports, and the body is decoded before
    // on_body sees it.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off by default; turning them on lets on_progress abort the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    // Only http and https are allowed, for the first URL and for every redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, before_request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }

    curl_slist* list = nullptr;
    auto add = [&list](const std::string& name, const std::string& value) {
        list = curl_slist_append(list, (name + ": " + value).c_str());
    };
    // Session headers go first and are skipped when the call passes the same name, so per-call
    // headers win; names are compared case-sensitively by the map.
    for (const auto& [name, value] : headers_) {
        if (!headers.count(name)) add(name, value);
    }
    for (const auto& [name, value] : headers) add(name, value);
    if (!content_type.empty()) add("Content-Type", content_type);
    // An empty value makes libcurl leave the header out.
    if (body) add("Expect", "");  // no 100-continue round trip
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.effective_url = effective;
    }
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
    // Unhooked before the list is freed, so the handle keeps no pointer to freed memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);

    // A recorded refusal counts only when the transfer failed; any partial body is discarded.
    if (!transfer.refusal.empty() && code != CURLE_OK) {
        response.error = HttpError::Refused;
        response.error_text = transfer.refusal;
        response.body.clear();
        if (transfer.guard_refused) {
            // current_url names the hop that was refused, which may be a redirect rather than the
            // URL that was asked for.
            console_line("[LOOKUP] Not fetched: " + current_url(curl) + " (" + transfer.refusal +
                         (guard_.note().empty() ? "" : "; " + guard_.note()) + ")");
        }
    } else if (transfer.too_large) {
        response.error = HttpError::TooLarge;
        response.error_text = "response body larger than " + std::to_string(options.max_body_bytes) + " bytes";
    } else if (code != CURLE_OK) {
        response.error = classify(code);
        // Prefers libcurl's detailed message and falls back to the generic text for the code.
        response.error_text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    }
    return response;
}

// Percent-encodes every byte except letters, digits and -._~; for example, a space becomes %20 and
// é in UTF-8 becomes %C3%A9.
std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Like url_encode, but a space becomes + as form bodies expect, and letters are tested by explicit
// ASCII ranges: "a b&c" gives "a+b%26c".
std::string form_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace qx
