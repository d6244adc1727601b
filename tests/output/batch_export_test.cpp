// Batch export and copies of the originals below the bridge: naming, the full
// disk, stopping, and byte copies, with photos and records made by the test.
#include "output/BatchExport.h"
#include "output/ExportNaming.h"
#include "output/RawExport.h"

#include "imaging/codec/Decode.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;

namespace {

// A folder of small negatives and their records, looked up like the catalog.
struct Photos {
    // Each instance owns a temporary home with an originals folder and an output folder. records
    // holds the catalogue entries, and ids keeps their insertion order, which becomes the batch
    // order.
    test::TempHome home;
    fs::path originals = home.dir("originals");
    fs::path out = home.dir("out");
    std::map<std::string, library::SharedRecord> records;
    std::vector<std::string> ids;

    // The record is a JSON object holding the id, the full path and the file name. Adding the same
    // id again replaces the record but appends the id a second time.
    void add(const std::string& id, const fs::path& path) {
        records[id] = std::make_shared<const library::PhotoRecord>(
            bj::object{{"id", id}, {"path", path.string()}, {"filename", path.filename().string()}});
        ids.push_back(id);
    }
    fs::path negative(const std::string& name) {
        const fs::path p = originals / name;
        test::writeTiff(p, test::syntheticNegative(48, 32));
        return p;
    }
    // The record lookup returns nullptr for ids never added, and the default log discards its
    // lines.
    output::ExportEnvironment env() {
        output::ExportEnvironment e;
        e.record = [this](const std::string& id) -> library::SharedRecord {
            auto it = records.find(id);
            return it == records.end() ? nullptr : it->second;
        };
        e.systemLog = [](const std::string&) {};
        return e;
    }
    // By default a batch exports every added id as JPEG into out.
    output::BatchExportOptions batch() {
        output::BatchExportOptions o;
        o.photoIds = ids;
        o.look.format = "jpeg";
        o.folder = out;
        return o;
    }
};

using test::filesIn;

}  // namespace

// In "custom" mode with a prefix, names are numbered from start, zero-padded to three digits, with
// the suffix ignored. A start below 1 begins at 001, and 999 is followed by 1000. An empty prefix
// falls back to base plus suffix, and the mode must match exactly.
TEST(ExportNaming, PrefixNumberOrBaseAndSuffix) {
    struct Case {
        const char* mode;
        const char* prefix;
        const char* suffix;
        std::int64_t start;
        std::vector<std::string> expected;  // for the bases "a", "b", "c"
    };
    const Case cases[] = {
        {"custom", "Roll", "", 998, {"Roll-998", "Roll-999", "Roll-1000"}},
        {"custom", "Roll", "_x", 0, {"Roll-001", "Roll-002", "Roll-003"}},
        {"custom", "Roll", "", -5, {"Roll-001", "Roll-002", "Roll-003"}},
        {"custom", "", "_web", 1, {"a_web", "b_web", "c_web"}},  // no prefix: the suffix rule
        {"Custom", "Roll", "", 1, {"a", "b", "c"}},              // only exactly "custom"
        {"custom", "a/b:c", "", 1, {"a-b-c-001", "a-b-c-002", "a-b-c-003"}},
        {"suffix", "", "../x", 1, {"a-x", "b-x", "c-x"}},
    };
    for (const auto& c : cases) {
        output::ExportNaming naming(c.mode, c.prefix, c.suffix, c.start);
        std::vector<std::string> got;
        for (const char* base : {"a", "b", "c"}) got.push_back(naming.next(base));
        EXPECT_EQ(got, c.expected) << c.mode << " " << c.prefix << " " << c.suffix;
    }
    // exportBase drops directories after either slash kind and then the extension. ".." and an
    // empty name fall back to "export".
    const std::pair<const char*, const char*> bases[] = {
        {"IMG_0001.CR3", "IMG_0001"}, {"a/../../x.jpg", "x"}, {"dir\\y.tif", "y"},
        {"..", "export"},             {"", "export"},          {"noext", "noext"},
    };
    for (const auto& [stored, base] : bases) EXPECT_EQ(output::exportBase(stored), base) << stored;
    // The extension keeps its case and is empty when the name has none.
    EXPECT_EQ(output::originalNameParts("/p/IMG_1.ARW").extension, "ARW");
    EXPECT_EQ(output::originalNameParts("/p/scan").extension, "");
}

TEST(BatchExport, FullDiskStopsAndCountsTheRestAsFailed) {
    Photos f;
    for (int i = 0; i < 5; ++i) f.add("p" + std::to_string(i), f.negative("n" + std::to_string(i) + ".tiff"));
    auto env = f.env();
    // calls counts every write attempt, including the failing one.
    int calls = 0;
    // A volume that holds two files: the third write finds it full.
    env.writer = [&](const imaging::Image& img, const fs::path& to, std::string_view format, double q,
                     std::string_view space, const output::EmbeddedMetadata* m, output::Placement placement,
                     fs::path* placedAt) -> std::optional<output::WriteFailure> {
        if (++calls > 2) return output::WriteFailure{"write: No space left on device", ENOSPC};
        return output::exportImage(img, to, format, q, space, m, placement, placedAt);
    };
    std::vector<std::pair<int, int>> events;
    env.progress = [&](int w, int t) { events.emplace_back(w, t); };
    auto r = output::runBatchExport(f.batch(), env);
    // The three photos not written count as failed, and error carries the reply's text for a full
    // disk.
    EXPECT_EQ(bj::serialize(output::batchExportReply(r)),
              R"({"exported":2,"failed":3,"skipped":0,"protected":0,"total":5,"error":"disco lleno","folder":")" +
                  f.out.string() + "\"}");
    // Progress is reported only for the two writes that succeeded.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}}));
    EXPECT_EQ(calls, 3);  // nothing is tried after the disk filled
    // Exactly the two whole files: no reservation or temporary is left.
    ASSERT_EQ(filesIn(f.out), (std::vector<std::string>{"n0.jpg", "n1.jpg"}));
    // Each file left in the folder must decode, so both are whole.
    for (const auto& name : filesIn(f.out)) EXPECT_TRUE(imaging::decodeImage(f.out / name)) << name;
}

TEST(BatchExport, OtherWriteFailuresAreLoggedAndTheBatchGoesOn) {
    Photos f;
    for (int i = 0; i < 3; ++i) f.add("p" + std::to_string(i), f.negative("n" + std::to_string(i) + ".tiff"));
    auto env = f.env();
    int calls = 0;
    env.writer = [&](const imaging::Image& img, const fs::path& to, std::string_view format, double q,
                     std::string_view space, const output::EmbeddedMetadata* m, output::Placement placement,
                     fs::path* placedAt) -> std::optional<output::WriteFailure> {
        // Only the second write fails; the writes before and after it go through the real
        // exporter.
        if (++calls == 2) return output::WriteFailure{"create: Permission denied", EACCES};
        return output::exportImage(img, to, format, q, space, m, placement, placedAt);
    };
    std::vector<std::string> log;
    env.systemLog = [&](const std::string& line) { log.push_back(line); };
    std::vector<std::pair<int, int>> events;
    env.progress = [&](int w, int t) { events.emplace_back(w, t); };
    auto r = output::runBatchExport(f.batch(), env);
    EXPECT_EQ(r.exported, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.error, "create: Permission denied");
    // The event after a failed write repeats the count of written files.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{1, 3}, {1, 3}, {2, 3}}));
    // The log line names the file the failed photo would have had.
    EXPECT_EQ(log, std::vector<std::string>{"EXPORT: fallo en n1.jpg: create: Permission denied"});
    // Nothing stands under the failed photo's name; its name was used up.
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"n0.jpg", "n2.jpg"}));
}

TEST(BatchExport, StopsAfterThePhotoInHand) {
    Photos f;
    for (int i = 0; i < 6; ++i) f.add("p" + std::to_string(i), f.negative("n" + std::to_string(i) + ".tiff"));
    auto env = f.env();
    int written = 0;
    env.progress = [&](int w, int) { written = w; };
    // The stop request turns true once two files are written, so the next photo is not started.
    env.stopRequested = [&] { return written >= 2; };
    auto o = f.batch();
    o.nameMode = "custom";
    o.namePrefix = "Roll";
    auto r = output::runBatchExport(o, env);
    EXPECT_EQ(r.error, "cancelado");
    EXPECT_EQ(r.exported, 2);
    EXPECT_EQ(r.failed + r.skipped, 0);  // photos not reached count nowhere
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"Roll-001.jpg", "Roll-002.jpg"}));
}

// onePhoto is 49152 bytes. With the budget set to exactly that, the peak stays within it.
TEST(BatchExport, SecondPhotoWaitsWhenPixelsWouldExceedTheBudget) {
    Photos f;
    for (int i = 0; i < 3; ++i) f.add("p" + std::to_string(i), f.negative("n" + std::to_string(i) + ".tiff"));
    auto env = f.env();
    const std::size_t onePhoto = 2 * std::size_t(48 * 32) * 16;
    env.pixelBudgetBytes = onePhoto;  // room for one photo only: nothing renders ahead
    auto alone = output::runBatchExport(f.batch(), env);
    EXPECT_LE(alone.peakPixelBytes, onePhoto);
    EXPECT_EQ(alone.exported, 3);
    fs::remove_all(f.out);
    fs::create_directories(f.out);
    // With 1536 << 20 bytes (1.5 GiB) of budget, the peak exceeds one photo, showing that more
    // than one was held at once.
    env.pixelBudgetBytes = std::size_t(1536) << 20;
    auto paired = output::runBatchExport(f.batch(), env);
    EXPECT_GT(paired.peakPixelBytes, onePhoto);
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"n0.jpg", "n1.jpg", "n2.jpg"}));
}

TEST(RawExport, ByteCopiesNamedByTheBatchRuleNeverReplacing) {
    Photos f;
    const fs::path a = f.negative("IMG_1.TIF"), b = f.originals / "scan", link = f.originals / "link.tif";
    test::writeBytes(b, {1, 2, 3, 4});
    fs::create_symlink(a, link);
    // Gives a fixed old timestamp to both access and modification times, so a copy that keeps the
    // time can be told from one stamped at copy time.
    struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), old, 0), 0);
    f.add("a", a);
    f.add("gone", f.originals / "missing.ARW");
    f.add("b", b);
    f.add("l", link);
    f.ids.push_back("unknown");
    std::vector<std::string> log;
    auto env = f.env();
    env.systemLog = [&](const std::string& line) { log.push_back(line); };
    std::vector<std::pair<int, int>> events;
    env.progress = [&](int w, int t) { events.emplace_back(w, t); };

    // Custom names start at 7: a gets 007, the missing original uses 008, b has no extension and
    // gets "Scan-009.", and the link gets 010 with its own lower-case extension.
    output::RawExportOptions o{.photoIds = f.ids, .nameMode = "custom", .namePrefix = "Scan", .startSeq = 7,
                               .folder = f.out};
    auto r = output::runRawExport(o, env);
    // total counts all five ids, including the unknown one. The error is the system text for a
    // missing file, and the failure count appears under the key "fallidos".
    EXPECT_EQ(bj::serialize(output::rawExportReply(r)),
              R"({"exported":3,"fallidos":1,"total":5,"folder":")" + f.out.string() +
                  R"(","error":")" + std::strerror(ENOENT) + "\"}");
    // The missing original used its number; the unknown id counts nowhere.
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"Scan-007.TIF", "Scan-009.", "Scan-010.tif"}));
    EXPECT_EQ(test::readBytes(f.out / "Scan-007.TIF"), test::readBytes(a));
    EXPECT_EQ(test::readBytes(f.out / "Scan-010.tif"), test::readBytes(a));  // a symlink copies its content
    EXPECT_FALSE(fs::is_symlink(f.out / "Scan-010.tif"));
    EXPECT_EQ(fs::last_write_time(f.out / "Scan-007.TIF"), fs::last_write_time(a));
    // The failed copy repeats the count of copied files, and the unknown id produces no event.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{1, 5}, {1, 5}, {2, 5}, {3, 5}}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("EXPORT RAW: no se pudo copiar missing.ARW: ", 0), 0u) << log[0];

    // Suffix mode, twice into one folder: the second run makes _1 copies.
    o.nameMode = "suffix";
    o.photoIds = {"a", "b"};
    o.folder = f.home.dir("card");
    output::runRawExport(o, env);
    auto again = output::runRawExport(o, env);
    EXPECT_EQ(again.exported, 2);
    // A second run into the same folder adds _1 before the extension instead of replacing the
    // first copies; an extensionless name keeps its trailing dot.
    EXPECT_EQ(filesIn(o.folder), (std::vector<std::string>{"IMG_1.TIF", "IMG_1_1.TIF", "scan.", "scan_1."}));
    EXPECT_EQ(test::readBytes(o.folder / "scan_1."), test::readBytes(b));
}

TEST(RawExport, StopsBetweenCopiesAndSaysSo) {
    Photos f;
    for (int i = 0; i < 3; ++i) f.add("p" + std::to_string(i), f.negative("n" + std::to_string(i) + ".tiff"));
    auto env = f.env();
    int copied = 0;
    env.progress = [&](int w, int) { copied = w; };
    // The stop request turns true once one copy is made, so no further copy starts.
    env.stopRequested = [&] { return copied >= 1; };
    auto r = output::runRawExport({.photoIds = f.ids, .folder = f.out}, env);
    // The reply sets cancelado to true and carries no error key.
    EXPECT_EQ(bj::serialize(output::rawExportReply(r)),
              R"({"exported":1,"fallidos":0,"total":3,"folder":")" + f.out.string() + R"(","cancelado":true})");
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"n0.tiff"}));
}
