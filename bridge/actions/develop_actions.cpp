// develop: the developing services a photographer reaches from the
// developing view — file previews before import (previewFile,
// previewPolaridades), baking edits into a TIFF (bakeEdits), the
// white-balance picker (sampleColor) and picking the film base by hand
// (baseNegativo, muestrearBase). Every request runs off the main thread
// holding the bridge weakly: one whose bridge is gone when it starts does
// nothing and answers nothing.
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "develop/Bake.h"
#include "develop/FilePreview.h"
#include "develop/WbSample.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "platform/queues.h"

namespace orv::bridge {

namespace {

// Runs `work()` on the global queue and answers its reply text.
template <class Work>
void answerLater(const Request& r, platform::QoS qos, Work work) {
    platform::GlobalQueue::shared().async(qos, [answer = r.responder(), work = std::move(work)] {
        if (!answer.bridgeAlive()) return;
        answer.replyText(work());
    });
}

}  // namespace

void installDevelopActions(AppBridge& bridge) {
    bridge.handle("previewFile", [](Request& r) {
        answerLater(r, platform::QoS::userInitiated, [path = r.str("path")] {
            return develop::previewFile(engine::ImageProcessor::shared(), path);
        });
    });

    bridge.handle("previewPolaridades", [](Request& r) {
        answerLater(r, platform::QoS::userInitiated, [path = r.str("path")] {
            return develop::previewPolaridades(engine::ImageProcessor::shared(), path);
        });
    });

    bridge.handle("sampleColor", [](Request& r) {
        develop::WbSampleRequest q;
        q.path = r.str("path");
        q.px = r.num("px", 0.5);
        q.py = r.num("py", 0.5);
        q.isNegative = r.boolean("isNegative", false);
        q.filmStock = r.str("filmStock", "generic");
        q.crop = r.crop();
        q.rotate90 = r.rotate90();
        answerLater(r, platform::QoS::userInteractive,
                    [q] { return develop::sampleColorForWB(engine::ImageProcessor::shared(), q); });
    });

    bridge.handle("bakeEdits", [](Request& r) {
        develop::BakeRequest q;
        q.path = r.str("path");
        const auto params = r.numberMap("params");
        q.params = adjust::EditParams(params.begin(), params.end());
        q.filmStock = r.str("filmStock");
        q.isNegative = r.boolean("isNegative", false);
        q.photoId = r.str("photoId");
        q.crop = r.crop();
        q.rotate90 = r.rotate90();
        platform::GlobalQueue::shared().async(platform::QoS::userInitiated, [q, answer = r.responder()] {
            std::shared_ptr<library::Catalog> catalog;
            {
                auto b = answer.bridge().lock();
                if (!b) return;
                catalog = b->service<library::Catalog>();
            }
            answer.replyText(develop::bakeEdits(engine::ImageProcessor::shared(), catalog.get(), q));
        });
    });
}

}  // namespace orv::bridge
