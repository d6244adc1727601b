// The listing the page receives: computed keys, folders, last import ids and
// the recovery report exactly once.
#include "library/thumbnails/ThumbnailFiles.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"

#include <future>
#include <gtest/gtest.h>

#include <thread>

namespace orv::library {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

bj::object listing(Catalog& c) { return json::parse(c.catalogToJSON())->as_object(); }

// A computed URL without the version it carries.
bj::value withoutVersion(const bj::value& v) {
    if (!v.is_string()) return v;
    const std::string_view s = v.get_string();
    return bj::string(s.substr(0, s.find('?')));
}

TEST(CatalogListing, ComputedKeysFollowTheStoredOnes) {
    test::TempHome home;
    const fs::path dir = home.dir("data"), photos = home.dir("photos");
    test::putFile(photos / "here 1%.jpg", "x");
    const std::string here = (photos / "here 1%.jpg").string(), gone = (photos / "gone.jpg").string();
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();

    struct Case {
        PhotoRecord record;
        bj::object expect;  // computed keys expected; absent keys must be absent
    };
    const std::string hereURL = "file://" + photos.string() + "/here%201%25.jpg";
    const Case cases[] = {
        {{{"id", "1"}, {"path", here}, {"thumbnail", "/t/1.jpg"}, {"bakedPath", "/b/1.tiff"}},
         {{"fileURL", hereURL}, {"originalMissing", false}, {"thumbnailURL", "file:///t/1.jpg"},
          {"bakedURL", "file:///b/1.tiff"}}},
        {{{"id", "2"}, {"path", gone}, {"thumbnail", ""}, {"bakedPath", ""}},
         {{"fileURL", "file://" + gone}, {"originalMissing", true}}},
        {{{"id", "3"}, {"path", 5}}, {}},  // a path that is not text gives nothing
        {{{"id", "4"}}, {}},
        // Stored by tether ingest: recomputed, not kept.
        {{{"id", "5"}, {"path", here}, {"fileURL", "file:///old"}, {"thumbnailURL", "stale"}},
         {{"fileURL", hereURL}, {"originalMissing", false}, {"thumbnailURL", "stale"}}},
    };
    for (const auto& c : cases) catalog.store().append(c.record);
    catalog.setLastImportIds({"1", "2"});
    catalog.createFolder("Verano");

    bj::object l = listing(catalog);
    const auto& photosOut = l.at("photos").as_array();
    ASSERT_EQ(photosOut.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& got = photosOut[i].as_object();
        for (const char* k : {"thumbnailURL", "fileURL", "originalMissing", "bakedURL"}) {
            if (cases[i].expect.contains(k)) EXPECT_EQ(withoutVersion(got.at(k)), cases[i].expect.at(k)) << k;
            else EXPECT_EQ(got.contains(k), cases[i].record.contains(k)) << k;
        }
        if (cases[i].record.contains("thumbnail") && cases[i].expect.contains("thumbnailURL")) {
            EXPECT_NE(got.at("thumbnailURL").as_string().find("?v="), bj::string::npos);
        }
        for (const auto& kv : cases[i].record)
            if (!cases[i].expect.contains(kv.key())) {
                EXPECT_EQ(got.at(kv.key()), kv.value());
            }
    }
    EXPECT_EQ(l.at("lastImportIds"), (bj::array{"1", "2"}));
    EXPECT_EQ(l.at("folders").as_array().at(0).at("name"), "Verano");
    EXPECT_FALSE(l.contains("recovery"));
    EXPECT_FALSE(catalog.store().find("1")->contains("fileURL"));  // the store is untouched
}

// A thumbnail made again under the same name gets a new URL in the next
// listing, so the page never keeps the old picture; one left alone keeps its
// URL. (Every writer of thumbnails is in the thumbnails tests.)
TEST(CatalogListing, ThumbnailURLChangesWithTheFile) {
    test::TempHome home;
    const fs::path dir = home.dir("data"), thumbs = home.dir("thumbs");
    const fs::path thumb = thumbs / "a 1.jpg";
    const imaging::Image picture(8, 6);
    ASSERT_TRUE(writeThumbnailJpeg(picture, imaging::Encoding::Encoded, thumb, 0.75));
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    catalog.store().append(PhotoRecord{{"id", "a"}, {"thumbnail", thumb.string()}});
    const auto urlOf = [&] { return std::string(listing(catalog).at("photos").at(0).at("thumbnailURL").as_string()); };

    const std::string first = urlOf();
    EXPECT_EQ(first.rfind("file://" + thumbs.string() + "/a%201.jpg?v=", 0), 0u) << first;
    EXPECT_EQ(urlOf(), first);
    ASSERT_TRUE(writeThumbnailJpeg(picture, imaging::Encoding::Encoded, thumb, 0.75));
    const std::string second = urlOf();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.substr(0, second.find('?')), first.substr(0, first.find('?')));
    EXPECT_EQ(urlOf(), second);
}

TEST(CatalogListing, TheRecoveryReportIsSentOnce) {
    // Broken text, and a catalog that names "photos" twice.
    for (const char* damaged : {"{broken", R"({"photos":[{"id":"A"},{"id":"B"}],"photos":[]})"}) {
        SCOPED_TRACE(damaged);
        test::TempHome home;
        const fs::path dir = home.dir("data");
        test::putFile(dir / "catalog.json", damaged);
        test::putFile(dir / "catalog.json.bak1", R"({"photos":[{"id":"A"}]})");
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
        bj::object first = listing(catalog);
        ASSERT_TRUE(first.contains("recovery"));
        EXPECT_EQ(first.at("recovery").at("type"), "backup");
        EXPECT_EQ(first.at("recovery").at("count"), 1);
        EXPECT_FALSE(listing(catalog).contains("recovery"));
    }
}

// A file on a volume that does not answer is not said to be missing: the
// listing tells it from one truly gone (its volume unmounted), so the page
// never offers to forget a photo whose disk is only silent.
TEST(CatalogListing, AVolumeThatDoesNotAnswerIsToldFromAMissingOriginal) {
    test::TempHome home;
    const fs::path photos = home.dir("photos");
    test::putFile(photos / "a.jpg", "x");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    OriginalsProbe::Options probe;
    probe.volumeOf = [](const std::string& p) { return p.starts_with("/media/slow") ? "/media/slow" : "/"; };
    probe.mayStall = [](const std::string& volume) { return volume != "/"; };
    probe.exists = [released](const std::string& p) {
        if (p.starts_with("/media/slow")) released.wait();  // a dead network mount
        // The local disk answers later than the deadline, as on a busy
        // machine: it is late, not gone, and its files are there.
        if (p == "/") std::this_thread::sleep_for(std::chrono::milliseconds(200));
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    probe.volumeDeadline = std::chrono::milliseconds(50);
    Catalog catalog(CatalogOptions{.dataDir = home.dir("data"), .systemLog = [](const std::string&) {}, .probe = probe});
    catalog.loadCatalogFromDisk();
    catalog.store().append(PhotoRecord{{"id", "S"}, {"path", "/media/slow/roll/s.jpg"}});
    catalog.store().append(PhotoRecord{{"id", "L"}, {"path", (photos / "a.jpg").string()}});
    catalog.store().append(PhotoRecord{{"id", "U"}, {"path", "/media/unmounted-volume/u.jpg"}});
    const struct {
        const char* id;
        bool missing;
        bool unanswered;
    } expected[] = {{"S", false, true}, {"L", false, false}, {"U", true, false}};
    for (int round = 0; round < 2; ++round) {  // the second finds the first still stuck
        SCOPED_TRACE(round);
        bj::object l = listing(catalog);
        const auto& p = l.at("photos").as_array();
        ASSERT_EQ(p.size(), std::size(expected));
        for (std::size_t i = 0; i < p.size(); ++i) {
            SCOPED_TRACE(expected[i].id);
            EXPECT_EQ(p[i].at("originalMissing"), expected[i].missing);
            EXPECT_EQ(p[i].as_object().contains("originalUnanswered"), expected[i].unanswered);
            if (expected[i].unanswered) EXPECT_EQ(p[i].at("originalUnanswered"), true);
        }
    }
    release.set_value();
}

// Two calls at once (a listing while relinking) share the check of a volume
// that is slow but answers: neither may take it for unmounted, or the
// relinking would move records whose originals are in place.
TEST(OriginalsProbe, ConcurrentCallsWaitForTheSameVolumeCheck) {
    test::TempHome home;
    const fs::path photos = home.dir("photos");
    test::putFile(photos / "a.jpg", "x");
    OriginalsProbe::Options options;
    options.volumeOf = [](const std::string&) { return std::string("/"); };
    options.exists = [](const std::string& p) {
        if (p == "/") std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a disk spinning up
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    options.volumeDeadline = std::chrono::seconds(20);
    OriginalsProbe probe(options);
    const std::string path = (photos / "a.jpg").string();
    std::vector<bool> first, second;
    std::thread other([&] { first = probe.missing({path}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second = probe.missing({path});
    other.join();
    EXPECT_EQ(first, std::vector<bool>{false});
    EXPECT_EQ(second, std::vector<bool>{false});
}

// A share whose root answers while its files hang: the probe gives it up
// once it has been silent for the deadline, answers what it knows of every
// other path, and tells what another file may be.
TEST(OriginalsProbe, FilesOfAShareThatHangsAreUnansweredNotMissing) {
    test::TempHome home;
    const fs::path photos = home.dir("photos");
    test::putFile(photos / "a.jpg", "x");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    OriginalsProbe::Options options;
    options.volumeOf = [](const std::string& p) { return p.starts_with("/nas") ? "/nas" : "/"; };
    options.mayStall = [](const std::string& volume) { return volume == "/nas"; };
    options.exists = [released](const std::string& p) {
        if (p == "/nas") return true;  // from the share's cache
        if (p == "/nas/roll/quick.jpg") return true;
        if (p.starts_with("/nas/")) released.wait();
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    // Long enough that a busy machine never makes the quick answers late.
    options.volumeDeadline = std::chrono::seconds(3);
    OriginalsProbe probe(options);
    using Answer = OriginalState::Answer;
    const std::string a = (photos / "a.jpg").string(), b = (photos / "b.jpg").string();
    const std::vector<std::string_view> paths = {a, b, "/nas/roll/quick.jpg", "/nas/roll/hangs.jpg"};
    // The second call finds the share still held by the first: not asked again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto done = std::async(std::launch::async, [&] { return probe.check(paths); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "waited on the hanging share";
        const ProbeAnswer found = done.get();
        std::vector<Answer> answers;
        for (const auto& st : found.states) answers.push_back(st.answer);
        const std::vector<Answer> expected = {Answer::present, Answer::absent,
                                              round == 0 ? Answer::present : Answer::unanswered, Answer::unanswered};
        EXPECT_EQ(answers, expected);
        EXPECT_EQ(probe.missing(paths), (std::vector<bool>{false, true, true, true}));

        // Against those originals, another file is perhaps one of them only
        // when it lies on the share or did not answer itself.
        const ProbedFiles originals(paths, found);
        const struct {
            OriginalState state;
            ProbeVolume volume;
            std::string_view path;
            ProbedFiles::Match match;
        } cases[] = {
            {{Answer::absent}, {"/"}, "/elsewhere/new.jpg", ProbedFiles::Match::none},
            {{Answer::present, 7, 7}, {"/"}, "/elsewhere/old.jpg", ProbedFiles::Match::none},
            {{Answer::present, 7, 7}, {"/nas"}, "/nas/other/old.jpg", ProbedFiles::Match::perhaps},
            {{Answer::present, 7, 7}, {"/"}, "/nas/roll/../roll/hangs.jpg", ProbedFiles::Match::perhaps},
            {{Answer::unanswered}, {"/nas"}, "/nas/x.jpg", ProbedFiles::Match::perhaps},
        };
        for (const auto& c : cases) EXPECT_EQ(originals.match(c.path, c.state, c.volume), c.match) << c.path;
    }
    release.set_value();
}

// A share's own root is on the share, not on the disk that holds the folder
// it is mounted in: while the share hangs whole, a question about its root
// is given up within the bound like one about a folder on it, and the volume
// named is the share's.
TEST(OriginalsProbe, AShareRootIsAskedOnTheShare) {
    test::TempHome home;
    const fs::path photos = home.dir("photos");
    test::putFile(photos / "a.jpg", "x");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto onShare = [](const std::string& p) { return p == "/nas" || p.starts_with("/nas/"); };
    OriginalsProbe::Options options;
    options.volumeOf = [onShare](const std::string& p) { return onShare(p) ? "/nas" : "/"; };
    options.mayStall = [](const std::string& volume) { return volume == "/nas"; };
    options.exists = [released, onShare](const std::string& p) {
        if (onShare(p)) released.wait();
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    options.volumeDeadline = std::chrono::milliseconds(500);
    OriginalsProbe probe(options);
    using Answer = OriginalState::Answer;
    const std::string a = (photos / "a.jpg").string();
    const std::vector<std::string_view> paths = {"/nas", "/nas/roll", a};
    auto done = std::async(std::launch::async, [&] { return probe.check(paths); });
    const bool answered = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();  // a check that waited on the share ends now, so a failure does not hang the test
    ASSERT_TRUE(answered) << "waited on the hanging share";
    const ProbeAnswer found = done.get();
    std::vector<Answer> answers;
    for (const auto& st : found.states) answers.push_back(st.answer);
    EXPECT_EQ(answers, (std::vector<Answer>{Answer::unanswered, Answer::unanswered, Answer::present}));
    EXPECT_EQ(found.volumes[found.states[0].volume].point, "/nas");
    EXPECT_TRUE(found.volumes[found.states[0].volume].mayStall);
    const ProbeVolume root = probe.volumeOf("/nas");
    EXPECT_EQ(root.point, "/nas");
    EXPECT_TRUE(root.mayStall);
}

}  // namespace
}  // namespace orv::library

// Only volumes that can stop answering are held to the deadline.
TEST(OriginalsProbe, OnlyNetworkAndRemovableVolumesMayStall) {
    const struct {
        const char* point;
        const char* type;
        bool mayStall;
    } cases[] = {
        {"/", "ext4", false},          {"/", "overlay", false},         {"/home", "btrfs", false},
        {"/mediateca", "xfs", false},  {"/srv/fotos", "nfs4", true},    {"/srv/nas", "cifs", true},
        {"/home/u/nas", "fuse.sshfs", true}, {"/media/u/CARD", "vfat", true}, {"/run/media/u/DISK", "exfat", true},
        {"/mnt", "ext4", true},
        // A virtual machine's shares of its host, user-space file systems on
        // a drive, automount points: each answers only while something else does.
        {"/srv/host", "virtiofs", true}, {"/srv/vbox", "vboxsf", true}, {"/srv/vmware", "vmhgfs", true},
        {"/srv/parallels", "prl_fs", true}, {"/srv/windows", "drvfs", true}, {"/srv/usb", "fuseblk", true},
        {"/net", "autofs", true}, {"/srv/cluster", "beegfs", true},
        {"/srv/tmp", "tmpfs", false}, {"/boot/efi", "vfat", false},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::library::mountMayStall(c.point, c.type), c.mayStall) << c.point << " " << c.type;
}
