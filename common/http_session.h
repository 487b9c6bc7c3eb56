#pragma once
// One HTTP client for the whole program (WebDriver, website fetches, gateway, update service):
// a libcurl easy handle with keep-alive and a cookie store, verified TLS, redirects, time-outs
// and a body size cap. One session is used by one thread at a time; calls are serialised.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/net_address.h"

namespace qx {

// Where a redirect may lead. Web: any http or https address. HttpsOnly: https, and plain http only
// from a loopback address to a loopback address (the update service, the page contract and the
// driver download, whose answers are trusted or run; a test server on this machine has no TLS).
// The first address is held to the same rule.
enum class RedirectRule { Web, HttpsOnly };

struct HttpOptions {
    std::chrono::milliseconds timeout{30000};          // whole transfer, connect included
    std::chrono::milliseconds connect_timeout{10000};
    bool follow_redirects = true;
    long max_redirects = 10;
    std::size_t max_body_bytes = 0;                     // 0: no cap
    RedirectRule redirect_rule = RedirectRule::Web;
};

// Refused: the session's address guard or the redirect rule kept the request from going out.
enum class HttpError { None, Timeout, Connection, Tls, TooLarge, Aborted, Refused, Other };

struct HttpResponse {
    long status = 0;                 // 0 when no HTTP answer arrived
    std::string body;
    std::string effective_url;       // after redirects
    std::string content_type;
    HttpError error = HttpError::None;
    std::string error_text;          // empty when the transfer completed

    bool transferred() const { return error == HttpError::None; }
    bool ok() const { return transferred() && status >= 200 && status < 300; }
};

class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Headers sent with every request of this session (e.g. User-Agent).
    void set_header(const std::string& name, const std::string& value);
    // Extra trusted certificates (PEM file), e.g. a test server's own; verification stays on.
    void set_ca_file(const std::string& path);
    // False: abort_all_transfers() and refuse_all_transfers() leave this session alone (the
    // browser's driver must still be told to close when everything else is being cut off).
    void set_abortable(bool abortable) { abortable_ = abortable; }
    // While `*cancel` is set, every transfer of this session ends at once with HttpError::Aborted
    // and none starts (one run's lookups, ended without touching the rest of the process).
    void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    // Connections of this session, the first hop's and every redirect's, are checked on the socket
    // (after name resolution, so a DNS answer cannot slip past): an address the guard refuses is
    // not connected to, the transfer ends with HttpError::Refused and one console line says so.
    // Through a proxy the socket is the proxy's; then only an address written in the URL is checked.
    void set_address_guard(AddressGuard guard);
    const std::atomic<bool>* cancel() const { return cancel_; }

    HttpResponse get(const std::string& url, const HttpOptions& options = {});
    HttpResponse post(const std::string& url, const std::string& body, const std::string& content_type,
                      const std::map<std::string, std::string>& headers = {},
                      const HttpOptions& options = {});
    HttpResponse request(const std::string& method, const std::string& url, const std::string* body,
                         const std::string& content_type, const std::map<std::string, std::string>& headers,
                         const HttpOptions& options);

private:
    std::mutex mutex_;
    void* curl_ = nullptr;  // CURL*
    std::map<std::string, std::string> headers_;
    std::string ca_file_;
    bool abortable_ = true;
    const std::atomic<bool>* cancel_ = nullptr;
    AddressGuard guard_;
};

// Aborts every transfer in progress in this process, in every abortable session, within about a second
// (libcurl's transfer callback checks between reads, at least once a second while a server is
// silent); they answer HttpError::Aborted. Transfers that start later run normally. For quitting:
// no thread stays inside a slow download.
void abort_all_transfers();
// The same for good: every transfer in progress and every later one ends at once with
// HttpError::Aborted (a console program on Ctrl+C). Safe to call from a signal handler.
void refuse_all_transfers();

// Form encoding (letters, digits and "_.-~" kept, space as "+", every other byte %XX), as
// connection strings carry user names and passwords and as gateways may echo a key.
std::string form_encode(const std::string& text);

// Percent-encodes every byte outside the unreserved set (RFC 3986), e.g. for user info in URLs.
std::string url_encode(const std::string& text);

}  // namespace qx
