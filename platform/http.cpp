/*
 * Checks and performs outgoing HTTP requests with libcurl. urlAllowed lets https through to any
 * host, and plain http only to a loopback host. perform checks the URL before touching curl, then
 * runs one blocking transfer with redirects off and peer and host verification on. The body is
 * capped at kMaxBody both by curl's size limit and by the write callback, and every failure comes
 * back as text in Response::error.
 */
#include "platform/http.h"

#include "platform/LibrariesSetUp.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>

namespace orv::platform::http {

// Lowercases ASCII only, whatever the locale; bytes outside A–Z, UTF-8 ones included, are left as
// they are.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

std::optional<UrlParts> parseUrl(std::string_view text) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    const std::string owned(text);
    // The scheme is kept as written: whether an upper-case scheme is opened
    // is the caller's decision.
    if (curl_url_set(u, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
            UrlParts p;
            const auto colon = owned.find(':');
            p.scheme = owned.substr(0, colon);
            p.host = host;
            // An IPv6 literal such as "[::1]" comes back bracketed; the brackets are dropped so
            // that inet_pton in isLoopbackHost can parse it.
            if (p.host.size() > 2 && p.host.front() == '[' && p.host.back() == ']')
                p.host = p.host.substr(1, p.host.size() - 2);
            out = std::move(p);
        }
        curl_free(host);
    }
    curl_url_cleanup(u);
    return out;
}

bool isLoopbackHost(std::string_view host) {
    const std::string h = lower(host);
    if (h == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool urlAllowed(std::string_view url) {
    const auto p = parseUrl(url);
    if (!p) return false;
    const std::string scheme = lower(p->scheme);
    return scheme == "https" || (scheme == "http" && isLoopbackHost(p->host));
}

namespace {

struct Sink {
    std::string body;
    bool truncated = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t len = size * n;
    // The check comes before the append, so body never goes past kMaxBody. A body with no
    // announced length that grows past the cap ends the transfer here rather than through curl's
    // size limit.
    if (sink->body.size() + len > kMaxBody) {
        sink->truncated = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, len);
    return len;
}

}  // namespace

Response perform(const Request& request) {
    Response out;
    if (!urlAllowed(request.url)) {
        out.error = "url no permitida";
        return out;
    }
    setUpPlatformLibraries();  // at once when the program set it up at start
    CURL* c = curl_easy_init();
    if (!c) {
        out.error = "curl";
        return out;
    }
    Sink sink;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // "Expect: 100-continue" would stall small posts on servers that ignore it.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so an allowed URL cannot lead on to a host or scheme that
    // urlAllowed would refuse; the 3xx status is returned instead.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Both limits take the same value: a 5000 ms request fails after 5 s, whether it is stuck
    // connecting or receiving.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
        out.body = std::move(sink.body);
    } else {
        out.error = curl_easy_strerror(rc);
        // A body over the cap (announced or sent) still tells the status;
        // the body itself is not usable.
        out.truncated = sink.truncated || rc == CURLE_FILESIZE_EXCEEDED;
        if (out.truncated) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return out;
}

}  // namespace orv::platform::http
