/*
 * Tests the sanitize functions table by table: crop and quarter-turn values read from JSON
 * messages, crop and edit values read back from stored text, edit text stripped of the develop
 * view's aids, file names and ids cleaned for disk, folders resolved inside home, and the short
 * hash. Messages are JSON literals turned into objects by obj. Each failing expectation streams
 * its input, so a broken row names itself.
 */
#include "platform/sanitize.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/json.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv::platform;

namespace {
// Dereferences the parse result and takes it as an object without a check, so every literal passed
// here must be a well-formed JSON object.
bj::object obj(const char* text) { return orv::json::parse(text)->as_object(); }
}  // namespace

// The table pins the crop rules: four numbers within 0..1, the first plus third may pass 1 by
// about 0.001 (0.5 + 0.501 is kept, 0.5 + 0.502 is not), a third value of 0.01 is refused, a
// non-number element is dropped, six numbers are refused, and a fifth number is an angle clamped
// to ±45.
TEST(Sanitize, ParseCrop) {
    struct Case { const char* msg; std::optional<Crop> want; };
    const Case cases[] = {
        {R"({"crop":[0.1,0.1,0.8,0.8]})", Crop{0.1, 0.1, 0.8, 0.8}},
        {R"({"crop":[0,0,1,1]})", Crop{0, 0, 1, 1}},
        {R"({"crop":[0.5,0,0.501,1]})", Crop{0.5, 0, 0.501, 1}},
        {R"({"crop":[0.5,0,0.502,1]})", std::nullopt},
        {R"({"crop":[0,0,0.01,1]})", std::nullopt},
        {R"({"crop":["a",0.1,0.1,0.5,0.5]})", Crop{0.1, 0.1, 0.5, 0.5}},
        {R"({"crop":[0.1,0.1,0.5,0.5,1,2]})", std::nullopt},
        {R"({"crop":[0.1,0.1,0.5,0.5,60]})", Crop{0.1, 0.1, 0.5, 0.5, 45}},
        {R"({"crop":[0.1,0.1,0.5,0.5,-90]})", Crop{0.1, 0.1, 0.5, 0.5, -45}},
        {R"({"crop":"[0.1,0.1,0.5,0.5]"})", std::nullopt},
        {R"({"crop":[-0.1,0,0.5,0.5]})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCrop(obj(c.msg)), c.want) << c.msg;
}

// Quarter turns are reduced into 0..3: 5 gives 1, -1 gives 3, -6 gives 2 (-6 + 8); 2.9 is
// truncated to 2, while a string, a missing key or 1e300, beyond any int, give 0.
TEST(Sanitize, ParseRotate90) {
    struct Case { const char* msg; int want; };
    const Case cases[] = {
        {R"({"rotate90":5})", 1}, {R"({"rotate90":-1})", 3}, {R"({"rotate90":2.9})", 2},
        {R"({"rotate90":"1"})", 0}, {R"({})", 0}, {R"({"rotate90":1e300})", 0}, {R"({"rotate90":-6})", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(parseRotate90(obj(c.msg)), c.want) << c.msg;
}

TEST(Sanitize, ParseCropStringAndEdits) {
    // From stored text an all-zero crop is accepted, although parseCrop refuses one only 0.01
    // wide.
    EXPECT_EQ(parseCropString(std::string("[0,0,0,0]")), (Crop{0, 0, 0, 0}));
    EXPECT_EQ(parseCropString(std::string("[0.1,0.1,0.5,0.5,90]")), (Crop{0.1, 0.1, 0.5, 0.5, 45}));
    // Values above 1 come back as stored: parseCrop's range check is not applied to stored text.
    EXPECT_EQ(parseCropString(std::string("[2,2,5,5]")), (Crop{2, 2, 5, 5}));  // stored crops are trusted
    // Empty text, an object, text that is not JSON and a three-number array all give no crop.
    for (const char* none : {"", "{}", "not json", "[1,2,3]"})
        EXPECT_FALSE(parseCropString(std::string(none))) << none;
    EXPECT_FALSE(parseCropString(std::nullopt));

    // Only numeric top-level members are kept, integers as doubles; the string and the array are
    // dropped.
    EXPECT_EQ(parseEditsString(std::string(R"({"exposure":0.5,"mode":"x","list":[1],"k":2})")),
              (NumberMap{{"exposure", 0.5}, {"k", 2.0}}));
    // A JSON array or text cut short gives an empty map rather than an error.
    EXPECT_TRUE(parseEditsString(std::string("[1,2]")).empty());
    EXPECT_TRUE(parseEditsString(std::string("{")).empty());
    // The edits member is read only when it is a string holding JSON text; an object in its place
    // gives an empty map.
    EXPECT_EQ(editsParams(obj(R"({"edits":"{\"exposure\":1,\"t\":0.25}"})")), (NumberMap{{"exposure", 1.0}, {"t", 0.25}}));
    EXPECT_TRUE(editsParams(obj(R"({"edits":{"exposure":1}})")).empty());
}

// The develop view's aids are never read from, nor written into, a photo's edits.
TEST(Sanitize, EditsLeaveTheViewAidsOut) {
    EXPECT_EQ(parseEditsString(std::string(R"({"exposure":0.5,"healVis":0.7,"showClipping":1})")),
              (NumberMap{{"exposure", 0.5}}));
    // heal0x is kept although it shares a prefix with healVis: only the named aid keys go.
    struct Case { std::string in, want; } cases[] = {
        {R"({"exposure":0.5,"healVis":0.7,"showClipping":1,"heal0x":0.2})", R"({"exposure":0.5,"heal0x":0.2})"},
        {R"({"healVis":1})", "{}"},
        {R"({"exposure":0.5})", R"({"exposure":0.5})"},          // no aid: the text as it came
        {R"({"note":"healVis"})", R"({"note":"healVis"})"},      // a word, not a key
        {"not json healVis", "not json healVis"},
    };
    // Both sides are parsed and written again when they are JSON, so member order and spacing do
    // not decide the result; other text is compared as it stands.
    for (const Case& c : cases) {
        const std::string out = editsTextWithoutViewAids(c.in);
        EXPECT_EQ(orv::json::parse(out) ? *orv::json::write(*orv::json::parse(out)) : out,
                  orv::json::parse(c.want) ? *orv::json::write(*orv::json::parse(c.want)) : c.want) << c.in;
    }
}

// Names are cleaned, not refused: slashes, backslashes, colons and control characters (NUL, tab,
// DEL) become '-', outer whitespace and leading dots and spaces go, runs of dots shrink to one,
// and the length is capped at 120 characters; in the accent case the 120th character is e with its
// accent, so only zz is cut.
TEST(Sanitize, NombreSeguro) {
    struct Case { std::string in; std::string want; };
    const Case cases[] = {
        {"a/b:c", "a-b-c"}, {"a\\b", "a-b"}, {"...hidden", "hidden"}, {"  name \n", "name"},
        {"a....b", "a.b"}, {"....", ""}, {" .a", "a"}, {"foto.jpg", "foto.jpg"},
        {std::string(130, 'x'), std::string(120, 'x')},
        {std::string(119, 'x') + "e\xCC\x81" + "zz", std::string(119, 'x') + "e\xCC\x81"},  // a character is not cut
        {std::string("a\0b", 3), "a-b"}, {"a\tb\x7f", "a-b-"},
    };
    for (const auto& c : cases) EXPECT_EQ(nombreSeguro(c.in), c.want) << c.in;
}

// A name is one path component: at most 255 bytes whatever its characters,
// cut between characters (a flag emoji is two code points, a family one
// seven), so 120 emoji make a name the system takes.
TEST(Sanitize, NombreSeguroFitsOneComponentInBytes) {
    auto times = [](const std::string& s, int n) { std::string out; for (int i = 0; i < n; ++i) out += s; return out; };
    const std::string face = "\xF0\x9F\x98\x80";                                      // 4 bytes
    const std::string flag = "\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8";                  // 8 bytes, one character
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
    struct Case { std::string in, want; };
    // 255 single-byte characters are still cut to 120, as the character cap applies too; the byte
    // cap binds for multi-byte characters, e.g. 14 families make 252 bytes where a 15th would make
    // 270.
    const Case cases[] = {
        {times(face, 120), times(face, 63)},             // 252 bytes; a 64th would make 256
        {times(flag, 120), times(flag, 31)},             // 248
        {times(family, 120), times(family, 14)},         // 252
        {"a" + times(face, 120), "a" + times(face, 63)},  // 253
        {std::string(255, 'x'), std::string(120, 'x')},
    };
    for (const auto& c : cases) {
        const std::string out = nombreSeguro(c.in);
        EXPECT_EQ(out, c.want);
        EXPECT_LE(out.size(), 255u);
        // The name is one the file system takes.
        orv::test::TempHome home;
        // Each name is created as a directory under a fresh TempHome; the size streamed on failure
        // shows how long a refused name was.
        EXPECT_TRUE(std::filesystem::create_directory(home.dir("n") / out)) << out.size();
    }
}

// Letters and digits of any script, '-' and '_' are kept and all else dropped, so ../../etc leaves
// etc; 90 characters are cut to 80.
TEST(Sanitize, IdSeguro) {
    struct Case { std::string in; std::string want; };
    const Case cases[] = {
        {"abc-DEF_123", "abc-DEF_123"}, {"a b/c.d!", "abcd"}, {"ñandú", "ñandú"},
        {"写真٣", "写真٣"}, {"../../etc", "etc"}, {std::string(90, 'a'), std::string(80, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(idSeguro(c.in), c.want) << c.in;
    // When nothing is left, a fresh 36-character id of upper-case hex and dashes is returned
    // instead of an empty string.
    for (const char* empty : {"", "./:!?"}) {
        std::string id = idSeguro(empty);
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << id;
    }
}

// Builds a home with a subfolder, a file, a link pointing out, a sibling homeother and an outside
// folder holding a link back in; only existing directories whose resolved path lies inside home
// come back, as canonical paths.
TEST(Sanitize, CarpetaSegura) {
    orv::test::TempHome home;
    fs::path h = home.root() / "home";
    fs::create_directories(h / "fotos" / "sub");
    fs::create_directories(home.root() / "homeother");
    fs::create_directories(home.root() / "outside");
    std::ofstream(h / "file.txt") << "x";
    fs::create_directory_symlink(home.root() / "outside", h / "link-out");
    fs::create_directory_symlink(h / "fotos", home.root() / "outside" / "link-in");
    // Expected results are canonical, so the home path is resolved the same way before the cases
    // are built.
    std::string realHome = fs::canonical(h).string();

    struct Case { std::string in; std::string want; };
    // homeother starts with the home path as a string yet is refused, so containment is not a
    // plain prefix test; '~' is expanded, '..' and a trailing slash vanish, and relative or empty
    // input gives an empty string.
    const Case cases[] = {
        {"~/fotos", realHome + "/fotos"},
        {"~", realHome},
        {h.string(), realHome},
        {h.string() + "/fotos/sub/../", realHome + "/fotos"},
        {(home.root() / "outside" / "link-in").string(), realHome + "/fotos"},  // resolved into home
        {(h / "link-out").string(), ""},          // a link inside home pointing out is refused
        {(home.root() / "homeother").string(), ""},
        {(h / "file.txt").string(), ""},
        {(h / "missing").string(), ""},
        {"/etc", ""}, {"/media", ""}, {"fotos", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(carpetaSegura(c.in), c.want) << c.in;
    // Removable volumes: only folders below the mount roots.
    for (const char* vol : {"/mnt", "/media"}) {
        std::error_code ec;
        if (fs::is_directory(vol, ec)) { EXPECT_EQ(carpetaSegura(vol), ""); }
    }
}

TEST(Sanitize, HashCorto) {
    EXPECT_EQ(hashCorto(""), "CBF29CE484222325");
    EXPECT_EQ(hashCorto("a"), "AF63DC4C8601EC8C");
    // Leading zeros are not written: find an input whose hash starts with 0.
    for (int i = 0; i < 100000; ++i) {
        std::string s = std::to_string(i);
        if ((fnv1a64(s) >> 60) == 0) {
            EXPECT_LT(hashCorto(s).size(), 16u);
            EXPECT_NE(hashCorto(s)[0], '0');
            return;
        }
    }
    FAIL() << "no short hash found";
}
