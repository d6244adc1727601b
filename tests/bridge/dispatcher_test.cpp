/*
 * Drives the bridge's dispatcher through `BridgeFixture`: text goes in through `send` (or
 * `receive` / `receiveText` plus `runPending`), and each reply is read back from the recording
 * sink by its callbackId, with log text read through `f.log()`. The tests pin down what every
 * message gets: exactly one reply from the action's own handler, none for `quitApp`, an "Unknown
 * action" reply for names that differ in any character, and silence for messages without a usable
 * id or action. Unreadable or too-deep JSON is logged and answered only when its id can be read.
 * Parameter readers fall back to their defaults on wrong types, fractions, null and non-finite
 * numbers. Handler failures, a bridge without its groups, the export-folder preference and viewer
 * picture names are checked as well.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

#include "bridge/AppBridge.h"
#include "platform/diag.h"
#include "platform/json.h"
#include "platform/prefs.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using orv::platform::mainqueue::runPending;

namespace {

using Fixture = test::BridgeFixture;

// Only callbackId and action are set, so the handler sees every other parameter as missing and has
// to answer from its defaults.
std::string message(const std::string& action, const std::string& id) {
    return *json::write(bj::object{{"callbackId", id}, {"action", action}});
}

}  // namespace

// The count of 94 pins the action table, so adding or removing an action means changing it here.
// Every reply must arrive on main and parse as a JSON object, and `pendingAnswers` of zero at the
// end shows that no request was left open.
TEST(Dispatcher, EveryListedActionAnswersExactlyOnce) {
    Fixture f;
    const auto& names = bridge::actionNames();
    ASSERT_EQ(names.size(), 94u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each answer comes from the action's own handler, never a stand-in.
        EXPECT_TRUE(f.bridge->hasHandler(names[i])) << names[i] << " has no handler";
        std::string id = "orv_" + std::to_string(i);
        f.send(message(std::string(names[i]), id));
        auto got = f.sink->repliesFor(id);
        // `quitApp` is the one listed action expected to send no reply at all.
        if (names[i] == "quitApp") {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << names[i];
        EXPECT_TRUE(got[0].onMain);
        auto v = json::parse(got[0].json);
        ASSERT_TRUE(v && v->is_object()) << names[i] << ": " << got[0].json;
        EXPECT_FALSE(got[0].json == R"({"error":"Unknown action"})") << names[i];
    }
    EXPECT_EQ(f.bridge->pendingAnswers(), 0u);
}

TEST(Dispatcher, NamesAreExactAndCaseSensitive) {
    Fixture f;
    // Case changes, a leading or trailing space, an accented letter, the empty string and a
    // lower-cased `quitApp` each get exactly one "Unknown action" reply.
    const char* unknown[] = {"Diag", "DIAG", " diag", "diag ", "getcatalog", "díag", "", "quitapp"};
    int n = 0;
    for (const char* a : unknown) {
        std::string id = "u" + std::to_string(n++);
        f.send(message(a, id));
        auto got = f.sink->repliesFor(id);
        ASSERT_EQ(got.size(), 1u) << a;
        EXPECT_EQ(got[0].json, R"({"error":"Unknown action"})") << a;
    }
}

TEST(Dispatcher, MalformedMessagesAreIgnoredSilently) {
    Fixture f;
    // Each message lacks a string callbackId, lacks a string action, or is not an object at all;
    // none of them may reply, log anything or leave an answer pending.
    const char* ignored[] = {
        R"({"action":"getCatalog"})", R"({"callbackId":"c","action":7})", R"({"callbackId":7,"action":"diag"})",
        R"({"callbackId":null,"action":"diag"})", R"(["diag","c"])", R"("diag")",
        R"({"callbackId":"c"})",
    };
    for (const char* m : ignored) f.send(m);
    EXPECT_TRUE(f.sink->replies.empty());
    EXPECT_EQ(f.log(), "");
    EXPECT_EQ(f.bridge->pendingAnswers(), 0u);
}

// Text that cannot be read is never dispatched, but it goes to the log, and
// when its callbackId can still be read the page's promise is settled.
TEST(Dispatcher, UnreadableMessagesAreLoggedAndAnsweredWhenTheIdReads) {
    Fixture f;
    // One level of brackets past `json::kMaxDepth`, so the reader rejects the whole text.
    const std::string deep = std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
    struct Case { std::string text; const char* id; };
    // m1 has its id before the too-deep value and m2 after it, m3 is cut off mid-array, and the
    // last two cases carry no readable id.
    const Case cases[] = {
        {R"({"callbackId":"m1","action":"getCatalog","x":)" + deep + "}", "m1"},
        {R"({"action":"getCatalog","x":)" + deep + R"(,"callbackId":"m2"})", "m2"},
        {R"({"callbackId":"m3","action":"diag","msg":[1,)", "m3"},
        {"not json", nullptr},
        {R"({"action":"diag","msg":[1,)", nullptr},
    };
    for (const auto& c : cases) {
        f.send(c.text);
        if (c.id) {
            auto got = f.sink->repliesFor(c.id);
            ASSERT_EQ(got.size(), 1u) << c.id;
            EXPECT_EQ(got[0].json, R"({"error":"mensaje"})");
        }
    }
    // Three replies in all, for m1 to m3, shows that the two cases without an id were answered by
    // nobody.
    EXPECT_EQ(f.sink->replies.size(), 3u);
    EXPECT_EQ(f.bridge->pendingAnswers(), 0u);
    const std::string log = f.log();
    std::size_t lines = 0;
    // Moving `at` past each match lets the search go on and count every occurrence; each of the
    // five cases must log one such line.
    for (std::size_t at = 0; (at = log.find("✗ mensaje ilegible", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, std::size(cases));
    // The id of m2 still reads although it comes after the value that broke parsing, and it is
    // logged in brackets.
    EXPECT_NE(log.find("[m2]"), std::string::npos);

    // Nested as deep as the limit, a message is dispatched as usual; a lone
    // surrogate in its text reads as U+FFFD.
    const std::string atLimit = std::string(json::kMaxDepth - 1, '[') + std::string(json::kMaxDepth - 1, ']');
    f.send(R"({"callbackId":"m4","action":"diag","msg":"a\ud800","x":)" + atLimit + "}");
    auto got = f.sink->repliesFor("m4");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].json, R"({"ok":true})");
    EXPECT_NE(f.log().find("JS: a\xEF\xBF\xBD\n"), std::string::npos);
}

TEST(Dispatcher, DiagActionLogsAndAnswers) {
    Fixture f;
    struct Case { std::string msgJson; std::string logged; };
    // A string is logged as written, a 1000-character string is logged as its first 600
    // characters, and a number or null logs nothing after "JS: ".
    const Case cases[] = {
        {R"("hola")", "JS: hola"},
        {"\"" + std::string(1000, 'x') + "\"", "JS: " + std::string(600, 'x')},
        {"42", "JS: "},
        {"null", "JS: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "d" + std::to_string(n++);
        f.send(R"({"callbackId":")" + id + R"(","action":"diag","msg":)" + c.msgJson + "}");
        auto got = f.sink->repliesFor(id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].json, R"({"ok":true})");
        std::string log = f.log();
        // Each diag request logs an arrow line with the action and its id in brackets, then the
        // message indented by two spaces.
        EXPECT_NE(log.find("  → diag [" + id + "]\n"), std::string::npos);
        EXPECT_NE(log.find("  " + c.logged + "\n"), std::string::npos) << c.logged.substr(0, 20);
    }
}

TEST(Dispatcher, DiagCutsAt600Characters) {
    Fixture f;
    f.send(R"({"callbackId":"c","action":"diag","msg":")" + std::string(1000, 'x') + "\"}");
    std::string log = f.log();
    EXPECT_NE(log.find("JS: " + std::string(600, 'x') + "\n"), std::string::npos);
    // No run of 601 x's may appear anywhere in the log, so the cut is exact and the full text is
    // never logged elsewhere.
    EXPECT_EQ(log.find(std::string(601, 'x')), std::string::npos);
}

TEST(Dispatcher, ParametersFollowTheReadingConventions) {
    Fixture f;
    // A probe handler in place of a listed action echoes what it read.
    f.bridge->handle("logPrevia", [](bridge::Request& r) {
        r.reply({{"n", r.integer("n", -1)}, {"t", r.truncated("n", -1)}, {"x", r.num("x", -1.5)},
                 {"s", r.str("s", "def")}, {"b", r.boolean("b", false)},
                 {"list", bj::value_from(r.strings("list"))}, {"rot", r.rotate90()}});
    });
    struct Case { const char* params; const char* reply; };
    // From the expected replies: `integer` accepts 2.0 but not 2.5, while `truncated` cuts 2.5 to
    // 2. Numeric strings are not numbers, `num` accepts the integer 5 as 5.0, and `str` and
    // `boolean` accept only their own JSON type. A list holding any non-string reads as empty,
    // null takes the default, and a `rotate90` of -1 comes back as 3.
    const Case cases[] = {
        {R"("n":2.5)", R"({"n":-1,"t":2,"x":-1.5,"s":"def","b":false,"list":[],"rot":0})"},
        {R"("n":2.0)", R"({"n":2,"t":2,"x":-1.5,"s":"def","b":false,"list":[],"rot":0})"},
        {R"("n":"2","x":"5")", R"({"n":-1,"t":-1,"x":-1.5,"s":"def","b":false,"list":[],"rot":0})"},
        {R"("x":5,"s":7,"b":1)", R"({"n":-1,"t":-1,"x":5.0,"s":"def","b":false,"list":[],"rot":0})"},
        {R"("s":"a\"b","b":true,"list":["a","b"],"rotate90":-1)", R"({"n":-1,"t":-1,"x":-1.5,"s":"a\"b","b":true,"list":["a","b"],"rot":3})"},
        {R"("list":["a",3],"n":null,"x":null)", R"({"n":-1,"t":-1,"x":-1.5,"s":"def","b":false,"list":[],"rot":0})"},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string id = "p" + std::to_string(i++);
        f.send(R"({"callbackId":")" + id + R"(","action":"logPrevia",)" + c.params + "}");
        auto got = f.sink->repliesFor(id);
        ASSERT_EQ(got.size(), 1u) << c.params;
        EXPECT_EQ(got[0].json, c.reply) << c.params;
    }
}

TEST(Dispatcher, NonFiniteParametersTakeTheDefault) {
    Fixture f;
    f.bridge->handle("logPrevia", [](bridge::Request& r) {
        r.reply({{"n", r.integer("n", -1)}, {"t", r.truncated("t", -1)}, {"x", r.num("x", -1.5)}, {"rot", r.rotate90()}});
    });
    // An object is passed straight to `receive` because NaN and infinities cannot be written in
    // JSON text; `runPending` then drains the main queue so the reply is delivered.
    f.bridge->receive(bj::object{{"callbackId", "nf"}, {"action", "logPrevia"}, {"n", NAN}, {"t", -INFINITY},
                                 {"x", INFINITY}, {"rotate90", NAN}});
    runPending();
    ASSERT_EQ(f.sink->repliesFor("nf").size(), 1u);
    EXPECT_EQ(f.sink->repliesFor("nf")[0].json, R"({"n":-1,"t":-1,"x":-1.5,"rot":0})");
}

TEST(Dispatcher, ActionsWithNothingToWorkOnAnswerTheirOwnFailure) {
    Fixture f;
    struct Case { const char* action; const char* reply; };
    // With no camera and nothing to preview, each action answers in its own reply shape rather
    // than with a generic error.
    const Case cases[] = {
        {"tetherSonyProps", R"({"error":"sin cámara"})"},
        {"tetherSonySet", R"({"ok":false,"rc":-1})"},
        {"tetherPreviewLarge", R"({"url":""})"},
    };
    for (const auto& c : cases) {
        f.send(message(c.action, c.action));
        auto got = f.sink->repliesFor(c.action);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].json, c.reply);
    }
}

// A bridge built without its groups (as some tests make) still settles a
// listed action's promise, and says why in the log.
TEST(Dispatcher, BareTableAnswersAnInternalError) {
    Fixture f;
    // The bare bridge shares the fixture's sink, host and diag, so its replies and log lines land
    // where `f` reads them.
    auto bare = bridge::AppBridge::create(f.sink, {.host = f.host, .diag = &f.diag, .installGroups = false});
    for (const char* action : {"getCatalog", "guardarMapa", "quitApp"}) {
        // `runPending` after each message delivers that message's reply before the next one is
        // sent.
        bare->receiveText(message(action, std::string("bare-") + action));
        runPending();
    }
    EXPECT_EQ(f.sink->repliesFor("bare-getCatalog").at(0).json, R"({"error":"interno"})");
    EXPECT_EQ(f.sink->repliesFor("bare-guardarMapa").size(), 1u);
    EXPECT_TRUE(f.sink->repliesFor("bare-quitApp").empty());
    EXPECT_EQ(bare->pendingAnswers(), 0u);
    EXPECT_NE(f.log().find("getCatalog [bare-getCatalog]: sin manejador"), std::string::npos);
}

TEST(Dispatcher, HandlerThatThrowsStillAnswers) {
    Fixture f;
    // The exception must not escape; the dispatcher turns it into `{"error":"interno"}`.
    f.bridge->handle("saveCatalog", [](bridge::Request&) -> void { throw std::runtime_error("boom"); });
    f.send(message("saveCatalog", "t1"));
    auto got = f.sink->repliesFor("t1");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].json, R"({"error":"interno"})");
}

TEST(Dispatcher, LastExportFolder) {
    Fixture f;
    // Quotes and a backslash in the folder name check that the path survives JSON escaping in the
    // reply.
    fs::path odd = f.home.dir("ex \"port\" \\ dir");
    struct Case { std::optional<std::string> pref; std::string path; };
    // Unset, an existing folder, a folder that no longer exists, and the empty string; only the
    // existing folder comes back as itself.
    const Case cases[] = {
        {std::nullopt, ""},
        {odd.string(), odd.string()},
        {(odd / "gone").string(), ""},
        {"", ""},
    };
    { std::ofstream(odd / "file") << "x"; }
    int i = 0;
    for (const auto& c : cases) {
        // The nullopt case leaves the preference as it stands, so it has to come first, before any
        // value is set.
        if (c.pref) platform::Prefs::shared().setString("orv_export_dir", *c.pref);
        std::string id = "e" + std::to_string(i++);
        f.send(message("lastExportFolder", id));
        auto got = f.sink->repliesFor(id);
        ASSERT_EQ(got.size(), 1u);
        auto v = json::parse(got[0].json);
        ASSERT_TRUE(v) << got[0].json;
        EXPECT_EQ(v->at("path").as_string(), c.path);
    }
    // A remembered path that names a regular file rather than a folder answers an empty path.
    platform::Prefs::shared().setString("orv_export_dir", (odd / "file").string());
    f.send(message("lastExportFolder", "file"));
    EXPECT_EQ(f.sink->repliesFor("file").at(0).json, R"({"path":""})");
}

// A large viewer picture asked for without a usable id is filed under a new
// upper-case UUID, a different one for each request.
TEST(Dispatcher, ViewerPictureWithoutAnIdGetsANewUpperCaseUuid) {
    Fixture f;
    const fs::path photo = f.home.dir("fotos") / "p.png";
    test::writePng(photo, test::solidImage(48, 32, 0.3f, 0.5f, 0.7f));
    // Captures an upper-case version-4 UUID (the variant digit is 8 to B) in front of a dash, a
    // hex suffix and ".png", under a "visor" folder.
    const std::regex named(R"(.*/visor/([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})-[0-9A-F]+\.png)");
    std::set<std::string> ids;
    // No id, an empty id, "!!" and a number are all unusable; a set as large as the case list
    // proves each request got a different UUID.
    const bj::object cases[] = {{}, {{"id", ""}}, {{"id", "!!"}}, {{"id", 7}}};
    int n = 0;
    for (bj::object m : cases) {
        const std::string cb = "v" + std::to_string(n++);
        m["callbackId"] = cb;
        m["action"] = "tetherPreviewLarge";
        m["path"] = photo.string();
        f.send(*json::write(m));
        auto got = f.sink->repliesFor(cb);
        ASSERT_EQ(got.size(), 1u);
        const std::string url(json::parse(got[0].json)->at("url").as_string());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(url, match, named)) << url;
        ids.insert(match[1]);
    }
    EXPECT_EQ(ids.size(), std::size(cases));
}
