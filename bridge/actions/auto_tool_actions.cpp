// auto tools: the automatic frame (autoFrame), the automatic edge fix
// (autoEdgeFix), the automatic orientation (autoOrient) and white balance
// (autoWB), and the re-analysis of frozen negatives (volverAAnalizar).
// Each request runs on its own user-initiated work item of the global queue
// holding the bridge weakly: a request whose bridge is gone when it starts
// does nothing and answers nothing. No lock is held while rendering; the
// catalog is reached only through its locked accessors.
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "develop/AutoEdgeFix.h"
#include "develop/AutoFrame.h"
#include "develop/AutoOrient.h"
#include "develop/AutoWB.h"
#include "develop/Reanalysis.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/import/Importer.h"
#include "library/rolls/Rolls.h"
#include "platform/diag.h"
#include "platform/json.h"
#include "platform/queues.h"

namespace orv::bridge {

namespace {

// Runs `work(catalog, recalc)` on the global queue and answers its reply
// text; a bridge without a catalog answers not_found.
template <class Work>
void runTool(const Request& r, Work work) {
    platform::GlobalQueue::shared().async(platform::QoS::userInitiated, [answer = r.responder(), work] {
        std::shared_ptr<library::Catalog> catalog;
        std::shared_ptr<library::RollColorRecalc> recalc;
        {
            auto b = answer.bridge().lock();
            if (!b) return;
            catalog = b->service<library::Catalog>();
            recalc = b->service<library::Rolls>();  // the rolls service recomputes pooled colours
        }
        if (!catalog) {
            answer.replyText(R"({"error":"not_found"})");
            return;
        }
        answer.replyText(work(*catalog, recalc));
    });
}

}  // namespace

void installAutoToolActions(AppBridge& bridge) {
    bridge.handle("autoFrame", [](Request& r) {
        runTool(r, [id = r.str("photoId"), mode = r.str("borderMode", "black")](
                       library::Catalog& catalog, const std::shared_ptr<library::RollColorRecalc>&) {
            develop::AutoFrameOptions o;
            o.levelBias = develop::levelBiasPreference();
            return develop::autoFrameDetect(engine::ImageProcessor::shared(), catalog, id, mode, o);
        });
    });

    bridge.handle("autoEdgeFix", [](Request& r) {
        runTool(r, [id = r.str("photoId")](library::Catalog& catalog,
                                           const std::shared_ptr<library::RollColorRecalc>&) {
            return develop::autoEdgeFix(engine::ImageProcessor::shared(), catalog, id);
        });
    });

    bridge.handle("autoOrient", [](Request& r) {
        runTool(r, [id = r.str("photoId")](library::Catalog& catalog,
                                           const std::shared_ptr<library::RollColorRecalc>&) {
            return develop::autoOrientDetect(engine::ImageProcessor::shared(), catalog, id);
        });
    });

    bridge.handle("autoWB", [](Request& r) {
        runTool(r, [id = r.str("photoId")](library::Catalog& catalog,
                                           const std::shared_ptr<library::RollColorRecalc>&) {
            return develop::autoWhiteBalance(engine::ImageProcessor::shared(), catalog, id);
        });
    });

    bridge.handle("volverAAnalizar", [](Request& r) {
        // A list holding anything but texts counts as empty.
        runTool(r, [ids = r.strings("photoIds"), weak = r.bridge().weak()](
                       library::Catalog& catalog, const std::shared_ptr<library::RollColorRecalc>& recalc) {
            develop::RollColorRecalcFn fn;
            if (recalc) fn = [recalc](const std::set<std::string>& rolls) { recalc->recalcularColorDeCarretes(rolls); };
            const develop::DiagLine log = [weak](const std::string& line) {
                if (auto b = weak.lock()) b->diag().log(line);
            };
            const auto reply = develop::volverAAnalizar(engine::ImageProcessor::shared(), catalog, ids, fn, log);
            return json::write(reply).value_or(R"({"error":"encode"})");
        });
    });
}

}  // namespace orv::bridge
