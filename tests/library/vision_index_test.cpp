// The vision index over a real catalog with a fake analyser: what a batch
// stores and tells the page, what it leaves alone (unreadable files, unsafe
// ids), the re-index pass and its identity file, the print cache, and the
// similar-photo search.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>

#include "library/photos/DerivedFiles.h"
#include "library/tags/Tags.h"
#include "library/vision/VisionIndex.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/library/VisionFakes.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using library::vision::VisionIndex;
using Names = std::vector<std::string>;
using Calls = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fresh temporary home with a catalog loaded from it. The analyser fake is shared
// by pointer with the index, so a test can change its results between batches. Page calls and
// system log lines are captured for the checks.
struct VisionIndexTest : ::testing::Test {
    test::TempHome home;
    fs::path pics = home.dir("pics");
    test::PageLog page;
    test::LogLines systemLog;
    std::shared_ptr<library::Catalog> catalog;
    std::shared_ptr<test::FakeAnalyser> fake = std::make_shared<test::FakeAnalyser>();
    std::unique_ptr<VisionIndex> index;

    void SetUp() override {
        library::CatalogOptions o;
        o.systemLog = systemLog.sink();
        // A short save delay lets catalog.json be read back soon after waitUntilSaved.
        o.saveDelayMs = 10;
        catalog = std::make_shared<library::Catalog>(o);
        catalog->loadCatalogFromDisk();
        index = std::make_unique<VisionIndex>(catalog, test::taggerWith(fake),
                                              library::vision::VisionIndexOptions{.callPage = page.caller()});
        // These are the default results: one label and one text line. Tests clear them to model an
        // analyser that finds nothing.
        fake->labels = {{"dog", 0.9f}};
        fake->lines = {{"Señoría 1975", 0.9f}};
    }
    // The index is destroyed first, so it no longer writes records. Then the pending delayed save
    // is awaited before the temporary home, declared first, is destroyed.
    void TearDown() override {
        index.reset();
        catalog->waitUntilSaved();
    }

    // A positive picture file of one colour and a record for it.
    std::string photo(const std::string& id, float r = 0.8f, float g = 0.2f, float b = 0.2f, bj::object extra = {}) {
        // Each photo is a 64x48 file of one solid colour. Keys in extra overwrite the defaults.
        // The path is returned so it can be passed to tagPhotosSequentially.
        const fs::path file = pics / (id + ".jpg");
        test::writeJpeg(file, test::solidImage(64, 48, r, g, b));
        bj::object rec{{"id", id}, {"path", file.string()}, {"isNegative", false}};
        for (auto& kv : extra) rec[kv.key()] = kv.value();
        catalog->store().append(rec);
        return file.string();
    }
    // The shared record is kept in held_ so the returned reference stays valid. The next rec,
    // indexed or list call replaces it, so do not hold a reference across two of these calls.
    const library::PhotoRecord& rec(const std::string& id) { return *(held_ = catalog->store().find(id)); }
    bool indexed(const std::string& id) { return VisionIndex::isIndexed(rec(id)); }
    Names list(const std::string& id, const char* key) { return library::tags::tagListOf(rec(id), key); }
    static fs::path printFile(const std::string& id) { return library::featurePrintDir() / (id + ".fp"); }
    // Writes the current analyser's identity into indice.json, so a re-index treats existing
    // indexes as made by this analyser. Without the file every photo is due, as the
    // analyser-change test shows.
    void writeIdentity() {
        fs::create_directories(library::featurePrintDir());
        test::putFile(library::featurePrintDir() / "indice.json", VisionIndex::identityOf(*fake));
    }
    void reindexAndWait() {
        index->reindexAIIfNeeded();
        index->waitIdle();
    }
    // Counts the lines that begin with the re-index prefix, while holding the log's mutex.
    // rfind(prefix, 0) == 0 is a prefix check.
    std::size_t pendingLines() {
        std::lock_guard lk(systemLog.m);
        return std::count_if(systemLog.lines.begin(), systemLog.lines.end(),
                             [](const std::string& l) { return l.rfind("AI reindex: ", 0) == 0; });
    }

private:
    library::SharedRecord held_;
};

// Seven paths are reported at 3, 6 and 7 done and then a single ready call. The count is always
// sent for the final photo, even when it is not a multiple of three.
TEST_F(VisionIndexTest, BatchOfSevenStoresEveryRecordAndReportsProgress) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 7; ++i) paths.push_back(photo("p" + std::to_string(i)));
    // A virtual copy shares the first photo's file; a photo tagged by hand
    // before keeps its own tags, and one it removed stays hidden.
    catalog->store().append({{"id", "p1-copy"}, {"path", paths[0]}, {"isNegative", false}});
    // p3 has a hand tag, a hand-removed tag, and an empty AI list before the batch runs.
    catalog->store().write("p3", [](library::PhotoRecord& r) {
        r["tags"] = bj::array{"abuela"};
        r["tagsManual"] = bj::array{"abuela"};
        r["tagsQuitadas"] = bj::array{"perro"};
        r["tagsIA"] = bj::array{};
    });

    // p1-copy is not in the list: it is reached through the file it shares with p1.
    index->tagPhotosSequentially(paths);
    index->waitIdle();

    EXPECT_EQ(page.take(), (Calls{{"_orvTagProgress", "[3,7]"},
                                  {"_orvTagProgress", "[6,7]"},
                                  {"_orvTagProgress", "[7,7]"},
                                  {"_orvTagsReady", "[]"}}));
    // p1-copy is indexed, but the classify count below is 7, not 8. One analysis of a file serves
    // every record that points at it.
    for (const char* id : {"p1", "p2", "p4", "p5", "p6", "p7", "p1-copy"}) {
        EXPECT_TRUE(indexed(id)) << id;
        EXPECT_EQ(list(id, "tags"), (Names{"dog", "perro"})) << id;
        EXPECT_EQ(rec(id).at("ocrText"), "Señoría 1975") << id;
        EXPECT_EQ(list(id, "colors"), (Names{"red", "rojo"})) << id;
        // Prints are private to the owner. Each holds the fake's 4 floats, which is 16 bytes.
        EXPECT_EQ(test::modeOf(printFile(id)), 0600u) << id;
        EXPECT_EQ(fs::file_size(printFile(id)), 4 * sizeof(float)) << id;
    }
    // The AI tags are merged after the hand tag. The removed name still appears in tagsIA but
    // stays out of tags.
    EXPECT_EQ(list("p3", "tags"), (Names{"abuela", "dog"}));
    EXPECT_EQ(list("p3", "tagsIA"), (Names{"dog", "perro"}));
    EXPECT_EQ(fake->classified.load(), 7);
    catalog->waitUntilSaved();
    // catalog.json lives in the parent of the print directory. Every saved record carries aiV 4
    // after the batch.
    auto onDisk = json::parse(*test::fileText(library::featurePrintDir().parent_path() / "catalog.json"));
    ASSERT_TRUE(onDisk);
    for (const auto& r : onDisk->at("photos").as_array()) EXPECT_EQ(r.at("aiV"), 4) << r.at("id");
}

TEST_F(VisionIndexTest, BatchOfOne) {
    const std::string path = photo("solo");
    index->tagPhotosSequentially({path});
    index->waitIdle();
    // With one photo there is a single progress call, [1,1], before the ready call.
    EXPECT_EQ(page.take(), (Calls{{"_orvTagProgress", "[1,1]"}, {"_orvTagsReady", "[]"}}));
    EXPECT_TRUE(indexed("solo"));
}

TEST_F(VisionIndexTest, UnreadableFilesKeepTheirIndexAndNothingFoundIsStored) {
    const bj::object earlier{{"tags", bj::array{"viejo"}},   {"tagsIA", bj::array{"viejo"}},
                             {"ocrText", "antes"},           {"colors", bj::array{"red", "rojo"}},
                             {"aiV", 3}};
    const std::string first = photo("first");
    const std::string gone = photo("gone", 0.8f, 0.2f, 0.2f, earlier);
    const std::string notInCatalog = (pics / "stray.jpg").string();
    test::writeJpeg(notInCatalog, test::solidImage(32, 32, 0.1f, 0.5f, 0.9f));
    const std::string last = photo("last");
    // The second file disappears (an unplugged disk) while the first is analysed.
    fake->onClassify = [&](const library::vision::Picture8&) { fs::remove(gone); };

    // The stray file has no record, and the batch continues past it.
    index->tagPhotosSequentially({first, gone, notInCatalog, last});
    index->waitIdle();
    EXPECT_TRUE(indexed("first") && indexed("last"));
    // Each earlier field of the vanished photo is left exactly as it was, and no print is written
    // for it.
    for (const char* key : {"tags", "tagsIA", "ocrText", "colors", "aiV"}) EXPECT_EQ(rec("gone").at(key), earlier.at(key)) << key;
    EXPECT_FALSE(fs::exists(printFile("gone")));
    EXPECT_EQ(page.take().back().first, "_orvTagsReady");

    // Read, but nothing found: the empty result replaces the old one and the
    // photo stays due.
    const std::string grey = photo("grey", 0.5f, 0.5f, 0.5f, earlier);
    fake->onClassify = nullptr;
    fake->labels.clear();
    fake->lines.clear();
    // With makePrint false, no print is made. The empty tags, empty text and grey colours replace
    // the old values, but aiV stays 3, so the photo is still due.
    fake->makePrint = false;
    index->tagPhotosSequentially({grey});
    index->waitIdle();
    EXPECT_EQ(list("grey", "tags"), Names{});
    EXPECT_EQ(rec("grey").at("ocrText"), "");
    // A 0.5/0.5/0.5 grey is named with all four black-and-white names.
    EXPECT_EQ(list("grey", "colors"), (Names{"black and white", "blanco y negro", "bw", "byn"}));
    EXPECT_EQ(rec("grey").at("aiV"), 3);
}

TEST_F(VisionIndexTest, PrintsOnlyForSafeIdsAndTheCacheFollowsARewrite) {
    const std::string unsafe = photo("safe");
    // This record's id points outside the print directory, and it shares the safe photo's file.
    catalog->store().append({{"id", "../../escape"}, {"path", unsafe}, {"isNegative", false}});
    index->tagPhotosSequentially({unsafe});
    index->waitIdle();
    EXPECT_TRUE(indexed("../../escape"));  // indexed, but no file named after it
    std::vector<fs::path> files;
    // Every .fp file under the home is collected, to show that nothing was written at an escaped
    // path.
    for (const auto& e : fs::recursive_directory_iterator(home.root())) {
        if (e.path().extension() == ".fp") files.push_back(e.path());
    }
    EXPECT_EQ(files, std::vector<fs::path>{printFile("safe")});
    EXPECT_FALSE(index->loadFeaturePrint("../../escape"));

    // This load fills the cache. The red image gives element 2 near 0.2 × 255 = 51, within 12 to
    // allow for JPEG loss.
    auto before = index->loadFeaturePrint("safe");
    ASSERT_TRUE(before);
    EXPECT_NEAR((**before)[2], 0.2f * 255, 12);  // cached now
    // After the file is rewritten blue and tagged again, element 2 passes 200 (0.9 × 255 ≈ 229).
    // The cache therefore follows the new print instead of the old one.
    test::writeJpeg(unsafe, test::solidImage(64, 48, 0.1f, 0.2f, 0.9f));
    index->tagPhotosSequentially({unsafe});
    index->waitIdle();
    auto after = index->loadFeaturePrint("safe");
    ASSERT_TRUE(after);
    EXPECT_GT((**after)[2], 200.f);
}

TEST_F(VisionIndexTest, ReindexTakesWhatIsDueOnceAndThenIdles) {
    writeIdentity();
    const std::string indexedPath = photo("done", 0.8f, 0.2f, 0.2f, {{"aiV", 4}});
    photo("old", 0.8f, 0.2f, 0.2f, {{"aiV", 3}});
    // An aiV of "4" written as a string does not count as version 4. The photo is due, as are
    // "old" (aiV 3) and "never" (no aiV).
    photo("text", 0.8f, 0.2f, 0.2f, {{"aiV", "4"}});
    const std::string never = photo("never");
    // never-copy shares never's file. no-path has no file, and the pass skips it.
    catalog->store().append({{"id", "never-copy"}, {"path", never}, {"aiV", 4}, {"isNegative", false}});
    catalog->store().append({{"id", "no-path"}});

    reindexAndWait();
    // Three photos are pending and three are classified. "done" and "never-copy" are not analysed
    // again, yet all five end up indexed.
    EXPECT_TRUE(systemLog.has("AI reindex: 3 photos pending"));
    EXPECT_EQ(fake->classified.load(), 3);
    for (const char* id : {"done", "old", "text", "never", "never-copy"}) EXPECT_TRUE(indexed(id)) << id;
    // A re-index pass sends no progress calls, only the final ready call.
    EXPECT_EQ(page.take(), (Calls{{"_orvTagsReady", "[]"}}));
    EXPECT_FALSE(index->reindexRunning());

    // When nothing is due, the pass writes no log line, classifies nothing and makes no page call.
    reindexAndWait();  // nothing due: silent
    EXPECT_EQ(pendingLines(), 1u);
    EXPECT_EQ(fake->classified.load(), 3);
    EXPECT_TRUE(page.take().empty());
}

TEST_F(VisionIndexTest, OnePassAtATime) {
    writeIdentity();
    photo("a");
    photo("b");
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    // The first analysis blocks on the condition variable until release is set. This keeps the
    // pass running while the second call is made. Waiting idle before the release would never
    // return.
    fake->onClassify = [&](const library::vision::Picture8&) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return release; });
    };
    index->reindexAIIfNeeded();
    EXPECT_TRUE(index->reindexRunning());
    // This second call, made while the pass runs, starts no second pass. Only one pending line is
    // logged, and only two photos are classified.
    index->reindexAIIfNeeded();
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    index->waitIdle();
    EXPECT_FALSE(index->reindexRunning());
    EXPECT_EQ(pendingLines(), 1u);
    EXPECT_EQ(fake->classified.load(), 2);
}

TEST_F(VisionIndexTest, AnotherAnalyserMakesEveryPhotoDueAndDropsOldPrints) {
    const std::string a = photo("a"), b = photo("b");
    // With no indice.json, both photos are due. The second pass then finds none due, so the pass
    // must have written the identity.
    reindexAndWait();  // no identity file yet: everything is due
    EXPECT_TRUE(systemLog.has("AI reindex: 2 photos pending"));
    EXPECT_EQ(fake->classified.load(), 2);
    reindexAndWait();
    EXPECT_EQ(fake->classified.load(), 2);

    // A classifier installed later re-tags; the prints are kept.
    fake->classifier = "fake-classifier-2";
    // b's print is loaded into the cache here. The extractor change below must drop it from the
    // cache as well as from disk.
    ASSERT_TRUE(index->loadFeaturePrint("b"));
    reindexAndWait();
    EXPECT_EQ(fake->classified.load(), 4);
    EXPECT_TRUE(fs::exists(printFile("a")) && fs::exists(printFile("b")));

    // Another print extractor: the old prints go first, and a photo that
    // cannot be read now is left due instead of keeping another's index.
    fake->extractor = "fake-fp-2";
    fs::remove(b);
    reindexAndWait();
    EXPECT_EQ(fake->classified.load(), 5);
    EXPECT_TRUE(indexed("a"));
    EXPECT_FALSE(indexed("b"));
    EXPECT_FALSE(fs::exists(printFile("b")));
    EXPECT_FALSE(index->loadFeaturePrint("b"));
    EXPECT_EQ(*test::fileText(library::featurePrintDir() / "indice.json"), VisionIndex::identityOf(*fake));
}

// Prints are written straight to disk as raw floats in host byte order. The records point at paths
// that do not exist, so no analysis is involved.
struct SimilarTest : VisionIndexTest {
    void print(const std::string& id, std::vector<float> v) {
        catalog->store().append({{"id", id}, {"path", "/nowhere/" + id + ".jpg"}});
        fs::create_directories(library::featurePrintDir());
        test::putFile(printFile(id), std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
    }
};

TEST_F(SimilarTest, NearestSixtyInOrder) {
    print("target", {0, 0, 0, 0});
    // p001 to p100 lie at distances 1 to 100 along the first axis. Only the nearest 60 are
    // returned, in rising order.
    for (int i = 1; i <= 100; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "p%03d", i);
        print(id, {float(i), 0, 0, 0});
    }
    print("twin", {0, 0, 0, 0});
    // tie and p002 are both at distance 2. tie was appended later, so it comes after p002.
    print("tie", {0, 2, 0, 0});                  // as far as p002, later in the catalog
    // 12.345678 is printed with four decimals as 12.3457.
    print("odd", {12.345678f, 0, 0, 0});
    print("longer", {0, 0, 0, 0, 0});            // another length: never compared
    print("damaged", {NAN, 0, 0, 0});
    catalog->store().append({{"id", "unindexed"}, {"path", "/nowhere/u.jpg"}});

    const std::string reply = index->findSimilarPhotos("target");
    auto v = json::parse(reply);
    ASSERT_TRUE(v) << reply;
    const auto& results = v->at("results").as_array();
    ASSERT_EQ(results.size(), 60u);
    EXPECT_EQ(reply.rfind(R"({"results":[{"id":"twin","d":0.0000},{"id":"p001","d":1.0000},{"id":"p002","d":2.0000},{"id":"tie","d":2.0000},)", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"({"id":"odd","d":12.3457})"), std::string::npos);
    double last = -1;
    for (const auto& r : results) {
        const std::string id(r.at("id").as_string());
        // The target itself, a print of another length, a print holding NaN, and a record with no
        // print are never listed.
        EXPECT_TRUE(id != "longer" && id != "damaged" && id != "target" && id != "unindexed") << id;
        EXPECT_GE(r.at("d").to_number<double>(), last);
        last = r.at("d").to_number<double>();
    }

    // The same no-index error is returned for a record without a print and for an empty id.
    EXPECT_EQ(index->findSimilarPhotos("unindexed"),
              R"({"error":"Esta foto aun no tiene indice IA — espera al indexado en segundo plano"})");
    EXPECT_EQ(index->findSimilarPhotos(""),
              R"({"error":"Esta foto aun no tiene indice IA — espera al indexado en segundo plano"})");
}

TEST_F(SimilarTest, FewCandidatesAndEmptyFiles) {
    print("target", {1, 1});
    // With no other prints, the reply is an empty results array.
    EXPECT_EQ(index->findSimilarPhotos("target"), R"({"results":[]})");
    print("near", {1, 2});
    // An empty print file does not load and is never a candidate. Only near, at distance 1, is
    // returned.
    print("empty", {});
    EXPECT_FALSE(index->loadFeaturePrint("empty"));
    EXPECT_EQ(index->findSimilarPhotos("target"), R"({"results":[{"id":"near","d":1.0000}]})");
}

}  // namespace

namespace {

TEST_F(VisionIndexTest, SearchesFollowNewPrintsAndNewPhotos) {
    // The two photos are the same grey, so each is at distance 0 from the other.
    const std::string p = photo("p", 0.5f, 0.5f, 0.5f), q = photo("q", 0.5f, 0.5f, 0.5f);
    index->tagPhotosSequentially({p, q});
    index->waitIdle();
    EXPECT_EQ(index->findSimilarPhotos("p"), R"({"results":[{"id":"q","d":0.0000}]})");
    // q is rescanned brighter: its new print is used at once.
    test::writeJpeg(q, test::solidImage(64, 48, 0.9f, 0.9f, 0.9f));
    index->tagPhotosSequentially({q});
    index->waitIdle();
    const std::string moved = index->findSimilarPhotos("p");
    EXPECT_EQ(moved.find(R"("d":0.0000)"), std::string::npos) << moved;
    // A virtual copy of p joins the catalog with p's print.
    catalog->store().append({{"id", "p-copy"}, {"path", p}, {"isNegative", false}});
    index->tagPhotosSequentially({p});
    index->waitIdle();
    EXPECT_EQ(index->findSimilarPhotos("p").rfind(R"({"results":[{"id":"p-copy","d":0.0000},{"id":"q",)", 0), 0u)
        << index->findSimilarPhotos("p");
}

}  // namespace

namespace {

TEST_F(VisionIndexTest, RecordsMatchTheirFileByCanonicalPath) {
    // The disk name uses the precomposed character. The record stores the decomposed spelling of
    // the same name, and the two still match as one file.
    const fs::path file = pics / "ni\xC3\xB1o.jpg";             // ñ precomposed, as the disk has it
    const std::string decomposed = (pics / "nin\xCC\x83o.jpg").string();  // n + combining tilde
    test::writeJpeg(file, test::solidImage(40, 30, 0.2f, 0.3f, 0.9f));
    catalog->store().append({{"id", "nino"}, {"path", decomposed}, {"isNegative", false}});
    index->tagPhotosSequentially({file.string()});
    index->waitIdle();
    EXPECT_TRUE(indexed("nino"));
    EXPECT_EQ(list("nino", "colors"), (Names{"blue", "azul"}));
}

}  // namespace

namespace {

TEST_F(VisionIndexTest, QuittingStopsBetweenPhotos) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Assigning a new index destroys the fixture's one. The new index watches the shared stop
    // flag.
    index = std::make_unique<VisionIndex>(catalog, test::taggerWith(fake),
                                          library::vision::VisionIndexOptions{.callPage = page.caller(), .stop = stop});
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(photo("q" + std::to_string(i)));
    // The program starts to quit while the first photo is analysed.
    fake->onClassify = [&](const library::vision::Picture8&) { *stop = true; };
    index->tagPhotosSequentially(paths);
    index->tagPhotosSequentially(paths);
    index->reindexAIIfNeeded();
    index->waitIdle();
    EXPECT_EQ(fake->classified.load(), 1);
    // The photo in progress is still finished and stored. No page call is made at all, not even
    // the ready call.
    EXPECT_TRUE(indexed("q0"));  // the photo under way is finished and stored
    EXPECT_FALSE(indexed("q1"));
    EXPECT_TRUE(page.take().empty());
    EXPECT_FALSE(index->reindexRunning());
}

}  // namespace

namespace {

TEST_F(VisionIndexTest, WithoutAClassifierTextColoursAndPrintsAreStored) {
    fake->labels.clear();
    // This classifier name and the empty labels give no tags. The text, the colours (green for the
    // 0.1/0.7/0.2 image) and the print are still stored.
    fake->classifier = "ninguno";
    const std::string path = photo("plain", 0.1f, 0.7f, 0.2f);
    index->tagPhotosSequentially({path});
    index->waitIdle();
    EXPECT_TRUE(indexed("plain"));  // a print was made
    EXPECT_EQ(list("plain", "tags"), Names{});
    EXPECT_EQ(rec("plain").at("ocrText"), "Señoría 1975");
    EXPECT_EQ(list("plain", "colors"), (Names{"green", "verde"}));
    EXPECT_TRUE(index->loadFeaturePrint("plain"));
}

}  // namespace
