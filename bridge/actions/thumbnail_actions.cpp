// thumbnails: the refresh of one photo's thumbnail, the check of every
// thumbnail, thumbnails served as data URLs, and the one-time regeneration
// started 8 s after launch. All work runs on workers; answers and page calls
// go back through the bridge.

#include <memory>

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

struct ThumbnailService {
    std::shared_ptr<library::Catalog> catalog;
    library::ThumbRegeneration regeneration;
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
            answer.reply(library::refreshThumbnail(*s->catalog, engine::ImageProcessor::shared(), id));
        });
    });
    bridge.handle("ensureThumbnails", [](Request& r) {
        auto s = serviceOf(r.bridge());
        runJob(r.responder(), {.name = r.action(), .lane = platform::Lane::background},
               [s, answer = r.responder(), stop = r.bridge().stopFlag()] {
                   if (!answer.bridgeAlive() || !s || !s->catalog) return;
                   library::ensureThumbnails(*s->catalog, engine::ImageProcessor::shared(), stop.get());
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
