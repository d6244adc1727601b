// The jobs that make something of a photographer's files (an export, a
// bake, a sheet, a curtain, a double exposure, copies, the printing map, a
// batch) on a share that stops answering: stopped before the request, or at
// the moment the job reaches it, each answers in words within the bound,
// and what it makes once the share answers again is withdrawn (no file
// under the name, no temporary, no change to the catalog). Once the share
// answers, the same request works. Run on both kinds of share.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "bridge/Jobs.h"
#include "output/ExportTargets.h"
#include "platform/base64.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::StallingVolume;
using test::smallPicture;

bj::object record(const std::string& id, const fs::path& path) {
    return {{"id", id}, {"path", path.string()}, {"filename", path.filename().string()},
            {"width", 60}, {"height", 40}, {"isNegative", false}};
}

// One photo on the share (N1, in a roll folder) and one on the local disk
// (L); an export folder on each; the share mounted inside the home folder,
// where saves may go.
struct JobShare {
    test::PhotoCatalogFixture f;
    std::unique_ptr<StallingVolume> nas;
    test::ShareKind kind = test::ShareKind::plain;
    fs::path n1, local, out, shareOut;

    bool start() {
        const fs::path home = f.home.root() / "home";
        nas = std::make_unique<StallingVolume>(f.home.dir("nas-disk"), home / "nas", kind);
        if (!nas->mounted()) return false;
        smallPicture(nas->backing() / "roll" / "n1.tif");
        fs::create_directories(nas->backing() / "out");
        n1 = nas->mountPoint() / "roll" / "n1.tif";
        shareOut = nas->mountPoint() / "out";
        local = smallPicture(home / "photos" / "l.tif");
        out = home / "out";
        fs::create_directories(out);
        f.start({record("N1", n1), record("L", local)});
        platform::Prefs::shared().setString("orv_lang", "en");
        // What the start-up does in the background reads nothing of ours later.
        platform::ourwork::waitIdleUntil(Clock::now() + std::chrono::seconds(30));
        return true;
    }
    // The next save panel answers with `file`.
    void panelAnswers(const fs::path& file) {
        f.host->scriptedPanels.push_back({.confirmed = true, .paths = {file.string()}});
    }
    // The names in `folder` (hidden temporaries included).
    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        return names;
    }
};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// The printing map as the page sends it: a JPEG's bytes in a data URL.
std::string mapDataUrl() {
    return "data:image/jpeg;base64," + platform::base64Encode(std::string("\xFF\xD8\xFF\xE0", 4) + "map bytes");
}

struct Job {
    const char* what;
    const char* action;
    // Where the job meets the share: reading N1 (the photo's words), or
    // writing into the share's folder (the folder's words).
    bool writesOnShare;
    // The panel that asked words the answer from its token.
    bool pageWords;
    std::function<bj::object(JobShare&)> params;  // scripts the job's panels too
    // Nothing the job made stands, once the share answered and the late
    // work ended.
    std::function<void(JobShare&)> nothingLeft;
    // Its answer once the share answers.
    std::function<bool(const bj::object&)> worked;
};

enum class Moment { beforeTheRequest, asItReachesTheShare };

std::vector<Job> jobs() {
    const auto outEmpty = [](JobShare& s) { EXPECT_EQ(joined(JobShare::namesIn(s.out)), ""); };
    const auto shareOutEmpty = [](JobShare& s) { EXPECT_EQ(joined(JobShare::namesIn(s.nas->backing() / "out")), ""); };
    const auto noPanel = [](JobShare& s) { EXPECT_TRUE(s.f.host->shownPanels.empty()); };
    return {
        {"a single export", "exportPhoto", false, false,
         [](JobShare& s) {
             return bj::object{{"path", s.n1.string()}, {"format", "jpeg"}, {"targetDir", s.out.string()},
                               {"filmStock", "generic"}};
         },
         outEmpty, [](const bj::object& a) { return a.contains("exported"); }},
        {"a single export through the save panel", "exportPhoto", false, false,
         [](JobShare& s) {
             s.panelAnswers(s.out / "chosen.jpg");
             return bj::object{{"path", s.n1.string()}, {"format", "jpeg"}, {"filmStock", "generic"}};
         },
         outEmpty, [](const bj::object& a) { return a.contains("exported"); }},
        {"a bake", "bakeEdits", false, false,
         [](JobShare& s) { return bj::object{{"path", s.n1.string()}, {"photoId", "N1"}, {"filmStock", "generic"}}; },
         [](JobShare& s) {
             EXPECT_FALSE(s.f.record("N1")->contains("bakedPath"));
             EXPECT_FALSE(fs::exists(test::PhotoCatalogFixture::dataDir() / "baked" / "N1.tiff"));
         },
         [](const bj::object& a) { return a.contains("baked"); }},
        {"a contact sheet's preview", "hojaContactos", false, false,
         [](JobShare&) { return bj::object{{"photoIds", bj::array{"N1", "L"}}, {"previewOnly", true}}; },
         [](JobShare&) {}, [](const bj::object& a) { return a.contains("preview"); }},
        {"a contact sheet saved", "hojaContactos", false, false,
         [](JobShare& s) {
             s.panelAnswers(s.out / "sheet.jpg");
             return bj::object{{"photoIds", bj::array{"N1", "L"}}, {"anchoPx", 800}};
         },
         [=](JobShare& s) {
             outEmpty(s);
             noPanel(s);
         },
         [](const bj::object& a) { return a.contains("saved"); }},
        {"a strip sheet", "hojaTiras", false, false,
         [](JobShare& s) {
             s.panelAnswers(s.out / "strips.jpg");
             return bj::object{{"photoIds", bj::array{"N1", "L"}}, {"anchoPx", 800}};
         },
         outEmpty, [](const bj::object& a) { return a.contains("saved"); }},
        {"a curtain", "exportCurtain", false, false,
         [](JobShare& s) {
             s.panelAnswers(s.out / "curtain.jpg");
             return bj::object{{"photoId", "N1"}};
         },
         [=](JobShare& s) {
             outEmpty(s);
             noPanel(s);
         },
         [](const bj::object& a) { return a.contains("ok"); }},
        {"a double exposure", "doubleExpose", false, false,
         [](JobShare&) { return bj::object{{"idA", "N1"}, {"idB", "L"}}; },
         [](JobShare& s) { EXPECT_EQ(s.f.ids().size(), 2u); }, [](const bj::object& a) { return a.contains("id"); }},
        {"copies of originals", "exportRaw", false, true,
         [](JobShare& s) { return bj::object{{"photoIds", bj::array{"N1"}}, {"targetDir", s.out.string()}}; },
         outEmpty, [](const bj::object& a) { return a.at("exported") == 1; }},
        {"a single export into the share", "exportPhoto", true, false,
         [](JobShare& s) {
             return bj::object{{"path", s.local.string()}, {"format", "jpeg"}, {"targetDir", s.shareOut.string()},
                               {"filmStock", "generic"}};
         },
         shareOutEmpty, [](const bj::object& a) { return a.contains("exported"); }},
        {"a batch into the share", "exportBatch", true, true,
         [](JobShare& s) {
             return bj::object{{"photoIds", bj::array{"L"}}, {"format", "jpeg"}, {"targetDir", s.shareOut.string()}};
         },
         shareOutEmpty, [](const bj::object& a) { return a.at("exported") == 1; }},
        {"the printing map into the share", "guardarMapa", true, false,
         [](JobShare& s) {
             s.panelAnswers(s.shareOut / "map.jpg");
             return bj::object{{"datos", mapDataUrl()}, {"photoId", "L"}};
         },
         shareOutEmpty, [](const bj::object& a) { return a.contains("ok"); }},
    };
}

class SilentShareJobs : public ::testing::TestWithParam<test::ShareKind> {};

TEST_P(SilentShareJobs, EachJobAnswersInWordsWithinTheBoundAndWithdrawsWhatItMakesLate) {
    const bj::string photoWords(platform::orvNL(bridge::kFileUnansweredWords));
    const bj::string folderWords(platform::orvNL(output::kFolderUnansweredRule));
    for (const Job& job : jobs()) {
        for (const Moment moment : {Moment::beforeTheRequest, Moment::asItReachesTheShare}) {
            const char* when = moment == Moment::beforeTheRequest ? "stopped before the request" : "stopped as it reaches it";
            SCOPED_TRACE(std::string(job.what) + ", " + when);
            JobShare s;
            s.kind = GetParam();
            ORV_START_SHARE(s);
            const bj::object params = job.params(s);
            // A read stops at the photo's opening; a write at its temporary's making.
            if (moment == Moment::beforeTheRequest) s.nas->stall(StallingVolume::Stall::files);
            else if (job.writesOnShare) s.nas->stallWhenAsked(".tmp-", StallingVolume::Stall::files);
            else s.nas->stallWhenOpened("n1.tif", StallingVolume::Stall::files);
            bj::object answer;
            EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
                Clock::time_point stopped = Clock::now();
                const std::string id = s.f.sendLater(job.action, params);
                if (moment == Moment::asItReachesTheShare) {
                    const auto limit = Clock::now() + std::chrono::seconds(30);
                    while (s.nas->held() == 0 && s.f.sink->repliesFor(id).empty() && Clock::now() < limit) {
                        platform::mainqueue::runPending();
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    ASSERT_GT(s.nas->held(), 0) << "the job never reached the share";
                    stopped = Clock::now();
                }
                answer = s.f.answerTo(id);
                const auto waited = Clock::now() - stopped;
                std::cout << test::shareKindName(s.kind) << ", " << job.what << ", " << when << ": answered "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms after\n";
                // Two of the probe's bounds, and room for a loaded machine.
                EXPECT_LE(waited, std::chrono::seconds(15));
            }));
            // A folder found silent before the request is refused where it
            // is judged, in the folder rule's own words.
            const bool refusedFolder = job.writesOnShare && moment == Moment::beforeTheRequest;
            const bj::string words = refusedFolder ? folderWords
                                     : job.pageWords ? (job.writesOnShare ? "carpeta sin respuesta" : "disco sin respuesta")
                                     : job.writesOnShare ? folderWords
                                                         : photoWords;
            const auto member = [&](const char* key) { return answer.contains(key) ? answer.at(key) : bj::value(); };
            EXPECT_EQ(member("error"), words) << bj::serialize(answer);
            if (!refusedFolder) EXPECT_EQ(member("unanswered"), true) << bj::serialize(answer);
            // The late work ends once the share answers, and leaves nothing.
            s.nas->release();
            ASSERT_TRUE(platform::ourwork::waitIdleUntil(Clock::now() + std::chrono::seconds(60)));
            platform::mainqueue::runPending();
            job.nothingLeft(s);
            // No second answer came, and the same request works now.
            EXPECT_EQ(s.f.sink->repliesFor("later1").size(), 1u);
            s.f.host->shownPanels.clear();
            const bj::object again = s.f.send(job.action, job.params(s));
            EXPECT_TRUE(job.worked(again)) << bj::serialize(again);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, SilentShareJobs, ::testing::ValuesIn(test::kShareKinds), test::shareKindTestName);

}  // namespace
