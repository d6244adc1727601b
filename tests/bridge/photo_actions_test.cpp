// The photo operations through the bridge: the stored types of each page
// field, what deleting removes and what it must never touch, the trash of
// originals no other record uses, and virtual copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "engine/ImageProcessor.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using test::PhotoCatalogFixture;

// A minimal record for the catalog. The default path names no file, the filename is taken from the
// path, and the rating starts at 1.
bj::object photo(const std::string& id, const std::string& path = "/nowhere/a.tif") {
    return {{"id", id}, {"path", path}, {"filename", fs::path(path).filename().string()}, {"rating", 1}};
}

TEST(UpdatePhotoMeta, StoresEachFieldWithItsType) {
    PhotoCatalogFixture f({photo("P")});
    struct Case { const char* field; bj::value value; bj::value stored; };
    // Rating text is an optional sign followed by digits within the int64 range. Anything else
    // stores 0: a leading space, a decimal, an overflow by one, or a bare sign. A JSON number
    // counts as no value and also stores 0. isNegative is true only for the exact text "true", and
    // a non-text notes value stores "". The other fields keep the text verbatim.
    const Case cases[] = {
        {"rating", "4", 4},  {"rating", "+2", 2},  {"rating", "-1", -1},  {"rating", "four", 0},
        {"rating", "", 0},   {"rating", "+", 0},   {"rating", " 4", 0},   {"rating", "4.0", 0},
        {"rating", "9223372036854775807", INT64_MAX}, {"rating", "-9223372036854775808", INT64_MIN},
        {"rating", "9223372036854775808", 0},       {"rating", 3, 0},  // a number counts as absent
        {"rotate90", "5", 5}, {"rotate90", "-7", -7},
        {"isNegative", "true", true}, {"isNegative", "TRUE", false}, {"isNegative", "1", false},
        {"notes", "línea\n2", "línea\n2"}, {"notes", 12, ""}, {"notes", "", ""},
        {"edits", R"({"exposure":0.5})", R"({"exposure":0.5})"}, {"crop", "[0,0,1,1]", "[0,0,1,1]"},
        {"flag", "pick", "pick"}, {"colorLabel", "red", "red"}, {"roll", "R1", "R1"},
        {"filmStock", "portra400", "portra400"}, {"folder", "F", "F"}, {"collections", "a,b", "a,b"},
        {"convFrame", "{}", "{}"}, {"convParams", "{}", "{}"},
    };
    // Every case writes to the same record P, so each check reads the value that case just stored.
    for (const auto& c : cases) {
        auto reply = f.send("updatePhotoMeta", {{"photoId", "P"}, {"field", c.field}, {"value", c.value}});
        EXPECT_EQ(reply, (bj::object{{"updated", true}})) << c.field << " " << c.value;
        EXPECT_EQ(f.record("P")->at(c.field), c.stored) << c.field << " " << c.value;
    }
}

// The photo is looked up before the field is checked. "Q" with the forbidden "path" gives "Photo
// not found", not "Field not allowed".
TEST(UpdatePhotoMeta, RefusesUnknownPhotosBeforeForbiddenFields) {
    PhotoCatalogFixture f({photo("P")});
    struct Case { const char* id; const char* field; const char* error; };
    const Case cases[] = {
        {"P", "path", "Field not allowed"},   {"P", "id", "Field not allowed"},
        {"P", "bakedPath", "Field not allowed"}, {"P", "", "Field not allowed"},
        {"Q", "path", "Photo not found"},     {"Q", "rating", "Photo not found"},
        {"", "rating", "Photo not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.send("updatePhotoMeta", {{"photoId", c.id}, {"field", c.field}, {"value", "x"}}),
                  (bj::object{{"error", c.error}}))
            << c.id << "/" << c.field;
    // None of the refused requests changed the stored path.
    EXPECT_EQ(f.record("P")->at("path"), "/nowhere/a.tif");
}

TEST(UpdatePhotoMeta, AnEmptyCatalogHasNoPhoto) {
    // A catalog started from an empty array has no record, so any id is not found.
    PhotoCatalogFixture empty(bj::array{});
    EXPECT_EQ(empty.send("updatePhotoMeta", {{"photoId", "P"}, {"field", "notes"}, {"value", "x"}}),
              (bj::object{{"error", "Photo not found"}}));
}

// The mapa limit is 2,000,000 bytes in UTF-8 at most, not characters.
TEST(UpdatePhotoMeta, MapaIsLimitedInUtf8BytesAndEmptyRemovesIt) {
    PhotoCatalogFixture f({photo("P")});
    auto set = [&](const std::string& v) { return f.send("updatePhotoMeta", {{"photoId", "P"}, {"field", "mapa"}, {"value", v}}); };
    const std::string limit(2'000'000, 'x');
    EXPECT_EQ(set(limit), (bj::object{{"updated", true}}));
    EXPECT_EQ(f.record("P")->at("mapa").as_string().size(), 2'000'000u);

    std::string twoByte;
    // 1,000,001 copies of the two-byte "é" make 2,000,002 bytes. That is over the limit, though
    // the character count is only half of it.
    for (int i = 0; i < 1'000'001; ++i) twoByte += "é";
    for (const std::string& tooBig : {limit + "x", twoByte}) {
        EXPECT_EQ(set(tooBig), (bj::object{{"error", "mapa demasiado grande"}}));
        // A refused mapa leaves the previous one in place.
        EXPECT_EQ(f.record("P")->at("mapa").as_string().size(), 2'000'000u) << "kept the old mapa";
    }
    // The empty text removes the key instead of storing "".
    EXPECT_EQ(set(""), (bj::object{{"updated", true}}));
    EXPECT_FALSE(f.record("P")->contains("mapa"));
}

TEST(UpdatePhotoMeta, IsSavedToTheCatalogFile) {
    PhotoCatalogFixture f({photo("P")});
    f.send("updatePhotoMeta", {{"photoId", "P"}, {"field", "rotate90"}, {"value", "3"}});
    // The save is flushed before the file is read, so catalog.json holds the update when the check
    // runs.
    f.catalog().flushCatalogSave();
    std::ifstream in(PhotoCatalogFixture::dataDir() / "catalog.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto saved = json::parse(text)->as_object().at("photos").as_array().at(0).as_object();
    EXPECT_EQ(saved.at("rotate90"), 3);
}

// A data folder with, for each id, a thumbnail and a feature print.
void writeDerived(const std::vector<std::string>& ids) {
    // Each id gets thumbs/<id>.jpg and featureprints/<id>.fp with contents naming the id, so a
    // copied file can be told from its source.
    for (const auto& id : ids) {
        PhotoCatalogFixture::writeBytesTo(PhotoCatalogFixture::dataDir() / "thumbs" / (id + ".jpg"), "jpg " + id);
        PhotoCatalogFixture::writeBytesTo(PhotoCatalogFixture::dataDir() / "featureprints" / (id + ".fp"), "fp " + id);
    }
}

TEST(DeletePhoto, RemovesEveryRecordWithTheIdAndNoFile) {
    // The catalog holds two records with id A.
    PhotoCatalogFixture f({photo("A"), photo("B"), photo("A")});
    writeDerived({"A"});
    // deletePhoto removes both A records, and it reports deleted true even for an id no record
    // has.
    EXPECT_EQ(f.send("deletePhoto", {{"photoId", "A"}}), (bj::object{{"deleted", true}}));
    EXPECT_EQ(f.ids(), (bj::array{"B"}));
    EXPECT_EQ(f.send("deletePhoto", {{"photoId", "nobody"}}), (bj::object{{"deleted", true}}));
    // deletePhoto leaves the derived files in place; deletePhotos below removes them.
    EXPECT_TRUE(fs::exists(PhotoCatalogFixture::dataDir() / "thumbs" / "A.jpg"));
}

TEST(DeletePhotos, CountsFoundRecordsAndRemovesTheirDerivedFiles) {
    PhotoCatalogFixture f({photo("A"), photo("B"), photo("C")});
    writeDerived({"A", "B", "C"});
    // The count is of records found: A listed twice counts once, "nobody" not at all, and C once,
    // so 2.
    EXPECT_EQ(f.send("deletePhotos", {{"photoIds", bj::array{"A", "A", "nobody", "C"}}}), (bj::object{{"deleted", 2}}));
    EXPECT_EQ(f.ids(), (bj::array{"B"}));
    const fs::path data = PhotoCatalogFixture::dataDir();
    for (const char* id : {"A", "C"}) {
        EXPECT_FALSE(fs::exists(data / "thumbs" / (std::string(id) + ".jpg"))) << id;
        EXPECT_FALSE(fs::exists(data / "featureprints" / (std::string(id) + ".fp"))) << id;
    }
    EXPECT_TRUE(fs::exists(data / "thumbs" / "B.jpg"));
    EXPECT_TRUE(fs::exists(data / "featureprints" / "B.fp"));
    // Anything but a list of texts is an empty list.
    for (const bj::value& notAList : {bj::value("B"), bj::value(bj::array{"B", 7})})
        EXPECT_EQ(f.send("deletePhotos", {{"photoIds", notAList}}), (bj::object{{"deleted", 0}}));
    EXPECT_EQ(f.ids(), (bj::array{"B"}));
}

TEST(DeletePhotos, DeletesABakeOnlyInsideBakedAndWhenNoOtherRecordNamesIt) {
    PhotoCatalogFixture f;
    const fs::path baked = PhotoCatalogFixture::dataDir() / "baked";
    const fs::path own = baked / "own.tiff", doubleExposure = baked / "dx.jpg", shared = baked / "shared.tiff";
    const fs::path asPath = baked / "kept.tiff", foreign = f.home.dir("elsewhere") / "precious.tiff";
    // baked/../notes.txt resolves to the data folder itself, outside baked/.
    const fs::path climbing = baked / ".." / "notes.txt";
    for (const auto& p : {own, doubleExposure, shared, asPath, foreign, climbing}) PhotoCatalogFixture::writeBytesTo(p, "x");
    // The link lies inside baked/ but points to the file outside it.
    fs::create_symlink(foreign, baked / "link.tiff");

    auto with = [](bj::object r, const fs::path& bake) { r["bakedPath"] = bake.string(); return r; };
    // s1 and s2 share one bake. usesAsPath has k's bake as its original path, and dx's bake is its
    // own original.
    f.start({with(photo("own"), own), with(photo("dx", doubleExposure.string()), doubleExposure),
             with(photo("s1"), shared), with(photo("s2"), shared),
             with(photo("k"), asPath), photo("usesAsPath", asPath.string()),
             with(photo("foreign"), foreign), with(photo("link"), baked / "link.tiff"), with(photo("climb"), climbing)});
    // All 7 records are removed, whatever happens to their bakes.
    EXPECT_EQ(f.send("deletePhotos", {{"photoIds", bj::array{"own", "dx", "s1", "k", "foreign", "link", "climb"}}}),
              (bj::object{{"deleted", 7}}));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(doubleExposure)) << "a double exposure's JPEG is its bake";
    EXPECT_TRUE(fs::exists(shared)) << "still the bake of s2";
    EXPECT_TRUE(fs::exists(asPath)) << "still the original of another record";
    EXPECT_TRUE(fs::exists(foreign)) << "outside baked/, directly or through a link";
    EXPECT_TRUE(fs::exists(climbing)) << "outside baked/ through ..";

    // The last record that names a bake takes it along.
    f.send("deletePhotos", {{"photoIds", bj::array{"s2"}}});
    // With s1 already gone, s2 is the last record naming the shared bake, so it goes too.
    EXPECT_FALSE(fs::exists(shared));
}

// The trash follows the freedesktop layout under XDG_DATA_HOME: file contents in files/ and
// .trashinfo records in info/.
fs::path trashFiles() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files"; }
fs::path trashInfo() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "info"; }

TEST(DeletePhotos, TrashesAnOriginalOnlyWhenNoRemainingRecordUsesIt) {
    PhotoCatalogFixture f;
    const fs::path roll = f.home.dir("roll");
    const fs::path shared = roll / "shared.tif", linked = roll / "linked.tif", pointed = roll / "pointed.tif";
    for (const auto& p : {shared, linked, pointed}) PhotoCatalogFixture::writeBytesTo(p, p.filename().string());
    fs::create_hard_link(linked, roll / "hard.tif");
    fs::create_symlink(pointed, roll / "soft.tif");
    // V names shared.tif through "/./", H is a hard link to linked.tif, and S is a symlink to
    // pointed.tif.
    f.start({photo("O", shared.string()), photo("V", (roll / "." / "shared.tif").string()),
             photo("L", linked.string()), photo("H", (roll / "hard.tif").string()),
             photo("P", pointed.string()), photo("S", (roll / "soft.tif").string())});

    // Each original is still used by another record under another name.
    EXPECT_EQ(f.send("deletePhotos", {{"photoIds", bj::array{"O", "L", "S"}}, {"deleteOriginals", true}}),
              (bj::object{{"deleted", 3}}));
    // The symlink soft.tif stays as well as its target.
    for (const auto& p : {shared, linked, pointed, roll / "soft.tif"}) EXPECT_TRUE(fs::exists(p)) << p;

    // Without deleteOriginals the last user of a file leaves it in place.
    EXPECT_EQ(f.send("deletePhotos", {{"photoIds", bj::array{"H"}}}), (bj::object{{"deleted", 1}}));
    EXPECT_TRUE(fs::exists(roll / "hard.tif"));

    // The last user of a file sends it to the trash, restorable.
    EXPECT_EQ(f.send("deletePhotos", {{"photoIds", bj::array{"V", "P"}}, {"deleteOriginals", true}}),
              (bj::object{{"deleted", 2}}));
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(pointed));
    // The trashed copy has the original's length, and the original was written with its own file
    // name as content.
    EXPECT_EQ(test::readBytes(trashFiles() / "shared.tif").size(), std::string("shared.tif").size());
    std::ifstream info(trashInfo() / "shared.tif.trashinfo");
    std::string text((std::istreambuf_iterator<char>(info)), {});
    // The .trashinfo records the original full path, which is what a restore uses.
    EXPECT_NE(text.find("Path=" + shared.string()), std::string::npos) << text;
}

// The names the trash holds, from its .trashinfo files (the original paths).
std::set<std::string> trashedNames() {
    // An empty set when the info folder was never made, because nothing was trashed.
    std::set<std::string> names;
    if (!fs::exists(trashInfo())) return names;
    for (const auto& e : fs::directory_iterator(trashInfo())) {
        std::ifstream info(e.path());
        std::string line;
        // rfind at position 0 tests only for a leading "Path=", and substr(5) drops that prefix.
        while (std::getline(info, line))
            if (line.rfind("Path=", 0) == 0) names.insert(line.substr(5));
    }
    return names;
}

// One original named three ways by three records, all deleted together: the
// name through a linked folder is the same folder entry as the real name and
// goes with it (the reply reports no name of it as left behind), while the
// hard link is a name of its own and goes to the trash too.
TEST(DeletePhotos, OneOriginalUnderThreeNamesLeavesNoNameBehind) {
    PhotoCatalogFixture f;
    const fs::path roll = f.home.dir("roll");
    const fs::path original = roll / "r" / "a.tif";
    PhotoCatalogFixture::writeBytesTo(original, "a");
    fs::create_directory_symlink(roll / "r", roll / "linked");
    fs::create_hard_link(original, roll / "hard.tif");
    // D's path goes through "..", S's through the linked folder, and H is a second name of the
    // same file. K names a file that does not exist and is kept.
    f.start({photo("D", (roll / "r" / ".." / "r" / "a.tif").string()), photo("S", (roll / "linked" / "a.tif").string()),
             photo("H", (roll / "hard.tif").string()), photo("K", (roll / "kept.tif").string())});
    EXPECT_EQ(f.send("deletePhotos", {{"photoIds", bj::array{"D", "S", "H"}}, {"deleteOriginals", true}}),
              (bj::object{{"deleted", 3}}));
    EXPECT_FALSE(fs::exists(original));
    EXPECT_FALSE(fs::exists(roll / "hard.tif"));
    // Two entries are expected: the real name and the hard link, each holding the single byte 'a'.
    std::size_t trashed = 0;
    for (const auto& e : fs::directory_iterator(trashFiles())) {
        ++trashed;
        EXPECT_EQ(test::readBytes(e.path()), std::vector<std::uint8_t>{'a'}) << e.path();
    }
    EXPECT_EQ(trashed, 2u);
    EXPECT_EQ(f.ids(), (bj::array{"K"}));
}

// A file the deleted records named twice, as a symlink and its real name or
// as two hard links, in either order: every name goes to the trash (a
// symlink as the link itself), none stays behind unsaid.
TEST(DeletePhotos, EveryNameTheDeletedRecordsGaveAFileGoesToTheTrash) {
    PhotoCatalogFixture f;
    struct Case {
        const char* folder;
        bool symlink;       // else a hard link
        bool linkListedFirst;
    };
    // The symlink is listed before and after its target, and the hard link case is two names of
    // one file.
    const Case cases[] = {{"soft-first", true, true}, {"soft-last", true, false}, {"hard", false, true}};
    bj::array records, ids;
    std::set<std::string> names;
    for (const auto& c : cases) {
        const fs::path roll = f.home.dir(c.folder);
        const fs::path real = roll / "real.tif", other = roll / "other.tif";
        PhotoCatalogFixture::writeBytesTo(real, c.folder);
        if (c.symlink) fs::create_symlink(real, other);
        else fs::create_hard_link(real, other);
        const std::string realId = std::string(c.folder) + "-real", otherId = std::string(c.folder) + "-other";
        records.push_back(photo(realId, real.string()));
        records.push_back(photo(otherId, other.string()));
        // linkListedFirst decides which of the pair comes first in the ids sent.
        ids.push_back(bj::string(c.linkListedFirst ? otherId : realId));
        ids.push_back(bj::string(c.linkListedFirst ? realId : otherId));
        names.insert({real.string(), other.string()});
    }
    records.push_back(photo("K", (f.home.dir("kept") / "k.tif").string()));
    f.start(records);

    EXPECT_EQ(f.send("deletePhotos", {{"photoIds", ids}, {"deleteOriginals", true}}), (bj::object{{"deleted", 6}}));
    // symlink_status looks at a name itself, so a symlink left behind is caught even when its
    // target is gone.
    for (const auto& name : names) EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name << " stayed";
    EXPECT_EQ(trashedNames(), names);
    // Each file is in the trash whole, restorable.
    std::multiset<std::string> contents;
    // Only regular files are read. A symlink trashed as itself is skipped, so each soft case adds
    // one content.
    for (const auto& e : fs::directory_iterator(trashFiles()))
        if (fs::is_regular_file(fs::symlink_status(e.path()))) {
            const auto bytes = test::readBytes(e.path());
            contents.insert(std::string(bytes.begin(), bytes.end()));
        }
    // The hard case adds "hard" twice, once for each name sent to the trash.
    EXPECT_EQ(contents, (std::multiset<std::string>{"soft-first", "soft-last", "hard", "hard"}));
    EXPECT_EQ(f.ids(), (bj::array{"K"}));
}

TEST(DeletePhotos, AnOriginalThatCannotBeTrashedStaysAndIsListed) {
    PhotoCatalogFixture f;
    const fs::path roll = f.home.dir("roll");
    const fs::path a = roll / "a.tif", b = roll / "b.tif";
    PhotoCatalogFixture::writeBytesTo(a, "a");
    PhotoCatalogFixture::writeBytesTo(b, "b");
    // A trash that cannot be made: its folder's name is taken by a file.
    PhotoCatalogFixture::writeBytesTo(fs::path(std::getenv("XDG_DATA_HOME")) / "Trash", "not a folder");
    // gone.tif does not exist, so it cannot be trashed either.
    f.start({photo("A", a.string()), photo("B", b.string()), photo("G", (roll / "gone.tif").string())});
    auto reply = f.send("deletePhotos", {{"photoIds", bj::array{"A", "G"}}, {"deleteOriginals", true}});
    EXPECT_EQ(reply.at("deleted"), 2);
    // noPapelera lists, in request order, every original that could not go to the trash, the
    // missing one included; the records are still deleted.
    EXPECT_EQ(reply.at("noPapelera"), (bj::array{a.string(), (roll / "gone.tif").string()}));
    EXPECT_TRUE(fs::exists(a)) << "never deleted as a fallback";
    EXPECT_EQ(f.ids(), (bj::array{"B"}));
}

TEST(DeletePhotos, AReadOnlyFolderKeepsItsOriginal) {
    // As the superuser, the read-only folder would not stop the removal.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    PhotoCatalogFixture f;
    const fs::path roll = f.home.dir("locked");
    const fs::path a = roll / "a.tif";
    PhotoCatalogFixture::writeBytesTo(a, "a");
    // Read and search only, so no entry in the folder can be removed or renamed.
    fs::permissions(roll, fs::perms::owner_read | fs::perms::owner_exec);
    f.start({photo("A", a.string())});
    auto reply = f.send("deletePhotos", {{"photoIds", bj::array{"A"}}, {"deleteOriginals", true}});
    // Write permission comes back right after the call, before any check, whatever the checks
    // find.
    fs::permissions(roll, fs::perms::owner_all);
    EXPECT_EQ(reply.at("noPapelera"), (bj::array{a.string()}));
    EXPECT_TRUE(fs::exists(a));
}

TEST(DuplicatePhoto, InsertsAVirtualCopyRightAfterItsOriginalWithItsOwnFiles) {
    PhotoCatalogFixture f;
    writeDerived({"P"});
    bj::object original = photo("P");
    original["bakedPath"] = "/somewhere/P.tiff";
    original["bakedFilmStock"] = "portra400";
    original["edits"] = R"({"exposure":0.3})";
    original["thumbnail"] = (PhotoCatalogFixture::dataDir() / "thumbs" / "P.jpg").string();
    bj::object bare = photo("N");
    bare["thumbnail"] = "/old/N.jpg";
    f.start({original, photo("Q"), bare});

    auto reply = f.send("duplicatePhoto", {{"photoId", "P"}});
    ASSERT_EQ(reply.size(), 1u);
    const std::string id(reply.at("id").as_string());
    // 36 characters fits the hyphenated UUID form. No lower-case hex letter may appear.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << "upper case";
    // The copy sits directly after P, not at the end.
    EXPECT_EQ(f.ids(), (bj::array{"P", bj::string(id), "Q", "N"}));

    bj::object copy = *f.record(id);
    EXPECT_EQ(copy.at("isVirtualCopy"), true);
    // The copy drops the bake's path, while bakedFilmStock and the edits are kept.
    EXPECT_FALSE(copy.contains("bakedPath"));
    for (const char* kept : {"path", "bakedFilmStock", "edits", "rating"}) EXPECT_EQ(copy.at(kept), original.at(kept)) << kept;
    const fs::path data = PhotoCatalogFixture::dataDir();
    // The copy's thumbnail points to its own file under its id, with the bytes of P's thumbnail;
    // the feature print is copied the same way.
    EXPECT_EQ(copy.at("thumbnail"), bj::string((data / "thumbs" / (id + ".jpg")).string()));
    EXPECT_EQ(test::readBytes(data / "thumbs" / (id + ".jpg")), test::readBytes(data / "thumbs" / "P.jpg"));
    EXPECT_EQ(test::readBytes(data / "featureprints" / (id + ".fp")), test::readBytes(data / "featureprints" / "P.fp"));
    EXPECT_TRUE(f.record("P")->contains("bakedPath")) << "the original is unchanged";

    // Without a thumbnail file the copy keeps the original's.
    auto second = f.send("duplicatePhoto", {{"photoId", "N"}});
    EXPECT_EQ(f.record(second.at("id").as_string())->at("thumbnail"), "/old/N.jpg");
    EXPECT_EQ(f.send("duplicatePhoto", {{"photoId", "nobody"}}), (bj::object{{"error", "not_found"}}));
}

std::size_t cachedPreviews() {
    // The count of entries in the shared engine's preview cache.
    return engine::ImageProcessor::shared().withRenderCaches([](engine::RenderCaches& c) { return c.preview.keys().size(); });
}

// Roll references and pooled roll colours are found by roll: a new roll makes
// the converted previews stale; other fields leave them.
TEST(UpdatePhotoMeta, ANewRollEmptiesTheConvertedPreviews) {
    PhotoCatalogFixture f;
    const fs::path negative = test::writeTiff(f.home.dir("roll") / "neg.tif", test::syntheticNegative(120, 80));
    f.start({photo("P", negative.string())});
    // A negative preview fills the cache, so the checks below can see it emptied.
    f.send("fastPreview", {{"path", negative.string()}, {"filmStock", "generic"}, {"isNegative", true}});
    ASSERT_GT(cachedPreviews(), 0u);
    // A notes change leaves the cached previews.
    f.send("updatePhotoMeta", {{"photoId", "P"}, {"field", "notes"}, {"value", "x"}});
    EXPECT_GT(cachedPreviews(), 0u);
    // A roll change empties the preview cache.
    f.send("updatePhotoMeta", {{"photoId", "P"}, {"field", "roll"}, {"value", "R2"}});
    EXPECT_EQ(cachedPreviews(), 0u);
}

}  // namespace
