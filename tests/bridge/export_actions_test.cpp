// exportPhoto, chooseExportFolder and checkExportConflicts through the bridge,
// with a negative and catalog made by the test.
#include "RecordingSink.h"
#include "StampedLimitCases.h"

#include "imaging/codec/Decode.h"
#include "imaging/color/Icc.h"
#include "library/Catalog.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/support/FullVolume.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <chrono>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include "platform/json.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

struct ExportFixture : orv::test::BridgeFixture {
    fs::path photos = home.root() / "home" / "photos";
    fs::path out = home.root() / "home" / "exports";
    fs::path negative = photos / "neg.tiff";
    int nextId = 0;

    ExportFixture() {
        fs::create_directories(out);
        fs::create_directories(photos);
        orv::test::TiffFixture tf;
        tf.bits = 16;
        orv::test::writeTiff(negative, orv::test::syntheticNegative(600, 400), tf);
        bridge->runStartup();
    }

    // Sends a message and runs the main context until its one reply comes.
    bj::object call(bj::object msg) {
        const std::string id = "c" + std::to_string(++nextId);
        msg["callbackId"] = id;
        send(bj::serialize(msg));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        orv::platform::mainqueue::runUntil([&] {
            return !sink->repliesFor(id).empty() || std::chrono::steady_clock::now() > deadline;
        });
        auto replies = sink->repliesFor(id);
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? bj::object{} : bj::parse(replies.front().json).as_object();
    }

    bj::object exportMsg(bj::object extra) {
        bj::object m{{"action", "exportPhoto"}, {"path", negative.string()}, {"filmStock", "generic"},
                     {"isNegative", true}, {"targetDir", out.string()}};
        for (auto& kv : extra) m[kv.key()] = kv.value();
        return m;
    }

    void addPhoto(const std::string& id, const fs::path& path) {
        bridge->service<orv::library::Catalog>()->store().append(
            bj::object{{"id", id}, {"path", path.string()}, {"filename", path.filename().string()}});
    }
};

std::string tag(const fs::path& p, const std::string& key) {
    auto img = Exiv2::ImageFactory::open(p.string());
    img->readMetadata();
    if (key.rfind("Iptc.", 0) == 0) {
        auto it = img->iptcData().findKey(Exiv2::IptcKey(key));
        return it == img->iptcData().end() ? "" : it->toString();
    }
    auto it = img->exifData().findKey(Exiv2::ExifKey(key));
    return it == img->exifData().end() ? "" : it->toString();
}

}  // namespace

TEST(ExportPhoto, RoundTripTable) {
    ExportFixture f;
    struct Case {
        bj::object extra;
        const char* file;
        int width, height, bits;
        orv::imaging::ColorSpace space;
    };
    const std::string copyright = "\xC2\xA9 Prueba";
    const Case cases[] = {
        {{{"format", "jpeg"}, {"colorSpace", "srgb"}, {"resizeMode", "longedge"}, {"longEdge", 300}, {"copyright", copyright}},
         "neg.jpg", 300, 200, 8, orv::imaging::ColorSpace::SRGB},
        {{{"format", "jpeg"}, {"colorSpace", "srgb"}, {"resizeMode", "longedge"}, {"longEdge", 300}, {"quality", 0}},
         "neg_1.jpg", 300, 200, 8, orv::imaging::ColorSpace::SRGB},
        {{{"format", "tiff"}, {"colorSpace", "p3"}}, "neg.tiff", 600, 400, 16, orv::imaging::ColorSpace::DisplayP3},
        {{{"format", "png"}, {"colorSpace", "adobergb"}}, "neg.png", 600, 400, 16, orv::imaging::ColorSpace::AdobeRGB},
        {{{"format", "heic"}, {"colorSpace", "srgb"}}, "neg.heic", 600, 400, 8, orv::imaging::ColorSpace::SRGB},
    };
    for (const auto& c : cases) {
        bj::object reply = f.call(f.exportMsg(c.extra));
        const fs::path expected = f.out / c.file;
        ASSERT_EQ(bj::serialize(reply), bj::serialize(bj::object{{"exported", expected.string()}})) << c.file;
        orv::imaging::DecodeOptions o;
        o.color = orv::imaging::DecodeOptions::Color::AsStored;
        auto d = orv::imaging::decodeFile(expected, o);
        ASSERT_TRUE(d) << c.file;
        EXPECT_EQ(d->image.width(), c.width) << c.file;
        EXPECT_EQ(d->image.height(), c.height) << c.file;
        EXPECT_EQ(d->bitsPerSample, c.bits) << c.file;
        if (!d->icc.empty()) {
            EXPECT_EQ(orv::imaging::recognizeIcc(d->icc), c.space) << c.file;
        }
    }
    EXPECT_EQ(tag(f.out / "neg.jpg", "Iptc.Application2.Copyright"), copyright);
    EXPECT_EQ(tag(f.out / "neg.jpg", "Exif.Image.Copyright"), copyright);
    EXPECT_EQ(orv::platform::Prefs::shared().getString("orv_export_dir"), f.out.string());
}

// The name's extension is the one of the data the writer writes, however the
// page spells the format, and the conflict check predicts the same name.
TEST(ExportPhoto, NameFollowsTheWrittenFormat) {
    ExportFixture f;
    f.addPhoto("n", f.negative);
    struct Case {
        const char* format;
        const char* file;
        std::string magic;  // the first bytes of the file
        std::size_t at;     // where they stand
    };
    const Case cases[] = {
        {"PNG", "neg.png", "\x89PNG", 0},
        {"JPEG", "neg.jpg", "\xFF\xD8\xFF", 0},
        {"Jpg", "neg_1.jpg", "\xFF\xD8\xFF", 0},
        {"TIFF", "neg.tiff", std::string("II*\0", 4), 0},
        {"tif", "neg_1.tiff", std::string("II*\0", 4), 0},
        {"webp", "neg_2.tiff", std::string("II*\0", 4), 0},
        {"HEIF", "neg.heif", "ftyp", 4},
        {"HeIc", "neg.heic", "ftyp", 4},
    };
    for (const auto& c : cases) {
        const std::string predicted = bj::serialize(f.call({{"action", "checkExportConflicts"},
                                                            {"photoIds", bj::array{"n"}},
                                                            {"dir", f.out.string()},
                                                            {"format", c.format}}));
        bj::object reply = f.call(f.exportMsg({{"format", c.format}, {"resizeMode", "longedge"}, {"longEdge", 120}}));
        const fs::path expected = f.out / c.file;
        ASSERT_EQ(bj::serialize(reply), bj::serialize(bj::object{{"exported", expected.string()}})) << c.format;
        std::ifstream in(expected, std::ios::binary);
        std::string head(c.at + c.magic.size(), '\0');
        in.read(head.data(), std::streamsize(head.size()));
        EXPECT_EQ(head.substr(c.at), c.magic) << c.format;
        // Before the first file of a kind, no conflict; after it, the same name.
        if (std::string(c.file).find('_') == std::string::npos) {
            EXPECT_EQ(predicted, R"({"conflicts":[],"allowed":true})") << c.format;
            const std::string plain = fs::path(c.file).filename().string();
            EXPECT_EQ(bj::serialize(f.call({{"action", "checkExportConflicts"}, {"photoIds", bj::array{"n"}},
                                            {"dir", f.out.string()}, {"format", c.format}})),
                      bj::serialize(bj::object{{"conflicts", bj::array{bj::string(plain)}}, {"allowed", true}}))
                << c.format;
        }
    }
}

// A subfolder and a file name from the page are names, never paths: what
// would climb out of the chosen folder, start at the root or cross into
// another folder is written inside it, under the name the safe-name rule
// makes of it.
TEST(ExportPhoto, SubfolderAndFileNameStayInsideTheChosenFolder) {
    ExportFixture f;
    struct Case {
        const char* subfolder;
        const char* fileName;
        const char* written;  // relative to the chosen folder
    };
    const Case cases[] = {
        {"Rollo 12", "", "Rollo 12/neg.tiff"},
        {"../fuera", "", "-fuera/neg.tiff"},
        {"..", "", "neg.tiff"},
        {"/tmp/raiz", "", "-tmp-raiz/neg.tiff"},
        {"a/../../b", "", "a-.-.-b/neg.tiff"},
        {"", "Portada", "Portada.tiff"},
        {"", "../../etc/passwd.tiff", "-.-etc-passwd.tiff"},
        {"", "/etc/passwd", "-etc-passwd.tiff"},
        {"", "sub/name.png", "sub-name.png"},
        {"Rollo 12", "..", "Rollo 12/neg_1.tiff"},
    };
    for (const auto& c : cases) {
        bj::object reply = f.call(f.exportMsg({{"format", "tiff"}, {"subfolder", c.subfolder}, {"fileName", c.fileName}}));
        EXPECT_EQ(bj::serialize(reply), bj::serialize(bj::object{{"exported", (f.out / c.written).string()}}))
            << c.subfolder << " " << c.fileName;
    }
    EXPECT_FALSE(fs::exists(f.out.parent_path() / "fuera"));
    EXPECT_FALSE(fs::exists("/tmp/raiz"));
    EXPECT_FALSE(fs::exists(f.out.parent_path() / "b"));
}

// Names typed as a photographer may type them: 120 emoji (480 bytes) are
// written, cut between characters to what one path component holds, also
// when the name is taken and gets a number; a NUL or another control
// character is refused in words before any folder or file is made.
TEST(ExportPhoto, LongAndControlNamesAreWrittenOrRefusedWhole) {
    ExportFixture f;
    std::string emoji;
    for (int i = 0; i < 120; ++i) emoji += "\xF0\x9F\x8E\x9E";  // U+1F39E film frames
    struct Case { std::string subfolder, fileName; bool refused; };
    const Case cases[] = {
        {emoji, "", false},
        {"", emoji, false},
        {"", emoji, false},  // taken: the numbered name fits as well
        {emoji, emoji, false},
        {std::string("rollo\0b", 7), "", true},
        {"", std::string("foto\0.tiff", 10), true},
        {"rollo\x01", "", true},
        {"", "linea\nnueva", true},
    };
    for (const auto& c : cases) {
        const auto before = std::distance(fs::recursive_directory_iterator(f.out), fs::recursive_directory_iterator());
        bj::object reply = f.call(f.exportMsg({{"format", "tiff"}, {"subfolder", c.subfolder}, {"fileName", c.fileName}}));
        const auto after = std::distance(fs::recursive_directory_iterator(f.out), fs::recursive_directory_iterator());
        if (c.refused) {
            EXPECT_EQ(bj::serialize(reply), R"({"error":"nombre no válido"})") << c.subfolder << c.fileName;
            EXPECT_EQ(after, before) << "something was made for a refused name";
            continue;
        }
        const bj::value* written = reply.if_contains("exported");
        ASSERT_TRUE(written && written->is_string()) << bj::serialize(reply);
        const fs::path path(std::string(written->get_string()));
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        for (const auto& part : fs::relative(path, f.out)) EXPECT_LE(part.string().size(), 255u) << part;
        EXPECT_TRUE(orv::json::isValidUtf8(path.string()));
    }
}

// A typed name whose text after its last dot is too long to be an extension
// keeps that text as part of its name, shortened between characters, and
// takes the export's extension: the file is visible (no leading dot, the
// stem kept) and its name fits one path component, also when taken.
TEST(ExportPhoto, ALongTextAfterTheLastDotIsPartOfTheName) {
    ExportFixture f;
    auto emoji = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "\xF0\x9F\x98\x80";  // U+1F600
        return s;
    };
    struct Case { std::string fileName, startsWith, extension; };
    const Case cases[] = {
        {"a." + emoji(59), "a." + emoji(50), ".tiff"},
        {"a." + emoji(59), "a." + emoji(50), ".tiff"},  // taken: numbered, still whole
        {"a." + emoji(118), "a." + emoji(50), ".tiff"},
        {"a." + emoji(3), "a", "." + emoji(3)},  // short: its own extension, as typed
        {"rollo.jpeg", "rollo", ".jpeg"},
    };
    for (const auto& c : cases) {
        bj::object reply = f.call(f.exportMsg({{"format", "tiff"}, {"fileName", c.fileName}}));
        const bj::value* written = reply.if_contains("exported");
        ASSERT_TRUE(written && written->is_string()) << bj::serialize(reply);
        const fs::path path(std::string(written->get_string()));
        const std::string name = path.filename().string();
        EXPECT_EQ(path.parent_path(), f.out);
        EXPECT_TRUE(fs::is_regular_file(path)) << name;
        EXPECT_GT(fs::file_size(path), 0u) << name;
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_EQ(name.rfind(c.startsWith, 0), 0u) << name;
        EXPECT_EQ(path.extension().string(), c.extension) << name;
        EXPECT_TRUE(orv::json::isValidUtf8(name)) << name;
    }
}

// A size limit holds for JPEG however the format is spelled.
TEST(ExportPhoto, SizeLimitHoldsForEverySpellingOfJpeg) {
    ExportFixture f;
    for (const char* format : {"jpeg", "JPEG"}) {
        bj::object reply = f.call(f.exportMsg({{"format", format}, {"fileSizeLimitKB", 20}, {"quality", 1}}));
        ASSERT_TRUE(reply.contains("exported")) << format;
        EXPECT_LE(fs::file_size(std::string(reply.at("exported").as_string())), 20u * 1024u) << format;
    }
}

// A size limit no JPEG quality can meet (1 KB for a 600 px photo with its
// colour profile): the file is written at the lowest quality and the reply
// says the limit and the size written, as it stands on disk. A limit that is
// met, or a format without one, adds nothing to the reply.
TEST(ExportPhoto, ASizeLimitNoQualityMeetsIsSaidWithTheSizeWritten) {
    ExportFixture f;
    struct Case { const char* format; int limitKB; bool missed; };
    const Case cases[] = {{"jpeg", 1, true}, {"jpg", 1, true}, {"jpeg", 100000, false}, {"png", 1, false}};
    for (const auto& c : cases) {
        bj::object reply = f.call(f.exportMsg({{"format", c.format}, {"fileSizeLimitKB", c.limitKB}}));
        ASSERT_TRUE(reply.contains("exported")) << bj::serialize(reply);
        const auto bytes = fs::file_size(std::string(reply.at("exported").as_string()));
        if (!c.missed) {
            EXPECT_FALSE(reply.contains("sizeLimitMissed")) << bj::serialize(reply);
            continue;
        }
        EXPECT_GT(bytes, std::uintmax_t(c.limitKB) * 1024u);
        EXPECT_EQ(bj::serialize(reply.at("sizeLimitMissed")),
                  bj::serialize(bj::object{{"limitKB", c.limitKB}, {"bytes", bytes}}));
    }
}

// A size limit is judged on the file as it is written, copyright stamp and
// all (the cases: StampedLimitCases.h).
TEST(ExportPhoto, ASizeLimitIsJudgedOnTheStampedFile) {
    ExportFixture f;
    const bj::object look{{"format", "jpeg"}, {"quality", 0.9}, {"resizeMode", "longedge"}, {"longEdge", 1200}};
    auto exportWith = [&](const std::string& name, const std::string& copyright, int limitKB) {
        bj::object extra = look;
        extra["fileName"] = name;
        extra["copyright"] = copyright;
        extra["fileSizeLimitKB"] = limitKB;
        return f.call(f.exportMsg(extra));
    };
    auto sizeOf = [](const bj::object& reply) {
        return fs::file_size(std::string(reply.at("exported").as_string()));
    };
    // The start quality's file, without and with the long notice.
    const int justAbove = int((sizeOf(exportWith("plain", "", 0)) + 1023) / 1024);
    ASSERT_GT(sizeOf(exportWith("stamped", orv::test::longNotice(), 0)), std::uintmax_t(justAbove) * 1024u)
        << "the stamp must push the start quality's file over the limit for this case to mean anything";

    for (const auto& c : orv::test::stampedLimitCases(justAbove)) {
        bj::object reply = exportWith(c.name, c.copyright, c.limitKB);
        ASSERT_TRUE(reply.contains("exported")) << c.name << " " << bj::serialize(reply);
        const fs::path path(std::string(reply.at("exported").as_string()));
        const auto bytes = fs::file_size(path);
        EXPECT_EQ(tag(path, "Exif.Image.Copyright"), c.copyright) << c.name;
        EXPECT_EQ(tag(path, "Iptc.Application2.Copyright"), c.copyright) << c.name;
        orv::test::expectJudgedAsWritten(c, reply, bytes, {{"limitKB", c.limitKB}, {"bytes", bytes}});
    }
}

TEST(ExportPhoto, FailuresAnswerOnceAndLeaveNoFile) {
    ExportFixture f;
    bj::object missing = f.call(f.exportMsg({{"path", (f.photos / "nope.tiff").string()}, {"format", "jpg"}}));
    EXPECT_EQ(bj::serialize(missing), R"({"error":"Cannot load"})");
    EXPECT_FALSE(fs::exists(f.out / "nope.jpg"));

    // A page format never becomes an extension letter for letter.
    bj::object odd = f.call(f.exportMsg({{"format", "../x"}, {"fileName", "odd"}}));
    EXPECT_EQ(odd.at("exported").as_string(), (f.out / "odd.tiff").string());

    // A folder outside home and the volumes is refused, so the save panel asks;
    // dismissed, it answers cancelled and writes nothing.
    bj::object refused = f.call(f.exportMsg({{"targetDir", "/etc"}}));
    EXPECT_EQ(bj::serialize(refused), R"({"cancelled":true})");
    ASSERT_EQ(f.host->shownPanels.size(), 1u);
    EXPECT_EQ(f.host->shownPanels[0].proposedName, "neg.tiff");

    // A file the panel names outside the rule is refused at once, in the
    // rule's words: nothing rendered or written there, and that folder is
    // not remembered.
    orv::platform::Prefs::shared().setString("orv_lang", "en");
    orv::platform::Prefs::shared().setString("orv_export_dir", f.out.string());
    const fs::path outside = f.home.root() / "outside";
    fs::create_directories(outside);
    f.host->scriptedPanels.push_back({true, {(outside / "neg.jpg").string()}});
    bj::object panel = f.call(f.exportMsg({{"targetDir", ""}, {"format", "jpg"}}));
    EXPECT_NE(std::string(panel.at("error").as_string()).find("home folder"), std::string::npos)
        << bj::serialize(panel);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(orv::platform::Prefs::shared().getString("orv_export_dir"), f.out.string());
}

// A resize that would pass the pixel limit fails the export: nothing is
// written and no name is taken, whatever the resize mode.
TEST(ExportPhoto, AResizeBeyondThePixelLimitWritesNothing) {
    ExportFixture f;
    const struct {
        const char* what;
        bj::object resize;
    } cases[] = {
        {"long edge 20000", {{"resizeMode", "longedge"}, {"longEdge", 20000}}},
        {"box 30000 x 30000", {{"resizeMode", "pixels"}, {"width", 30000}, {"height", 30000}}},
        {"200 cm at 2400 dpi", {{"resizeMode", "cm"}, {"resizeCm", 200}, {"resizeDpi", 2400}}},
    };
    for (const auto& c : cases) {
        for (const char* format : {"jpg", "tiff"}) {
            bj::object msg = f.exportMsg(c.resize);
            msg["format"] = format;
            msg["fileName"] = "big";
            const bj::object reply = f.call(msg);
            ASSERT_TRUE(reply.contains("error")) << c.what << " " << format << " " << bj::serialize(reply);
            EXPECT_EQ(std::string(reply.at("error").as_string()).rfind("Export failed: ", 0), 0u) << c.what;
            EXPECT_TRUE(fs::is_empty(f.out)) << c.what << " " << format;
        }
    }
    // An enlargement within the limit is written at the asked size.
    bj::object fits = f.call(f.exportMsg({{"resizeMode", "longedge"}, {"longEdge", 1200}, {"format", "jpg"}}));
    ASSERT_TRUE(fits.contains("exported")) << bj::serialize(fits);
    const auto d = orv::imaging::decodeFile(std::string(fits.at("exported").as_string()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->image.width(), 1200);
}

TEST(ExportPhoto, SavePanelNeverOverwritesAnOriginal) {
    ExportFixture f;
    const fs::path link = f.photos / "same-file.tiff";
    fs::create_hard_link(f.negative, link);
    f.addPhoto("p1", f.negative);
    f.host->scriptedPanels.push_back({true, {link.string()}});
    const auto before = fs::file_size(f.negative);
    bj::object reply = f.call(f.exportMsg({{"targetDir", ""}}));
    ASSERT_TRUE(reply.contains("error"));
    EXPECT_EQ(fs::file_size(f.negative), before);

    const fs::path chosen = f.out / "chosen.jpg";
    f.host->scriptedPanels.push_back({true, {chosen.string()}});
    reply = f.call(f.exportMsg({{"targetDir", ""}, {"format", "jpg"}}));
    EXPECT_EQ(reply.at("exported").as_string(), chosen.string());
    EXPECT_EQ(orv::platform::Prefs::shared().getString("orv_export_dir"), f.out.string());
}

TEST(ExportFolders, ChooseAndPredictConflicts) {
    ExportFixture f;
    f.host->scriptedPanels.push_back({true, {f.out.string()}});
    EXPECT_EQ(bj::serialize(f.call({{"action", "chooseExportFolder"}})),
              bj::serialize(bj::object{{"path", f.out.string()}, {"allowed", true}}));
    EXPECT_EQ(bj::serialize(f.call({{"action", "chooseExportFolder"}})), R"({"cancelled":true})");
    // A folder outside the rule comes back as chosen but not allowed, and the
    // remembered folder stays the last one that was.
    f.host->scriptedPanels.push_back({true, {"/etc"}});
    EXPECT_EQ(bj::serialize(f.call({{"action", "chooseExportFolder"}})), R"({"path":"/etc","allowed":false})");
    EXPECT_EQ(orv::platform::Prefs::shared().getString("orv_export_dir"), f.out.string());

    f.addPhoto("a", f.photos / "a \"q\".tif");
    f.addPhoto("b", f.photos / "b.tif");
    f.addPhoto("c", f.photos / "c.tif");
    for (const char* name : {"Roll-001.jpg", "Roll-003.jpg", "a \"q\"_web.jpg"}) std::ofstream(f.out / name) << "x";
    auto conflicts = [&](bj::object extra) {
        bj::object m{{"action", "checkExportConflicts"}, {"photoIds", bj::array{"a", "zz", "b", "c"}},
                     {"dir", f.out.string()}, {"format", "jpeg"}};
        for (auto& kv : extra) m[kv.key()] = kv.value();
        return bj::serialize(f.call(m));
    };
    EXPECT_EQ(conflicts({{"nameMode", "custom"}, {"namePrefix", "Roll"}, {"startSeq", 0}}),
              R"({"conflicts":["Roll-001.jpg","Roll-003.jpg"],"allowed":true})");
    EXPECT_EQ(conflicts({{"nameMode", "other"}, {"nameSuffix", "_web"}}),
              R"({"conflicts":["a \"q\"_web.jpg"],"allowed":true})");
    // A folder outside the rule: no names to predict, and not allowed.
    EXPECT_EQ(conflicts({{"dir", "/etc"}, {"nameMode", "custom"}, {"namePrefix", "Roll"}}),
              R"({"conflicts":[],"allowed":false})");
    EXPECT_EQ(conflicts({{"dir", (f.out / "missing").string()}}), R"({"conflicts":[],"allowed":false})");
}

// A disk too small for the picture: the reply says so by the words the page
// gives a full disk in the language it shows (the batch's own), and nothing
// is left on the disk, neither under the name nor beside it.
TEST(ExportPhoto, AFullDiskIsSaidInThePagesWordsAndLeavesNothing) {
    ExportFixture f;
    const fs::path small = f.out / "small";
    ORV_FULL_VOLUME(full, small);
    for (const char* format : {"tiff", "png", "jpeg"}) {
        bj::object msg = f.exportMsg({{"format", format}});
        msg["targetDir"] = small.string();
        EXPECT_EQ(bj::serialize(f.call(msg)), R"({"error":"Export failed: disco lleno"})") << format;
        EXPECT_TRUE(fs::is_empty(small)) << format;
    }
}
