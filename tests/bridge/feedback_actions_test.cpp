// Feedback and version check against a server of the test on 127.0.0.1: what
// is sent, what the page hears back, and which download address is kept.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/actions/feedback_actions.h"
#include "platform/json.h"
#include "platform/prefs.h"
#include "platform/version.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace orv;
namespace bj = boost::json;

// Exercises the feedback and version-check bridge actions against a loopback server that records
// every request it receives. Net sets three shared preferences (the server address, the token and
// the product site), and each helper sends one action through replyTo and returns the reply text.
// Each test then checks what the server recorded: method, headers and body. It also checks the
// JSON reply the page gets and whether the host opened a download address. The token defined here
// must show up as the x-orv-clave header and must never appear unmasked in the log.
const char* kClave = "AbCdEfGhIjKlMnOpQrStUvWxYz012-_9";

// Each configure call overwrites the same shared preferences, so a test can point the same fixture
// at a new server between checks. The default site is mixed-case and is expected verbatim in the
// User-Agent.
struct Net : test::BridgeFixture {
    void configure(const std::string& url, const std::string& site = "https://Orvane.Example") {
        auto& p = platform::Prefs::shared();
        p.setString("orv_feedback_url", url);
        p.setString("orv_feedback_clave", kClave);
        p.setString("orv_product_site", site);
    }
    // The action key is written last, so it replaces any "action" the caller put in params.
    std::string feedback(bj::object params) {
        params["action"] = "enviarFeedback";
        return replyTo(params);
    }
    std::string check() { return replyTo({{"action", "comprobarVersion"}}); }
    std::string open() { return replyTo({{"action", "abrirDescarga"}}); }
};

// Returns an empty object when the text is not JSON or not an object, so a later .at() throws and
// gtest records a failure instead of crashing.
bj::object parsed(const std::string& text) {
    auto v = json::parse(text);
    return v && v->is_object() ? v->as_object() : bj::object{};
}

// Searching for a leading CRLF skips the request line and matches only whole header names,
// case-sensitively. The +4 steps over the CRLF and ": ". For example, "User-Agent" found at p
// gives a value starting at p+14. If no CRLF follows, the value runs to the end of the head.
std::string header(const std::string& head, const std::string& name) {
    const auto p = head.find("\r\n" + name + ": ");
    if (p == std::string::npos) return "<none>";
    const auto start = p + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

TEST(FeedbackActions, SendsHeadersAndBodyAndNeverLogsTheToken) {
    Net f;
    test::LoopbackServer server(200);
    f.configure(server.url());
    // The name arrives padded with spaces and is expected trimmed in the tester field, while the
    // message must be kept exactly as sent.
    EXPECT_EQ(f.feedback({{"tipo", "error"}, {"mensaje", "  falla\n"}, {"nombre", "  Ana  "}}), R"({"ok":true})");

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(header(seen[0].head, "Content-Type"), "application/json");
    EXPECT_EQ(header(seen[0].head, "x-orv-clave"), kClave);
    EXPECT_EQ(header(seen[0].head, "User-Agent"), "Orvane/1 (+https://Orvane.Example)");
    EXPECT_EQ(header(seen[0].head, "Accept-Language"), "en");
    const auto body = parsed(seen[0].body);
    // The installation id is read only after the first send, which is expected to have stored it.
    // The tester is the trimmed name, a middle dot, then the first eight characters of the id.
    const std::string id = *platform::Prefs::shared().getString("orv_instalacion");
    EXPECT_EQ(body.at("tester").as_string(), "Ana · " + id.substr(0, 8));
    EXPECT_EQ(body.at("tipo").as_string(), "error");
    EXPECT_EQ(body.at("version").as_string(), platform::appVersion());
    EXPECT_FALSE(body.at("sistema").as_string().empty());
    EXPECT_EQ(body.at("mensaje").as_string(), "  falla\n");  // untrimmed

    // The same installation signs the next message; a blank name leaves the id alone.
    EXPECT_EQ(f.feedback({{"mensaje", "otra"}, {"nombre", " \n"}}), R"({"ok":true})");
    // The second recorded request is the second message.
    const auto second = parsed(server.seen().at(1).body);
    EXPECT_EQ(second.at("tester").as_string(), id.substr(0, 8));
    // No "tipo" was given, so the body falls back to "otro".
    EXPECT_EQ(second.at("tipo").as_string(), "otro");

    // The token may only appear masked as "***" in the logged header line.
    const std::string log = f.log();
    EXPECT_EQ(log.find(kClave), std::string::npos);
    EXPECT_NE(log.find("x-orv-clave: ***"), std::string::npos);
}

// A non-2xx status is echoed back as codigo, while a refused connection or a timeout both give
// codigo 0.
TEST(FeedbackActions, FailuresAnswerTheStatusOrZero) {
    Net f;
    {
        test::LoopbackServer server(503);
        f.configure(server.url());
        EXPECT_EQ(f.feedback({{"mensaje", "hola"}}), R"({"error":"envio","codigo":503})");
    }
    f.configure("http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    EXPECT_EQ(f.feedback({{"mensaje", "hola"}}), R"({"error":"envio","codigo":0})");

    test::LoopbackServer silent;
    silent.setSilent(true);
    f.configure(silent.url());
    // The timeout is shortened so the silent server makes the request give up after 300 ms instead
    // of stalling the test.
    bridge::feedbackState(*f.bridge).feedbackTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(f.feedback({{"mensaje", "hola"}}), R"({"error":"envio","codigo":0})");
}

TEST(FeedbackActions, NothingIsSentForABlankMessageOrWithoutSettings) {
    Net f;
    test::LoopbackServer server(200);
    // No settings at all: the repository builds with none.
    EXPECT_EQ(f.feedback({{"mensaje", "hola"}}), R"({"error":"envio","codigo":0})");
    EXPECT_EQ(f.check(), R"({"hay":false})");

    f.configure(server.url());
    // A message made only of whitespace counts as empty, just like a missing one.
    EXPECT_EQ(f.feedback({{"mensaje", " \n\t "}}), R"({"error":"vacio"})");
    EXPECT_EQ(f.feedback({}), R"({"error":"vacio"})");
    // A token that would add a header line, or plain http off the loopback.
    platform::Prefs::shared().setString("orv_feedback_clave", "abc\r\nX-Evil: 1");
    // A token containing CRLF is rejected rather than sent.
    EXPECT_EQ(f.feedback({{"mensaje", "hola"}}), R"({"error":"envio","codigo":0})");
    f.configure("http://feedback.example");
    EXPECT_EQ(f.feedback({{"mensaje", "hola"}}), R"({"error":"envio","codigo":0})");
    EXPECT_EQ(f.check(), R"({"hay":false})");
    EXPECT_TRUE(server.seen().empty());
}

// Builds a server answer whose linux entry carries version v plus any extra fields, while a mac
// entry always announces 99.0. The extra text must begin with a comma. For example, answer("2.0")
// gives {"mac":{...},"linux":{"v":"2.0"}}.
std::string answer(const std::string& v, const std::string& extra = "") {
    return R"({"mac":{"v":"99.0","url":"https://orvane.example/mac"},"linux":{"v":")" + v + "\"" + extra + "}}";
}

// Here "ok" says whether the answer was usable, and "hay" says whether it announces a newer linux
// version. Malformed version text, a version that is not newer, a mac-only answer and a numeric v
// all give hay false with ok true. A non-object, non-JSON or empty body, a 500 status, or a body
// padded with 70000 extra bytes all give ok false.
TEST(FeedbackActions, VersionAnswersTable) {
    struct Case { int status; std::string body; std::string reply; };
    // The app's own version must not count as newer.
    const std::string same = platform::appVersion();
    const Case cases[] = {
        {200, answer("2.0.0.0.1"), R"({"hay":false,"ok":true})"},
        {200, answer("12345.0"), R"({"hay":false,"ok":true})"},
        {200, answer("2.0-beta"), R"({"hay":false,"ok":true})"},
        {200, answer("2"), R"({"hay":false,"ok":true})"},
        {200, answer(same), R"({"hay":false,"ok":true})"},
        {200, answer("0.0.1"), R"({"hay":false,"ok":true})"},
        {200, R"({"mac":{"v":"99.0"}})", R"({"hay":false,"ok":true})"},  // the other platform's build
        {200, R"({"linux":{"v":5}})", R"({"hay":false,"ok":true})"},
        {200, "[1,2]", R"({"hay":false,"ok":false})"},
        {200, "not json", R"({"hay":false,"ok":false})"},
        {200, "", R"({"hay":false,"ok":false})"},
        {500, answer("2.0"), R"({"hay":false,"ok":false})"},
        {200, answer("2.0", ",\"pad\":\"" + std::string(70000, 'x') + "\""), R"({"hay":false,"ok":false})"},
    };
    // Each case gets a fresh fixture and server, so exactly one request is recorded per case.
    for (const auto& c : cases) {
        Net f;
        test::LoopbackServer server(c.status, c.body);
        f.configure(server.url());
        // On failure, the first 80 characters of the body are printed to identify the case.
        EXPECT_EQ(f.check(), c.reply) << c.body.substr(0, 80);
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].path, "/version");
        EXPECT_EQ(header(seen[0].head, "Cache-Control"), "no-cache");
        EXPECT_EQ(header(seen[0].head, "x-orv-clave"), kClave);
    }
}

// Notes are passed through as plain text, notas_en is renamed notasEn, and a non-Boolean "pago"
// reads as false.
TEST(FeedbackActions, NewerVersionGivesTheFullAnswer) {
    Net f;
    test::LoopbackServer server(
        200, answer("2.0", R"(,"url":"https://orvane.example/dl","notas":"<b>Nuevo</b>","notas_en":"New",)"
                           R"("importante":true,"pago":"yes")"));
    f.configure(server.url());
    const auto reply = parsed(f.check());
    EXPECT_EQ(reply.at("hay").as_bool(), true);
    EXPECT_EQ(reply.at("ok").as_bool(), true);
    EXPECT_EQ(reply.at("version").as_string(), "2.0");
    EXPECT_EQ(reply.at("actual").as_string(), platform::appVersion());
    EXPECT_EQ(reply.at("notas").as_string(), "<b>Nuevo</b>");  // text; the page shows it as such
    EXPECT_EQ(reply.at("notasEn").as_string(), "New");
    EXPECT_EQ(reply.at("puedeDescargar").as_bool(), true);
    EXPECT_EQ(reply.at("importante").as_bool(), true);
    EXPECT_EQ(reply.at("pago").as_bool(), false);  // not a Boolean: absent
}

// An address is usable only over https on the configured site's host, with the host compared
// case-insensitively. An upper-case scheme passes the check but is not opened. http, a foreign
// host, a host that merely starts with the site's host, a javascript: address and a missing
// address are all refused, and nothing is opened.
TEST(FeedbackActions, DownloadAddressRules) {
    struct Case { std::string url; bool puede; bool opened; };
    const Case cases[] = {
        {R"(,"url":"https://orvane.example/dl/1")", true, true},
        {R"(,"url":"https://ORVANE.example/dl")", true, true},
        {R"(,"url":"HTTPS://orvane.example/dl")", true, false},  // accepted, never opened
        {R"(,"url":"http://orvane.example/dl")", false, false},
        {R"(,"url":"https://other.example/dl")", false, false},
        {R"(,"url":"https://orvane.example.evil.example/dl")", false, false},
        {R"x(,"url":"javascript:alert(1)")x", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        Net f;
        test::LoopbackServer server(200, answer("2.0", c.url));
        f.configure(server.url());
        EXPECT_EQ(parsed(f.check()).at("puedeDescargar").as_bool(), c.puede) << c.url;
        EXPECT_EQ(f.open(), c.opened ? R"({"ok":true})" : R"({"ok":false})") << c.url;
        EXPECT_EQ(f.host->openedURLs.size(), c.opened ? 1u : 0u) << c.url;
    }
}

// An accepted address stays stored through checks that fail or announce nothing newer.
TEST(FeedbackActions, AcceptedAddressSurvivesLaterChecksThatAnnounceNothing) {
    Net f;
    // Before any check there is no address to open.
    EXPECT_EQ(f.open(), R"({"ok":false})");  // none at start
    {
        test::LoopbackServer server(200, answer("2.0", R"(,"url":"https://orvane.example/dl")"));
        f.configure(server.url());
        f.check();
    }
    // A 500 status, an older version and a non-JSON body each leave the stored address untouched.
    for (auto [status, body] : {std::pair{500, std::string("{}")}, {200, answer("0.0.1")}, {200, "nope"}}) {
        test::LoopbackServer server(status, body);
        f.configure(server.url());
        f.check();
    }
    // Even an unreachable server does not clear it.
    f.configure("http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    EXPECT_EQ(f.check(), R"({"hay":false,"ok":false})");
    EXPECT_EQ(f.open(), R"({"ok":true})");
    ASSERT_EQ(f.host->openedURLs.size(), 1u);
    EXPECT_EQ(f.host->openedURLs[0], "https://orvane.example/dl");

    // A newer version without a usable address clears it.
    test::LoopbackServer server(200, answer("3.0"));
    f.configure(server.url());
    f.check();
    EXPECT_EQ(f.open(), R"({"ok":false})");
}

// feedbackTester trims the name and drops the separator when the name is blank. systemDescription
// prefers NAME and VERSION_ID from the os-release text, falls back to "Linux" plus the kernel's
// major.minor ("6.7.4-arch1" gives "Linux 6.7"), and otherwise gives just "Linux". A valid version
// has two to four dot-separated numbers, each at most 9999.
TEST(FeedbackActions, TesterSystemAndVersionRules) {
    EXPECT_EQ(bridge::feedbackTester("  Ana \n", "1234abcd-ffff"), "Ana · 1234abcd");
    EXPECT_EQ(bridge::feedbackTester("", "1234abcd-ffff"), "1234abcd");
    EXPECT_EQ(bridge::systemDescription("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64"),
              "Debian GNU/Linux 12");
    EXPECT_EQ(bridge::systemDescription("NAME=Arch\n", "6.7.4-arch1"), "Linux 6.7");
    EXPECT_EQ(bridge::systemDescription("", "weird"), "Linux");
    for (auto [v, ok] : {std::pair{"1.0", true}, {"1.2.3.4", true}, {"9999.0", true}, {"1", false},
                         {"1.2.3.4.5", false}, {"10000.0", false}, {"1.0-beta", false}, {" 1.0", false}, {"1..0", false}})
        EXPECT_EQ(bridge::versionTextValid(v), ok) << v;
}

// The same actions run through the command-line dispatcher with preferences set directly. Replies
// are keyed by the message ids "1" and "2".
TEST(FeedbackActions, DispatcherToolSendsToTheConfiguredServer) {
    test::TempHome home;
    test::LoopbackServer server(200, answer("2.0", R"(,"url":"https://orvane.example/dl")"));
    auto& p = platform::Prefs::shared();
    p.setString("orv_feedback_url", server.url());
    p.setString("orv_feedback_clave", kClave);
    p.setString("orv_product_site", "https://orvane.example");
    const auto result = test::runDispatch({test::msg("1", "enviarFeedback", {{"mensaje", "desde la línea"}}),
                                           test::msg("2", "comprobarVersion")},
                                          home.dir("work"));
    ASSERT_TRUE(result.replies.count("1")) << result.output;
    EXPECT_EQ(json::write(result.replies.at("1")).value_or(""), R"({"ok":true})");
    ASSERT_TRUE(result.replies.count("2")) << result.output;
    const auto& version = result.replies.at("2").as_object();
    ASSERT_TRUE(version.contains("puedeDescargar")) << json::write(result.replies.at("2")).value_or("") << result.output;
    EXPECT_EQ(version.at("puedeDescargar").as_bool(), true);
    const auto seen = server.seen();
    // One request is expected per action: the POST and the GET to /version.
    ASSERT_EQ(seen.size(), 2u);
    // The two actions run side by side: the feedback post may reach the server second.
    const auto post = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.method == "POST"; });
    ASSERT_NE(post, seen.end());
    EXPECT_EQ(parsed(post->body).at("mensaje").as_string(), "desde la línea");
}

}  // namespace
