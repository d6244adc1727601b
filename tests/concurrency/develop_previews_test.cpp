// Fast previews from many threads: a burst of calls each answered exactly
// once, heal reports that stay on their own thread, and preview files
// written concurrently.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "adjust/HealInforme.h"
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "develop/PreviewFiles.h"
#include "platform/json.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using namespace orv;

// Replies are only delivered on the main thread, which the test drains itself, so the vector needs
// no lock.
struct Recorded : bridge::PageSink {
    std::vector<std::pair<std::string, std::string>> replies;  // main thread only
    void deliverReply(const std::string& id, const std::string& json) override { replies.emplace_back(id, json); }
    void callPage(const std::string&, const std::string&) override {}
};

TEST(DevelopConcurrency, BurstOfPreviewsIsAnsweredOncePerCall) {
    test::TempHome home;
    const fs::path photo = test::writePng(home.dir("fotos") / "p.png", test::gradientImage(400, 300));
    auto sink = std::make_shared<Recorded>();
    bridge::BridgeOptions opts;
    // Without the default groups only the preview actions are installed, so fastPreview is the
    // only action this bridge handles.
    opts.installGroups = false;
    auto b = bridge::AppBridge::create(sink, opts);
    bridge::installPreviewActions(*b);

    constexpr int kCalls = 30;
    for (int i = 0; i < kCalls; ++i) {
        // A slider dragged through 30 positions, drafts and full previews mixed.
        boost::json::object m{{"action", "fastPreview"},
                              {"callbackId", "c" + std::to_string(i)},
                              {"path", photo.string()},
                              {"previewMaxDim", i % 3 == 0 ? 0 : 800},
                              {"maxW", 200},
                              {"maxH", 200},
                              {"params", boost::json::object{{"exposure", i * 0.05}}}};
        b->receive(m);
    }
    // Not a time limit on the work: only a guard so a lost answer fails
    // instead of hanging the suite.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (sink->replies.size() < kCalls && std::chrono::steady_clock::now() < giveUp) {
        // The loop sleeps only when a pass ran nothing, so delivered replies are taken up without
        // delay.
        if (platform::mainqueue::runPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Waiting for the pool and then draining the main queue completely means a late second answer
    // to any call would be recorded before the counts are checked.
    platform::GlobalQueue::shared().waitIdle();
    while (platform::mainqueue::runPending() > 0) {}

    std::map<std::string, int> answers;
    for (const auto& [id, json] : sink->replies) {
        ++answers[id];
        auto v = json::parse(json);
        ASSERT_TRUE(v && v->is_object()) << json.substr(0, 200);
        EXPECT_TRUE(v->as_object().contains("preview")) << json.substr(0, 200);
    }
    // Thirty distinct ids, each seen once, show that no call was dropped and none was answered
    // twice.
    EXPECT_EQ(answers.size(), std::size_t(kCalls));
    for (const auto& [id, n] : answers) EXPECT_EQ(n, 1) << id;
    EXPECT_EQ(b->pendingAnswers(), 0u);
}

// A HealInformeScope makes the given report the current one for its thread; healInformeActual
// returns it inside the scope and nullptr once the scope has ended.
TEST(DevelopConcurrency, HealReportsStayOnTheirThread) {
    constexpr int kThreads = 8;
    std::vector<std::vector<adjust::HealDonante>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            adjust::HealInforme informe;
            {
                adjust::HealInformeScope scope(informe);
                for (int k = 0; k < 200; ++k) {
                    adjust::HealInforme* mine = adjust::healInformeActual();
                    ASSERT_EQ(mine, &informe);
                    // Each entry carries its thread's index t, so an entry written into another
                    // thread's report would fail the check on indice below.
                    mine->donantes.push_back({t, double(k), 0});
                    std::this_thread::yield();
                }
            }
            EXPECT_EQ(adjust::healInformeActual(), nullptr);
            // Each thread writes only its own element of seen, so no lock is needed.
            seen[t] = informe.donantes;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), 200u);
        for (const auto& d : seen[t]) EXPECT_EQ(d.indice, t);
    }
}

// Eight threads write five previews each; forty distinct URLs show that concurrent writes never
// got the same name.
TEST(DevelopConcurrency, PreviewFilesFromManyThreads) {
    test::TempHome home;
    develop::PreviewFileStore store(home.dir("previas"));
    const imaging::Image img = test::gradientImage(16, 16);
    constexpr int kThreads = 8, kEach = 5;
    std::vector<std::vector<std::string>> urls(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                auto url = store.write(img);
                if (url) urls[t].push_back(*url);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> unique;
    for (const auto& list : urls) {
        EXPECT_EQ(list.size(), std::size_t(kEach));
        unique.insert(list.begin(), list.end());
    }
    EXPECT_EQ(unique.size(), std::size_t(kThreads * kEach));
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(store.folder())) {
        EXPECT_EQ(e.path().filename().string().rfind("previa-", 0), 0u) << e.path();
        ++left;
    }
    // After forty writes only kPreviewFilesKept files remain, all named with the previa- prefix,
    // so the store keeps that many on disk.
    EXPECT_EQ(left, develop::kPreviewFilesKept);
}

}  // namespace
