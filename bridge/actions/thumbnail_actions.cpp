// thumbnails: the refresh of one photo's thumbnail, the check of every
// thumbnail, thumbnails served as data URLs, and the one-time regeneration
// started 8 s after launch. All work runs on workers; answers and page calls
// go back through the bridge.

#include <memory>
#include <mutex>
#include <unordered_set>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/queues.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

using platform::QoS;

constexpr unsigned kRegenerationDelaySeconds = 8;

// How long a thumbnail owed to a disk that did not answer waits before its
// disk is asked again.
constexpr auto kOwedRetry = std::chrono::seconds(5);

struct ThumbnailService {
    std::shared_ptr<library::Catalog> catalog;
    library::ThumbRegeneration regeneration;
    // Photos whose thumbnail is of an earlier look because their disk did
    // not answer: asked again every kOwedRetry while any is left.
    std::mutex owedMu;
    std::unordered_set<std::string> owed;
    bool retryPlanned = false;
};

std::shared_ptr<ThumbnailService> serviceOf(AppBridge& b) { return b.service<ThumbnailService>(); }

// Tells the page each thumbnail made again, while the bridge lives.
auto thumbnailsToPage(std::weak_ptr<AppBridge> weak) {
    return [weak = std::move(weak)](const std::string& id, int position, int count) {
        if (auto b = weak.lock()) b->callPage("_orvThumbRegenerated", bj::array{bj::string(id), position, count});
    };
}

void regenerateThumbsIfNeeded(AppBridge& bridge) {
    auto svc = serviceOf(bridge);
    if (!svc || !svc->catalog || !svc->regeneration.begin()) return;
    std::weak_ptr<AppBridge> weak = bridge.weak();
    runJob({.name = "regenerarMiniaturas", .qos = QoS::utility, .lane = platform::Lane::background},
           [weak, svc, stop = bridge.stopFlag()] {
               struct FinishOnExit {  // however the run ends, a raise included
                   library::ThumbRegeneration& r;
                   ~FinishOnExit() { r.finish(); }
               } finish{svc->regeneration};
               if (weak.expired()) return;
               library::RegenerationHooks hooks;
               hooks.regenerated = thumbnailsToPage(weak);
               hooks.stop = stop.get();
               svc->regeneration.run(*svc->catalog, engine::ImageProcessor::shared(), hooks);
           });
}

void planOwedRetry(std::weak_ptr<AppBridge> weak, const std::shared_ptr<ThumbnailService>& svc);

// Notes `ids` as owed to their disk and plans a try once it may answer.
void oweThumbnails(AppBridge& bridge, const std::shared_ptr<ThumbnailService>& svc, const std::vector<std::string>& ids) {
    if (!svc || ids.empty()) return;
    {
        std::lock_guard lk(svc->owedMu);
        svc->owed.insert(ids.begin(), ids.end());
        if (svc->retryPlanned) return;
        svc->retryPlanned = true;
    }
    planOwedRetry(bridge.weak(), svc);
}

// The thumbnail check of the photos owed to a disk, once more: each whose
// disk answers now is made as its photo looks (the page is told), the
// others wait for the next try.
void planOwedRetry(std::weak_ptr<AppBridge> weak, const std::shared_ptr<ThumbnailService>& svc) {
    platform::mainqueue::postAfter(kOwedRetry, [weak, svc] {
        auto strong = weak.lock();
        if (!strong) return;
        runJob({.name = "miniaturasDebidas", .qos = QoS::utility, .lane = platform::Lane::background},
               [weak, svc, stop = strong->stopFlag()] {
                   std::unordered_set<std::string> ids;
                   {
                       std::lock_guard lk(svc->owedMu);
                       ids.swap(svc->owed);
                   }
                   // As a capture's thumbnail made again is told: by its id alone.
                   const auto told = [weak](const std::string& id) {
                       if (auto b = weak.lock()) b->callPage("_orvThumbRegenerated", bj::array{bj::string(id)});
                   };
                   const auto result = library::remakeEarlierLooks(*svc->catalog, engine::ImageProcessor::shared(),
                                                                   &ids, told, stop.get());
                   std::lock_guard lk(svc->owedMu);
                   svc->owed.insert(result.unanswered.begin(), result.unanswered.end());
                   // Stopped: the next launch's check finds them.
                   svc->retryPlanned = !svc->owed.empty() && !platform::stopRequested(stop.get());
                   if (svc->retryPlanned) planOwedRetry(weak, svc);
               });
    });
}

}  // namespace

void remakeThumbnailsLater(AppBridge& bridge, std::vector<std::string> ids) {
    auto svc = serviceOf(bridge);
    if (!svc || !svc->catalog || ids.empty()) return;
    std::weak_ptr<AppBridge> weak = bridge.weak();
    runJob({.name = "rehacerMiniaturas", .qos = QoS::utility, .lane = platform::Lane::background},
           [weak, svc, ids = std::move(ids), stop = bridge.stopFlag()] {
               if (weak.expired()) return;
               library::remakeThumbnails(*svc->catalog, engine::ImageProcessor::shared(), ids,
                                         thumbnailsToPage(weak), stop.get());
           });
}

void installThumbnailActions(AppBridge& bridge) {
    auto svc = std::make_shared<ThumbnailService>();
    svc->catalog = bridge.service<library::Catalog>();
    bridge.setService(svc);

    bridge.addStartupHook([](AppBridge& b) {
        if (auto svc = serviceOf(b); svc && svc->catalog) library::ThumbRegeneration::settleForAnEmptyStart(*svc->catalog);
        platform::mainqueue::postAfter(std::chrono::seconds(kRegenerationDelaySeconds), [weak = b.weak()] {
            if (auto strong = weak.lock()) regenerateThumbsIfNeeded(*strong);
        });
    });

    bridge.handle("refreshThumbnail", [](Request& r) {
        auto s = serviceOf(r.bridge());
        runJob(r.responder(), {.name = r.action(), .errorReply = {{"error", "render_failed"}}},
               [s, answer = r.responder(), id = r.str("photoId")] {
            if (!answer.bridgeAlive()) return;
            if (!s || !s->catalog) return answer.reply({{"error", "not_found"}});
            bj::object reply = library::refreshThumbnail(*s->catalog, engine::ImageProcessor::shared(), id);
            if (reply.contains("unanswered")) {
                // Said in words, and made once the disk answers.
                if (auto b = answer.bridge().lock()) oweThumbnails(*b, s, {id});
                reply = unansweredFileReply({{"error", "render_failed"}});
            }
            answer.reply(reply);
        });
    });
    bridge.handle("ensureThumbnails", [](Request& r) {
        auto s = serviceOf(r.bridge());
        runJob(r.responder(), {.name = r.action(), .lane = platform::Lane::background},
               [s, answer = r.responder(), stop = r.bridge().stopFlag()] {
                   if (!answer.bridgeAlive() || !s || !s->catalog) return;
                   std::vector<std::string> unanswered;
                   library::ensureThumbnails(*s->catalog, engine::ImageProcessor::shared(), stop.get(), &unanswered);
                   if (auto b = answer.bridge().lock()) oweThumbnails(*b, s, unanswered);
                   answer.replyText(s->catalog->catalogToJSON());
               });
    });
    bridge.handle("getThumbnailBase64", [](Request& r) {
        runJob(r.responder(), {.name = r.action(), .qos = QoS::utility, .errorReply = {{"data", ""}}},
               [answer = r.responder(), path = r.str("path")] {
            answer.reply({{"data", library::thumbnailDataURL(path)}});
        });
    });
}

}  // namespace orv::bridge
