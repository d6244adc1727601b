// The HTTP layer's policy: which URLs it will reach, that it never follows a
// redirect, that an oversized body is refused, and that a transport failure
// reads as status 0. Every request goes to a server of the test on 127.0.0.1.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace orv::platform;

TEST(Http, OnlyHttpsOrLoopbackHttpIsAllowed) {
    struct Case { const char* url; bool allowed; };
    const Case cases[] = {
        {"https://feedback.example", true},       {"HTTPS://feedback.example/version", true},
        {"http://127.0.0.1:8080", true},          {"http://127.9.9.9/x", true},
        {"http://localhost:1/x", true},           {"http://LocalHost/x", true},
        {"http://[::1]:9/x", true},               {"http://feedback.example", false},
        {"http://128.0.0.1/x", false},            {"http://127.0.0.1.example/x", false},
        {"ftp://127.0.0.1/x", false},             {"file:///etc/passwd", false},
        {"", false},                              {"feedback.example", false},
        {"https://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::urlAllowed(c.url), c.allowed) << c.url;
}

TEST(Http, UrlPartsKeepTheSchemeAsWritten) {
    // The host is compared after lower because parseUrl is not required to fold its case.
    auto p = http::parseUrl("HTTPS://Orvane.Example:8443/dl?x=1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "HTTPS");
    EXPECT_EQ(http::lower(p->host), "orvane.example");
    EXPECT_FALSE(http::parseUrl("no url at all"));
}

TEST(Http, RedirectIsNotFollowed) {
    orv::test::LoopbackServer target(200, "secret");
    orv::test::LoopbackServer server(302, "");
    // The 302 points at a second live server. Had the client followed it, that server would have
    // seen a request, and with it the x-orv-clave header.
    server.setExtraHeaders("Location: " + target.url("/x") + "\r\n");
    http::Request req;
    req.url = server.url("/a");
    req.headers = {{"x-orv-clave", "token"}};
    const auto res = http::perform(req);
    EXPECT_EQ(res.status, 302);
    EXPECT_TRUE(target.seen().empty());
}

TEST(Http, BodyOverTheCapIsMarkedAndDropped) {
    // One byte over kMaxBody trips the cap. The body is then dropped entirely, not cut to size.
    orv::test::LoopbackServer server(200, std::string(http::kMaxBody + 1, 'x'));
    http::Request req;
    req.url = server.url();
    const auto res = http::perform(req);
    EXPECT_TRUE(res.truncated);
    EXPECT_TRUE(res.body.empty());
}

TEST(Http, RefusedConnectionAndRefusedUrlReadAsStatusZero) {
    http::Request req;
    // Nothing listens on this port, so the connect is refused. Status 0 with a message stands for
    // a transport failure.
    req.url = "http://127.0.0.1:" + std::to_string(orv::test::unusedLoopbackPort()) + "/";
    auto res = http::perform(req);
    EXPECT_EQ(res.status, 0);
    EXPECT_FALSE(res.error.empty());

    req.url = "http://feedback.example/";  // plain http off the loopback: never sent
    res = http::perform(req);
    // urlAllowed refuses this URL before anything is sent, and the result still reads as status 0.
    EXPECT_EQ(res.status, 0);
}

TEST(Http, PostCarriesHeadersAndBody) {
    orv::test::LoopbackServer server(201, "");
    http::Request req;
    req.method = "POST";
    req.url = server.url("/f");
    req.headers = {{"Content-Type", "application/json"}, {"x-orv-clave", "abc"}};
    req.body = R"({"a":1})";
    EXPECT_EQ(http::perform(req).status, 201);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/f");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    // The raw head is searched exactly, so the header name must arrive in the case written and
    // with ": " between name and value.
    EXPECT_NE(seen[0].head.find("x-orv-clave: abc"), std::string::npos);
}

}  // namespace
