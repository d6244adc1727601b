// The layouts through the bridge (hojaContactos, exportCurtain,
// doubleExpose), with photos and catalogs made by the test.
#include "tests/bridge/PhotoCatalogFixture.h"

#include <gtest/gtest.h>

#include "imaging/codec/Decode.h"
#include "imaging/color/Icc.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/sanitize.h"
#include "tests/support/base64.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::test {
namespace {

struct SheetFixture : PhotoCatalogFixture {
    fs::path photos;

    // A flat positive per entry: {id, file name, colour}.
    struct Photo {
        std::string id, name;
        float r, g, b;
        int w = 300, h = 200;
        bj::object extra = {};
    };
    explicit SheetFixture(const std::vector<Photo>& list) {
        photos = home.root() / "home" / "photos";
        fs::create_directories(photos);
        bj::array records;
        for (const Photo& p : list) {
            const fs::path file = photos / p.name;
            writeTiff(file, solidImage(p.w, p.h, p.r, p.g, p.b));
            bj::object rec{{"id", p.id}, {"path", file.string()}, {"filename", p.name}, {"isNegative", false}};
            for (const auto& kv : p.extra) rec[kv.key()] = kv.value();
            records.push_back(rec);
        }
        start(records);
    }

    // The decoded JPEG of a preview reply (working values) and its profile.
    static imaging::Decoded previewOf(const bj::object& reply, const fs::path& scratch) {
        const std::string url(reply.at("preview").as_string());
        const std::string prefix = "data:image/jpeg;base64,";
        EXPECT_EQ(url.rfind(prefix, 0), 0u);
        EXPECT_EQ(url.find('\n'), std::string::npos);
        PhotoCatalogFixture::writeBytesTo(scratch, unbase64(std::string_view(url).substr(prefix.size())));
        return decodedFile(scratch);
    }
    static imaging::Decoded decodedFile(const fs::path& file) {
        imaging::DecodeOptions o;
        o.color = imaging::DecodeOptions::Color::AsStored;
        auto d = imaging::decodeFile(file, o);
        EXPECT_TRUE(d) << file;
        return d ? *d : imaging::Decoded{};
    }
};

TEST(HojaContactos, RepliesTable) {
    SheetFixture f({{"a", "IMG_1.tif", 0.8f, 0.2f, 0.2f, 300, 300}, {"b", "scan.2.tif", 0.2f, 0.2f, 0.8f}});
    struct Case {
        bj::object params;
        std::string reply;  // exact reply, or "" when it is a preview
    };
    const Case cases[] = {
        {{{"photoIds", bj::array{}}}, R"({"error":"sin_fotos"})"},
        {{{"photoIds", bj::array{"nope"}}, {"previewOnly", true}}, R"({"error":"compose_failed"})"},
        // Eleven fit at 4000 px in one column with numbers, twelve do not.
        {{{"photoIds", bj::array{"a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a"}},
          {"columnas", 1}, {"anchoPx", 4000}},
         R"({"error":"compose_failed"})"},
        // Six columns of one photo at 600 px: 91 high, too short.
        {{{"photoIds", bj::array{"b"}}, {"anchoPx", 600}, {"numeros", false}}, R"({"error":"compose_failed"})"},
        // Dismissed panel (the stub host dismisses every panel).
        {{{"photoIds", bj::array{"b"}}, {"anchoPx", 600}, {"columnas", 1}}, R"({"cancelled":true})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bj::serialize(f.send("hojaContactos", c.params)), c.reply) << bj::serialize(c.params);
    }
}

TEST(HojaContactos, PreviewIsP3At1100WithSquarePhotoCentred) {
    SheetFixture f({{"a", "IMG_1.tif", 0.8f, 0.2f, 0.2f, 300, 300}, {"b", "scan.2.tif", 0.2f, 0.2f, 0.8f}});
    // anchoPx is ignored for a preview; two columns with a title: 1100 x 519.
    bj::object reply = f.send("hojaContactos", {{"photoIds", bj::array{"a", "b"}}, {"columnas", 2},
                                                {"anchoPx", 3000}, {"titulo", "Rollo 7"}, {"marco", 0},
                                                {"previewOnly", true}});
    ASSERT_TRUE(reply.contains("preview")) << bj::serialize(reply);
    EXPECT_EQ(reply.size(), 1u);
    const imaging::Decoded d = SheetFixture::previewOf(reply, f.home.root() / "p.jpg");
    EXPECT_EQ(d.image.width(), 1100);
    EXPECT_EQ(d.image.height(), 519);
    EXPECT_EQ(imaging::recognizeIcc(d.icc), imaging::ColorSpace::DisplayP3);
    // Cell 0: left 38.5, top 126.5, 3:2 of width 504.35. The square photo is
    // 336.2 wide, so the cell's quarter points are paper and its centre red.
    const double left = 38.5, top = 126.5, cw = (1100 - 77 - 13.2) / 2, ch = cw / 1.5;
    const float* centre = d.image.pixel(int(left + cw / 2), int(top + ch / 2));
    EXPECT_GT(centre[0], 0.6f);
    EXPECT_LT(centre[1], 0.4f);
    const float* beside = d.image.pixel(int(left + 12), int(top + ch / 2));
    EXPECT_GT(beside[1], 0.9f);  // light paper
}

TEST(HojaContactos, SavesThroughThePanel) {
    SheetFixture f({{"a", "IMG_1.tif", 0.5f, 0.5f, 0.5f}});
    platform::Prefs::shared().setString("orv_lang", "es");
    const fs::path target = f.home.root() / "home" / "sheet.jpg";
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    bj::object reply = f.send("hojaContactos", {{"photoIds", bj::array{"a"}}, {"anchoPx", 600.9},
                                                {"columnas", 1}, {"numeros", 0.4}, {"titulo", "a/b:c"}});
    EXPECT_EQ(bj::serialize(reply),
              bj::serialize(bj::object{{"saved", target.string()}, {"w", 600}, {"h", 405 + int(0.095 * 600)}}));
    ASSERT_EQ(f.host->shownPanels.size(), 1u);
    EXPECT_EQ(f.host->shownPanels[0].title, "Guardar hoja de contactos");
    EXPECT_EQ(f.host->shownPanels[0].proposedName, "abc \u2014 hoja de contactos.jpg");
    const imaging::Decoded d = SheetFixture::decodedFile(target);
    EXPECT_EQ(d.image.width(), 600);
    EXPECT_EQ(imaging::recognizeIcc(d.icc), imaging::ColorSpace::DisplayP3);
    // Nothing but the sheet is left in the folder (no temporary file).
    int files = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // The sheet is the user's picture: readable by others, like an export.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A name a folder already takes cannot be written: save_failed.
    const fs::path taken = f.home.root() / "home" / "taken.jpg";
    fs::create_directories(taken / "inside");
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {taken.string()}});
    EXPECT_EQ(bj::serialize(f.send("hojaContactos", {{"photoIds", bj::array{"a"}}, {"anchoPx", 600}})),
              R"({"error":"save_failed"})");
}

// Every layout saved through a panel keeps the export folder rule: a file
// named outside the home and the disks is refused in the rule's words
// before anything is written, a missing folder too.
TEST(SheetFolders, PanelAnswersOutsideTheRuleAreRefused) {
    SheetFixture f({{"a", "IMG_1.tif", 0.5f, 0.5f, 0.5f}});
    platform::Prefs::shared().setString("orv_lang", "en");
    const fs::path outside = f.home.root() / "outside";
    fs::create_directories(outside);
    const std::string refused = bj::serialize(bj::object{{"error", platform::orvNL(platform::kExportFolderRule)}});
    EXPECT_NE(refused.find("home folder"), std::string::npos);
    struct Case {
        const char* action;
        bj::object params;
    };
    const Case cases[] = {
        {"hojaContactos", {{"photoIds", bj::array{"a"}}, {"anchoPx", 600}}},
        {"hojaTiras", {{"photoIds", bj::array{"a"}}, {"anchoPx", 600}}},
        {"exportCurtain", {{"photoId", "a"}}},
    };
    for (const Case& c : cases)
        for (const fs::path& file : {outside / "x.jpg", f.home.root() / "home" / "missing" / "x.jpg"}) {
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {file.string()}});
            EXPECT_EQ(bj::serialize(f.send(c.action, c.params)), refused) << c.action << " " << file;
            EXPECT_FALSE(fs::exists(file.parent_path() / "x.jpg")) << c.action;
        }
    EXPECT_TRUE(fs::is_empty(outside));
}

// The layouts' save panels speak the interface language, in their titles
// and their proposed names, and open on the export folder while it exists,
// else on the pictures folder (the home folder without one): never on the
// program's working folder.
TEST(SheetFolders, SavePanelsSpeakTheLanguageAndOpenOnTheExportFolder) {
    SheetFixture f({{"a", "IMG_1.tif", 0.5f, 0.5f, 0.5f}});
    const auto langBefore = platform::Prefs::shared().getString("orv_lang");
    const fs::path exports = f.home.root() / "home" / "exports";
    fs::create_directories(exports);
    const std::string fallback = fs::is_directory(platform::picturesDir()) ? platform::picturesDir().string()
                                                                            : platform::homeDir().string();
    struct Case {
        const char* action;
        bj::object params;
        const char* lang;
        const char* title;
        const char* name;
    };
    const bj::object sheet{{"photoIds", bj::array{"a"}}, {"anchoPx", 600}};
    const Case cases[] = {
        {"hojaContactos", sheet, "es", "Guardar hoja de contactos", "Hoja de contactos — hoja de contactos.jpg"},
        {"hojaContactos", sheet, "en", "Save contact sheet", "Contact sheet — contact sheet.jpg"},
        {"hojaTiras", sheet, "en", "Save strip sheet", "Contact sheet — contact sheet.jpg"},
        {"hojaTiras", sheet, "es", "Guardar hoja de tiras", "Hoja de contactos — hoja de contactos.jpg"},
        {"exportCurtain", {{"photoId", "a"}}, "es", "Exportar antes/después", "IMG_1_antes-despues.jpg"},
        {"exportCurtain", {{"photoId", "a"}}, "en", "Export before/after", "IMG_1_before-after.jpg"},
    };
    for (const bool exportFolderExists : {true, false}) {
        platform::Prefs::shared().setString("orv_export_dir",
                                            exportFolderExists ? exports.string() : (exports / "gone").string());
        for (const Case& c : cases) {
            platform::Prefs::shared().setString("orv_lang", c.lang);
            f.host->shownPanels.clear();
            EXPECT_EQ(bj::serialize(f.send(c.action, c.params)), R"({"cancelled":true})") << c.action;
            ASSERT_EQ(f.host->shownPanels.size(), 1u) << c.action;
            const auto& panel = f.host->shownPanels[0];
            EXPECT_EQ(panel.title, c.title) << c.action;
            EXPECT_EQ(panel.proposedName, c.name) << c.action;
            EXPECT_EQ(panel.startFolder, exportFolderExists ? exports.string() : fallback) << c.action << c.lang;
        }
    }
    EXPECT_NE(fallback, fs::current_path().string());
    // The language the other cases of this run expect.
    if (langBefore) platform::Prefs::shared().setString("orv_lang", *langBefore);
    else platform::Prefs::shared().remove("orv_lang");
}

TEST(ExportCurtain, SplitDividerAndLabels) {
    SheetFixture f({{"a", "flat.tif", 0.3f, 0.3f, 0.3f, 400, 300,
                     {{"edits", R"({"exposure":40,"frameStyle":1,"frameWidth":5})"}}}});
    platform::Prefs::shared().setString("orv_lang", "es");  // the proposed name is in the interface language
    const fs::path target = f.home.root() / "home" / "curtain.jpg";
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    bj::object reply = f.send("exportCurtain", {{"photoId", "a"}, {"pos", 31}});
    EXPECT_EQ(bj::serialize(reply), bj::serialize(bj::object{{"ok", true}, {"path", target.string()}}));
    ASSERT_EQ(f.host->shownPanels.size(), 1u);
    EXPECT_EQ(f.host->shownPanels[0].proposedName, "flat_antes-despues.jpg");
    const imaging::Decoded d = SheetFixture::decodedFile(target);
    ASSERT_EQ(d.image.width(), 400);  // no frame on the developed side
    ASSERT_EQ(d.image.height(), 300);
    EXPECT_EQ(imaging::recognizeIcc(d.icc), imaging::ColorSpace::DisplayP3);
    const int y = 200;  // below the labels
    const float plain = d.image.pixel(60, y)[1], developed = d.image.pixel(300, y)[1];
    EXPECT_NEAR(plain, 0.3f, 0.03f);
    EXPECT_GT(developed, plain + 0.15f);
    EXPECT_NEAR(d.image.pixel(121, y)[1], plain, 0.04f);
    EXPECT_NEAR(d.image.pixel(126, y)[1], developed, 0.04f);
    for (int x : {123, 124}) EXPECT_GT(d.image.pixel(x, y)[1], 0.8f) << x;
    // A white label in the top left corner (18 px type from x = 14.4).
    float brightest = 0;
    for (int yy = 5; yy < 32; ++yy)
        for (int xx = 14; xx < 60; ++xx) brightest = std::max(brightest, d.image.pixel(xx, yy)[1]);
    EXPECT_GT(brightest, 0.85f);

    // pos 2 is held to 5 %: the split is at x = 20.
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    f.send("exportCurtain", {{"photoId", "a"}, {"pos", 2}});
    const imaging::Decoded narrow = SheetFixture::decodedFile(target);
    EXPECT_GT(narrow.image.pixel(19, y)[1], 0.8f);
    EXPECT_GT(narrow.image.pixel(20, y)[1], 0.8f);
    EXPECT_NEAR(narrow.image.pixel(16, y)[1], plain, 0.04f);
    EXPECT_NEAR(narrow.image.pixel(24, y)[1], developed, 0.04f);
}

TEST(ExportCurtain, FailureReplies) {
    SheetFixture f({{"a", "flat.tif", 0.3f, 0.3f, 0.3f, 200, 100}});
    f.catalog().store().append(bj::object{{"id", "gone"}, {"path", (f.photos / "missing.tif").string()},
                                          {"isNegative", false}});
    f.catalog().store().append(bj::object{{"id", "nopath"}});
    // A name a folder already takes.
    const fs::path blocked = f.home.root() / "home" / "taken.jpg";
    fs::create_directories(blocked / "inside");
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {blocked.string()}});
    struct Case {
        std::string id, reply;
    };
    const Case cases[] = {
        {"a", R"({"error":"escribir"})"},   // the write fails: no ok, nothing left
        {"a", R"({"cancelled":true})"},     // dismissed
        {"zzz", R"({"error":"foto"})"},
        {"nopath", R"({"error":"foto"})"},
        {"gone", R"({"error":"render"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(bj::serialize(f.send("exportCurtain", {{"photoId", c.id}})), c.reply) << c.id;
    EXPECT_TRUE(fs::is_directory(blocked));
}

TEST(DoubleExpose, PreviewSaveAndFreshPairAfterAnEdit) {
    SheetFixture f({{"a", "IMG_1.tif", 0.3f, 0.3f, 0.3f, 2800, 1400, {{"tags", bj::array{"x"}}}},
                    {"b", "scan.2.tif", 0.5f, 0.5f, 0.5f, 400, 200}});
    EXPECT_EQ(bj::serialize(f.send("doubleExpose", {{"idA", "a"}, {"idB", "zz"}})), R"({"error":"not_found"})");
    EXPECT_EQ(bj::serialize(f.send("doubleExpose", {{"idA", "zz"}, {"idB", "b"}})), R"({"error":"not_found"})");

    const bj::object ask{{"idA", "a"}, {"idB", "b"}, {"deModo", "multiplicar"}, {"previewOnly", true}};
    bj::object reply = f.send("doubleExpose", ask);
    ASSERT_TRUE(reply.contains("preview")) << bj::serialize(reply);
    imaging::Decoded d = SheetFixture::previewOf(reply, f.home.root() / "p.jpg");
    EXPECT_EQ(d.image.width(), 1400);
    EXPECT_EQ(d.image.height(), 700);
    EXPECT_EQ(imaging::recognizeIcc(d.icc), imaging::ColorSpace::DisplayP3);
    const float before = d.image.pixel(700, 350)[1];
    EXPECT_NEAR(before, 0.15f, 0.03f);

    // An edit to A after the pair was rendered shows in the next preview.
    f.catalog().store().write("a", [](library::PhotoRecord& r) { r["edits"] = R"({"exposure":60})"; });
    d = SheetFixture::previewOf(f.send("doubleExpose", ask), f.home.root() / "p.jpg");
    EXPECT_GT(d.image.pixel(700, 350)[1], before + 0.03f);

    reply = f.send("doubleExpose", {{"idA", "a"}, {"idB", "b"}});
    ASSERT_TRUE(reply.contains("id")) << bj::serialize(reply);
    const std::string id(reply.at("id").as_string());
    const auto record = f.record(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("filename"), "Doble expo \u00b7 IMG_1 + scan.jpg");
    const fs::path file = PhotoCatalogFixture::dataDir() / "baked" / ("dobleexpo-" + id + ".jpg");
    EXPECT_EQ(record->at("path"), bj::value(file.string()));
    EXPECT_EQ(record->at("tags"), (bj::array{"x", "doble exposicion", "double exposure"}));
    const imaging::Decoded saved = SheetFixture::decodedFile(file);
    EXPECT_EQ(saved.image.width(), 2800);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(imaging::recognizeIcc(saved.icc), imaging::ColorSpace::DisplayP3);
}

// A double exposure's file is both its original and its bake: deleting it
// with its originals removes the file once and reports no trash failure;
// the two photos it was made of are untouched.
TEST(DoubleExpose, DeletedWithItsOriginalsLeavesNoTrashFailure) {
    for (const bool originals : {true, false}) {
        SheetFixture f({{"a", "IMG_1.tif", 0.3f, 0.3f, 0.3f}, {"b", "IMG_2.tif", 0.5f, 0.5f, 0.5f}});
        const bj::object made = f.send("doubleExpose", {{"idA", "a"}, {"idB", "b"}});
        ASSERT_TRUE(made.contains("id")) << bj::serialize(made);
        const std::string id(made.at("id").as_string());
        const fs::path file(f.record(id)->at("path").as_string().c_str());
        ASSERT_TRUE(fs::exists(file));

        const bj::object reply = f.send("deletePhotos", {{"photoIds", bj::array{bj::string(id)}}, {"deleteOriginals", originals}});
        EXPECT_EQ(reply, (bj::object{{"deleted", 1}})) << bj::serialize(reply);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::exists(f.photos / "IMG_1.tif") && fs::exists(f.photos / "IMG_2.tif"));
        EXPECT_EQ(f.ids(), (bj::array{"a", "b"}));
    }
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

TEST(HojaTiras, RepliesAndSavedSheet) {
    SheetFixture f({{"a", "IMG_1.tif", 0.8f, 0.2f, 0.2f}, {"b", "IMG_2.tif", 0.2f, 0.2f, 0.8f, 200, 300},
                    {"c", "IMG_3.tif", 0.5f, 0.5f, 0.5f}});
    platform::Prefs::shared().setString("orv_lang", "es");
    EXPECT_EQ(bj::serialize(f.send("hojaTiras", {{"photoIds", bj::array{}}})), R"({"error":"sin_fotos"})");
    // Dismissed panel (the stub host dismisses every unscripted panel).
    EXPECT_EQ(bj::serialize(f.send("hojaTiras", {{"photoIds", bj::array{"a"}}})), R"({"cancelled":true})");
    ASSERT_EQ(f.host->shownPanels.size(), 1u);
    // The strip sheet's own title, and the name a contact sheet is given, in
    // the interface language.
    EXPECT_EQ(f.host->shownPanels[0].title, "Guardar hoja de tiras");
    EXPECT_EQ(f.host->shownPanels[0].proposedName, "Hoja de contactos \u2014 hoja de contactos.jpg");
    platform::Prefs::shared().setString("orv_lang", "en");
    f.send("hojaTiras", {{"photoIds", bj::array{"a"}}, {"titulo", "Rollo 3"}});
    ASSERT_EQ(f.host->shownPanels.size(), 2u);
    EXPECT_EQ(f.host->shownPanels[1].title, "Save strip sheet");
    EXPECT_EQ(f.host->shownPanels[1].proposedName, "Rollo 3 \u2014 contact sheet.jpg");

    // No known photo: compose_failed, and the busy mark is cleared for the next.
    const fs::path none = f.home.root() / "home" / "none.jpg";
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {none.string()}});
    EXPECT_EQ(bj::serialize(f.send("hojaTiras", {{"photoIds", bj::array{"nope"}}})), R"({"error":"compose_failed"})");
    EXPECT_FALSE(fs::exists(none));

    const fs::path target = f.home.root() / "home" / "tiras.jpg";
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    const bj::object reply =
        f.send("hojaTiras", {{"photoIds", bj::array{"a", "b", "c"}}, {"porTira", 6}, {"anchoPx", 1200},
                             {"papelClaro", 1}, {"titulo", "Rollo 12"}, {"porTiraX", 1e300}});
    EXPECT_EQ(bj::serialize(reply), bj::serialize(bj::object{{"saved", target.string()}, {"w", 1200}, {"h", 1292},
                                                             {"deMiniatura", 0}, {"sinImagen", 0}}));
    const imaging::Decoded d = SheetFixture::decodedFile(target);
    EXPECT_EQ(d.image.width(), 1200);
    EXPECT_EQ(imaging::recognizeIcc(d.icc), imaging::ColorSpace::DisplayP3);

    // porTira 1e300 counts as missing (6 a strip): the same 1200 x 1292; a
    // sheet without film is shorter.
    struct Case {
        bj::object extra;
        int h;
    };
    const Case cases[] = {{{{"porTira", 1e300}}, 1292}, {{{"conPelicula", 0}}, 1029}};
    for (const Case& c : cases) {
        bj::object params{{"photoIds", bj::array{"a", "b", "c"}}, {"anchoPx", 1200}};
        for (const auto& kv : c.extra) params[kv.key()] = kv.value();
        f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
        const bj::object r = f.send("hojaTiras", params);
        EXPECT_EQ(r.at("h").as_int64(), c.h) << bj::serialize(c.extra);
    }
    // The folder holds the sheet alone (no temporary file).
    int files = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // A photo with neither its original nor a thumbnail leaves its window
    // empty and counts in sinImagen.
    fs::remove(f.photos / "IMG_3.tif");
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    const bj::object gone = f.send("hojaTiras", {{"photoIds", bj::array{"a", "c"}}, {"anchoPx", 600}});
    EXPECT_EQ(gone.at("deMiniatura").as_int64(), 0);
    EXPECT_EQ(gone.at("sinImagen").as_int64(), 1);

    // A name that cannot be written (a folder takes it): save_failed,
    // nothing left, and the next sheet is made.
    const fs::path nowhere = f.home.root() / "home" / "taken.jpg";
    fs::create_directories(nowhere / "inside");
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {nowhere.string()}});
    EXPECT_EQ(bj::serialize(f.send("hojaTiras", {{"photoIds", bj::array{"a"}}, {"anchoPx", 600}})),
              R"({"error":"save_failed"})");
    EXPECT_TRUE(fs::is_directory(nowhere));
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    EXPECT_TRUE(f.send("hojaTiras", {{"photoIds", bj::array{"a"}}, {"anchoPx", 600}}).contains("saved"));
}

TEST(HojaTiras, BusyWhileASheetIsMadeAndProgressFirstToLast) {
    SheetFixture f({{"a", "IMG_1.tif", 0.8f, 0.2f, 0.2f}, {"b", "IMG_2.tif", 0.2f, 0.2f, 0.8f}});
    const fs::path target = f.home.root() / "home" / "busy.jpg";
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    // The first request is accepted; its ending is cleared on the main
    // thread, which has not run yet when the second arrives.
    f.bridge->receiveText(R"({"action":"hojaTiras","callbackId":"first","photoIds":["a","b","a"],"anchoPx":600})");
    EXPECT_EQ(bj::serialize(f.send("hojaTiras", {{"photoIds", bj::array{"a"}}})), R"({"ocupada":true})");
    EXPECT_EQ(bj::serialize(f.send("hojaTiras", {{"photoIds", bj::array{}}})), R"({"error":"sin_fotos"})");
    platform::mainqueue::runUntil([&] { return !f.sink->repliesFor("first").empty(); });
    const auto first = bj::parse(f.sink->repliesFor("first").front().json).as_object();
    EXPECT_EQ(first.at("saved").as_string(), target.string());
    std::vector<std::string> progress;
    {
        std::lock_guard lk(f.sink->mu);
        for (const auto& c : f.sink->calls)
            if (c.function == "_orvProgress") progress.push_back(c.argsJson);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "[1,3]");
    EXPECT_EQ(progress.back(), "[3,3]");
    // Free again afterwards: the next sheet is made.
    f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.string()}});
    EXPECT_EQ(f.send("hojaTiras", {{"photoIds", bj::array{"b"}}, {"anchoPx", 600}}).at("w").as_int64(), 600);
}

}  // namespace
}  // namespace orv::test
