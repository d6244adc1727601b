// vision: the catalog's vision index (tagging batches after imports and
// captures, the re-index pass 4 s after start-up, feature prints), tag
// suggestions for an image file, and the similar-photo search. The work
// lives in library/vision; one worker analyses one photo at a time.

#include <memory>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "library/Catalog.h"
#include "library/vision/VisionIndex.h"
#include "platform/json.h"
#include "platform/queues.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

using library::vision::VisionIndex;

constexpr unsigned kReindexDelaySeconds = 4;

std::string tagsReply(const std::vector<std::string>& labels) {
    bj::array tags;
    for (const auto& l : labels) tags.emplace_back(l);
    return *json::write(bj::object{{"tags", std::move(tags)}});
}

}  // namespace

void installVisionActions(AppBridge& bridge) {
    auto catalog = bridge.service<library::Catalog>();
    if (!catalog) return;
    library::vision::VisionIndexOptions opt;
    // The worker never holds the bridge: were it the last holder, the bridge
    // and this index would be destroyed on the worker, which cannot join itself.
    opt.callPage = [weak = bridge.weak()](const std::string& function, const bj::array& args) {
        platform::mainqueue::post([weak, function, args] {
            if (auto b = weak.lock()) b->callPage(function, args);
        });
    };
    opt.stop = bridge.stopFlag();
    auto index = std::make_shared<VisionIndex>(catalog, library::vision::VisionTagger::shared(), std::move(opt));
    bridge.setService(index);
    // The importer and the tethered ingest start their batches through this.
    bridge.setService<library::PhotoTagger>(index);

    bridge.addStartupHook([](AppBridge& b) {
        platform::mainqueue::postAfter(
            std::chrono::seconds(kReindexDelaySeconds),
            [weak = b.weak()] {
                if (auto strong = weak.lock())
                    if (auto i = strong->service<VisionIndex>()) i->reindexAIIfNeeded();
            },
            b.clock());
    });

    bridge.handle("tagPhoto", [](Request& r) {
        auto index = r.bridge().service<VisionIndex>();
        index->tagger()->tagImage(r.str("path"), [answer = r.responder()](std::vector<std::string> labels) {
            if (answer.bridgeAlive()) answer.replyText(tagsReply(labels));
        });
    });
    bridge.handle("findSimilar", [](Request& r) {
        runJob(r.responder(), {.name = r.action()},
               [index = r.bridge().service<VisionIndex>(), answer = r.responder(), id = r.str("photoId")] {
                   if (answer.bridgeAlive()) answer.replyText(index->findSimilarPhotos(id));
               });
    });
}

}  // namespace orv::bridge
