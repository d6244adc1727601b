#pragma once
// One HTTP request at a time, synchronous: callers run it on a worker. The
// policy is fixed here so no caller can weaken it: peer and host
// verification on, redirects never followed (a token header would travel to
// the redirect's host), https only, plain http only to this machine's
// loopback (tests, a local server), the body read capped.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::platform::http {

// The scheme and host of an absolute URL, as written ("HTTPS" stays upper
// case); none when the text is not an absolute URL with a host.
struct UrlParts {
    std::string scheme;
    std::string host;  // without brackets for an IPv6 address, without port
};
std::optional<UrlParts> parseUrl(std::string_view text);

// 127.0.0.0/8, ::1 or "localhost" (any case).
bool isLoopbackHost(std::string_view host);

// Whether a request may go to `url`: https to any host, http to loopback.
bool urlAllowed(std::string_view url);

std::string lower(std::string_view s);

struct Request {
    std::string method = "GET";  // GET or POST
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // POST only
    std::chrono::milliseconds timeout{12000};
};

struct Response {
    long status = 0;       // HTTP status; 0 for any transport error or refused URL
    std::string body;      // at most kMaxBody bytes
    bool truncated = false;  // the server sent more than kMaxBody: the body is not usable
    std::string error;     // transport error text, for the log
};

inline constexpr std::size_t kMaxBody = 64 * 1024;

Response perform(const Request& request);

}  // namespace orv::platform::http
