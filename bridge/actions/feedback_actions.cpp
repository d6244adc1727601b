// Feedback and version check: the page may not reach the network, so the two
// requests are made here, on a worker, and answered on the main thread.
#include "bridge/actions/feedback_actions.h"

#include <glib.h>
#include <sys/utsname.h>

#include <cctype>
#include <regex>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "platform/unicode.h"
#include "platform/version.h"

#ifndef ORV_FEEDBACK_URL
// When the build defines no value, an empty one is used here; setting() still lets a stored
// preference of the same role take its place.
#define ORV_FEEDBACK_URL ""
#endif
#ifndef ORV_FEEDBACK_CLAVE
#define ORV_FEEDBACK_CLAVE ""
#endif
#ifndef ORV_PRODUCT_SITE
#define ORV_PRODUCT_SITE ""
#endif

namespace bj = boost::json;

namespace orv::bridge {

namespace http = platform::http;

namespace {

// Any stored preference wins over the built-in value, even a stored empty string, since only its
// absence falls through to `built`.
std::string setting(const char* pref, const char* built) {
    if (auto v = platform::Prefs::shared().getString(pref)) return *v;
    return built;
}

// The token goes into a header: only the URL-safe Base64 alphabet, so it
// can never add a header line of its own.
bool tokenSafe(std::string_view t) {
    // From 1 to 128 characters: an empty or overlong token fails here, so usable() is false and
    // neither request is sent.
    if (t.empty() || t.size() > 128) return false;
    for (unsigned char c : t)
        if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
    return true;
}

// Refuses every control byte, CR and LF included, and DEL, so the product site cannot split the
// User-Agent header; bytes from 0x80 up pass.
bool headerSafe(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::vector<std::pair<std::string, std::string>> headersFor(const FeedbackSettings& s) {
    // Every request carries the token and the user agent; Accept-Language is fixed to English.
    return {{"x-orv-clave", s.clave}, {"User-Agent", s.userAgent()}, {"Accept-Language", "en"}};
}

std::string osReleaseText() {
    // The first readable file wins; with neither, the empty text sends systemDescription to the
    // kernel release instead.
    for (const char* p : {"/etc/os-release", "/usr/lib/os-release"})
        if (auto t = platform::readFile(p)) return *t;
    return {};
}

std::string kernelRelease() {
    utsname u{};
    // A failed uname gives an empty release, which systemDescription answers as plain "Linux".
    return uname(&u) == 0 ? std::string(u.release) : std::string();
}

// These three helpers answer null, empty or false when the key is missing or holds another type,
// so a malformed answer is judged as "nothing there" rather than throwing.
const bj::object* objectMember(const bj::object& o, std::string_view key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_object() ? &it->value().as_object() : nullptr;
}
std::string textMember(const bj::object& o, std::string_view key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_string() ? std::string(it->value().as_string()) : std::string();
}
bool boolMember(const bj::object& o, std::string_view key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_bool() && it->value().as_bool();
}

void logLine(const std::weak_ptr<AppBridge>& weak, const std::string& line) {
    // Logs only while the bridge still lives and its diagnostic log is active.
    if (auto b = weak.lock())
        if (b->diag().activo()) b->diag().log(line);
}

// The outcome of a version answer: the reply text, and what becomes of the
// download address (unchanged when `touchesDescarga` is false).
struct VersionOutcome {
    // Until proved otherwise, the answer is unusable (ok false) and no newer build is offered.
    std::string reply = R"({"hay":false,"ok":false})";
    bool touchesDescarga = false;
    std::optional<std::string> urlDescarga;
};

VersionOutcome judgeVersionAnswer(const http::Response& res, const std::string& downloadHost) {
    VersionOutcome out;
    // A non-2xx status, a cut-off body or an empty one all leave the default reply.
    if (res.status < 200 || res.status > 299 || res.truncated || res.body.empty()) return out;
    auto parsed = json::parse(res.body);
    if (!parsed || !parsed->is_object()) return out;
    // From here on the server did answer with a JSON object, so ok is true even where no update
    // follows.
    out.reply = R"({"hay":false,"ok":true})";
    // "mac" names the other platform's build; this one reads "linux".
    const bj::object* build = objectMember(parsed->as_object(), "linux");
    if (!build) return out;
    const std::string v = textMember(*build, "v");
    // A malformed or not-newer version returns with touchesDescarga still false, so any download
    // address from an earlier check is kept.
    if (!versionTextValid(v) || !platform::versionEsMayor(v, platform::appVersion())) return out;

    out.touchesDescarga = true;
    const std::string url = textMember(*build, "url");
    // The address is kept only for an https URL (any case) whose lower-cased host equals the
    // product site's host; otherwise urlDescarga stays empty and, touchesDescarga being true, the
    // stored address is cleared and puedeDescargar is false.
    if (auto p = http::parseUrl(url); p && http::lower(p->scheme) == "https" && !downloadHost.empty() &&
                                      http::lower(p->host) == downloadHost)
        out.urlDescarga = url;
    bj::object full{{"hay", true},
                    {"ok", true},
                    {"version", v},
                    {"actual", platform::appVersion()},
                    {"notas", textMember(*build, "notas")},
                    {"notasEn", textMember(*build, "notas_en")},
                    {"puedeDescargar", out.urlDescarga.has_value()},
                    {"importante", boolMember(*build, "importante")},
                    {"pago", boolMember(*build, "pago")}};
    if (auto text = json::write(full)) out.reply = *text;
    else out.touchesDescarga = false;  // the page never hears of it: keep the old address
    return out;
}

void enviarFeedback(Request& r) {
    const std::string mensaje = r.str("mensaje");
    // A message of only whitespace is refused before any settings are read; the message itself is
    // sent untrimmed.
    if (platform::trimWhitespace(mensaje).empty()) return r.reply({{"error", "vacio"}});
    const FeedbackSettings s = FeedbackSettings::current();
    // codigo 0 means no HTTP status was had.
    if (!s.usable()) return r.reply({{"error", "envio"}, {"codigo", 0}});

    // The tester is the trimmed name plus the first 8 characters of the installation id (see
    // feedbackTester).
    bj::object body{{"tester", feedbackTester(r.str("nombre"), installationId())},
                    {"tipo", r.str("tipo", "otro")},
                    {"version", platform::appVersion()},
                    {"sistema", systemDescription(osReleaseText(), kernelRelease())},
                    {"mensaje", mensaje}};
    http::Request req;
    req.method = "POST";
    req.url = s.feedbackURL;
    req.headers = headersFor(s);
    // Content-Type goes first, ahead of the shared headers.
    req.headers.insert(req.headers.begin(), {"Content-Type", "application/json"});
    // A body that cannot be written goes out empty.
    req.body = json::write(body).value_or("");
    req.timeout = feedbackState(r.bridge()).feedbackTimeout;

    const Responder answer = r.responder();
    runJob(answer, {.name = "enviarFeedback", .errorReply = {{"error", "envio"}, {"codigo", 0}}},
           [answer, req = std::move(req)] {
               const http::Response res = http::perform(req);
               logLine(answer.bridge(), "feedback: POST " + req.url + " (x-orv-clave: ***) -> " +
                                            std::to_string(res.status) + (res.error.empty() ? "" : " " + res.error));
               // A truncated answer still carries its status, so it counts as heard: a 503 replies
               // codigo 503, while a transport error such as a timeout replies codigo 0.
               const bool ok = res.error.empty() || res.truncated;
               if (ok && res.status >= 200 && res.status <= 299) answer.reply({{"ok", true}});
               else answer.reply({{"error", "envio"}, {"codigo", ok ? res.status : 0}});
           });
}

void comprobarVersion(Request& r) {
    const FeedbackSettings s = FeedbackSettings::current();
    // This early reply carries no "ok" member, unlike the job's replies.
    if (!s.usable() || !http::urlAllowed(s.versionURL())) return r.reply({{"hay", false}});
    http::Request req;
    req.url = s.versionURL();
    req.headers = headersFor(s);
    // Asks caches along the way not to answer with a stale version document.
    req.headers.emplace_back("Cache-Control", "no-cache");
    req.timeout = feedbackState(r.bridge()).versionTimeout;

    const Responder answer = r.responder();
    runJob(answer, {.name = "comprobarVersion", .errorReply = {{"hay", false}, {"ok", false}}},
           [answer, req = std::move(req), host = s.downloadHost()] {
               const http::Response res = http::perform(req);
               logLine(answer.bridge(), "version: GET " + req.url + " (x-orv-clave: ***) -> " +
                                            std::to_string(res.status) + (res.error.empty() ? "" : " " + res.error));
               VersionOutcome out = judgeVersionAnswer(res, host);
               // The address changes on the main thread together with the
               // reply, so abrirDescarga never sees one without the other.
               platform::mainqueue::post([answer, out = std::move(out)] {
                   auto bridge = answer.bridge().lock();
                   if (!bridge) return;
                   // Only a newer version changes the address, to the vetted URL or to none.
                   if (out.touchesDescarga) feedbackState(*bridge).urlDescarga = out.urlDescarga;
                   answer.replyText(out.reply);
               });
           });
}

void abrirDescarga(Request& r) {
    const auto& url = feedbackState(r.bridge()).urlDescarga;
    const auto p = url ? http::parseUrl(*url) : std::nullopt;
    // Exactly "https": an upper-case scheme passed the check but is not opened.
    if (!p || p->scheme != "https") return r.reply({{"ok", false}});
    // Opens the stored text exactly as judged by judgeVersionAnswer.
    r.bridge().host().openURL(*url);
    r.reply({{"ok", true}});
}

}  // namespace

// Each of the three settings comes from its preference when stored, else from the build.
FeedbackSettings FeedbackSettings::current() {
    return {setting("orv_feedback_url", ORV_FEEDBACK_URL), setting("orv_feedback_clave", ORV_FEEDBACK_CLAVE),
            setting("orv_product_site", ORV_PRODUCT_SITE)};
}

// Lower-cased to match judgeVersionAnswer's comparison; an unparsable site gives an empty host,
// and then no download URL is ever accepted.
std::string FeedbackSettings::downloadHost() const {
    auto p = http::parseUrl(productSite);
    return p ? http::lower(p->host) : std::string();
}

bool FeedbackSettings::usable() const { return http::urlAllowed(feedbackURL) && tokenSafe(clave); }

std::string FeedbackSettings::userAgent() const {
    // Falls back to the bare agent when the site is empty, holds a control byte or does not parse
    // as a URL.
    if (productSite.empty() || !headerSafe(productSite) || !http::parseUrl(productSite)) return "Orvane/1";
    return "Orvane/1 (+" + productSite + ")";
}

// Created on first use and registered as a bridge service, so every later call shares the same
// timeouts and download address.
FeedbackState& feedbackState(AppBridge& bridge) {
    auto s = bridge.service<FeedbackState>();
    if (!s) {
        s = std::make_shared<FeedbackState>();
        bridge.setService(s);
    }
    return *s;
}

// For example, nombre "  Tester " and id "1a2b3c4d-…" give "Tester · 1a2b3c4d"; an empty or blank
// name gives just "1a2b3c4d".
std::string feedbackTester(std::string_view nombre, std::string_view instalacion) {
    const std::string id(instalacion.substr(0, 8));
    const std::string name = platform::trimWhitespace(nombre);
    return name.empty() ? id : name + " · " + id;
}

std::string installationId() {
    auto& prefs = platform::Prefs::shared();
    // A stored id shorter than 8 characters is replaced by a fresh random UUID, which is stored
    // for later runs.
    if (auto id = prefs.getString("orv_instalacion"); id && id->size() >= 8) return *id;
    gchar* made = g_uuid_string_random();
    std::string id(made);
    g_free(made);
    prefs.setString("orv_instalacion", id);
    return id;
}

std::string systemDescription(std::string_view osRelease, std::string_view kernelRelease) {
    auto field = [&](std::string_view key) -> std::string {
        std::size_t pos = 0;
        while (pos < osRelease.size()) {
            std::size_t end = osRelease.find('\n', pos);
            if (end == std::string_view::npos) end = osRelease.size();
            std::string_view line = osRelease.substr(pos, end - pos);
            pos = end + 1;
            // The key must be followed directly by '='; the first matching line wins, and
            // surrounding quotes are removed only when both ends hold the same quote, so
            // NAME="Example OS" with VERSION_ID=40 gives "Example OS 40".
            if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
                std::string_view v = line.substr(key.size() + 1);
                if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                    v = v.substr(1, v.size() - 2);
                return std::string(v);
            }
        }
        return {};
    };
    const std::string name = field("NAME"), version = field("VERSION_ID");
    if (!name.empty() && !version.empty()) return name + " " + version;
    // Without both fields, the kernel's leading major.minor is used: "6.8.0-31-generic" gives
    // "Linux 6.8".
    static const std::regex majorMinor(R"(^([0-9]+)\.([0-9]+))");
    std::cmatch m;
    const std::string k(kernelRelease);
    if (std::regex_search(k.c_str(), m, majorMinor)) return "Linux " + m[1].str() + "." + m[2].str();
    return "Linux";
}

bool versionTextValid(std::string_view v) {
    // Two to four dot-separated parts of 1 to 4 digits each: "1.2" and "10.0.3" pass, "1",
    // "1.2.3.4.5" and "1.2-beta" do not.
    static const std::regex pattern(R"(^[0-9]{1,4}(\.[0-9]{1,4}){1,3}$)");
    return std::regex_match(v.begin(), v.end(), pattern);
}

void installFeedbackActions(AppBridge& bridge) {
    // Creates the shared state now, before any handler can run.
    feedbackState(bridge);
    bridge.handle("enviarFeedback", enviarFeedback);
    bridge.handle("comprobarVersion", comprobarVersion);
    bridge.handle("abrirDescarga", abrirDescarga);
}

}  // namespace orv::bridge
