#include "proxy/proxy_probe.h"

#include <curl/curl.h>

#include <memory>

#include <QUrl>

namespace qx {

namespace {

// The tunnel's far end as a plain "http://host:port/" address: libcurl then stops once the tunnel
// stands (CONNECT_ONLY), without a TLS handshake that the map's own certificate path would decide.
std::optional<std::string> tunnel_target(const std::string& target_url) {
    const QUrl url(QString::fromStdString(target_url));
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const int port = url.port(url.scheme().toLower() == "http" ? 80 : 443);
    QUrl plain;
    plain.setScheme("http");
    plain.setHost(url.host());
    plain.setPort(port);
    plain.setPath("/");
    return plain.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

std::optional<std::string> probe_proxy(const Proxy& proxy, const std::string& target_url,
                                       std::chrono::milliseconds timeout) {
    const auto target = tunnel_target(target_url);
    if (!target) return "the map's address (" + target_url + ") names no host";
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::string("the HTTP client could not start");
    char error[CURL_ERROR_SIZE] = {0};
    const std::string proxy_address = proxy.server();
    curl_easy_setopt(curl.get(), CURLOPT_URL, target->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy_address.c_str());
    // An HTTP proxy is asked for a tunnel (CONNECT), as the browser asks it for the map's https pages.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    // The operator's proxy list decides, not the environment's proxy variables.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(curl.get());
    if (code == CURLE_OK) return std::nullopt;
    long tunnel_status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    if (tunnel_status == 407) return std::string("the proxy asks for a user name and password");
    if (tunnel_status >= 300) return "the proxy refused the connection to the map (HTTP " + std::to_string(tunnel_status) + ")";
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
}

}  // namespace qx
