// develop: the developing services a photographer reaches from the
// developing view — file previews before import (previewFile,
// previewPolaridades), baking edits into a TIFF (bakeEdits), the
// white-balance picker (sampleColor) and picking the film base by hand
// (baseNegativo, muestrearBase). Every request runs off the main thread
// holding the bridge weakly: one whose bridge is gone when it starts does
// nothing and answers nothing. A request that reads a file on the shared
// pool takes its turn among the reads of that file's volume.
#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "develop/Bake.h"
#include "develop/BasePicking.h"
#include "develop/FilePreview.h"
#include "develop/WbSample.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "platform/diag.h"
#include "platform/queues.h"

namespace orv::bridge {

namespace {

// Runs `work()`, which reads the file at `path` and changes nothing, on the
// global queue and answers its reply text; `errorReply` when it raises, and
// that reply in words when the file's disk stops answering.
template <class Work>
void answerLater(const Request& r, platform::QoS qos, std::string path, Work work,
                 boost::json::object errorReply = internalError()) {
    runFileRead(r.responder(), {.name = r.action(), .qos = qos, .errorReply = std::move(errorReply)}, std::move(path),
                std::move(work));
}

}  // namespace

void installDevelopActions(AppBridge& bridge) {
    // Base picking: one picker whose one-entry pixel cache serves the clicks
    // that follow the picture. Its jobs read the photo like any preview, so
    // a pick on a photo whose disk does not answer, or stops answering as it
    // is read, says so within the bound and one on a local photo never
    // waits behind it.
    auto picker = std::make_shared<develop::BasePicker>([weak = bridge.weak()](const std::string& line) {
        if (auto b = weak.lock()) b->diag().log(line);
    });
    bridge.handle("baseNegativo", [picker](Request& r) {
        answerLater(
            r, platform::QoS::userInitiated, r.str("path"),
            [picker, path = r.str("path"), rot = r.integer("rotate90", 0)] { return picker->baseNegativo(path, rot); },
            {{"error", "no_se_pudo"}});
    });
    bridge.handle("muestrearBase", [picker](Request& r) {
        answerLater(
            r, platform::QoS::userInitiated, r.str("path"),
            [picker, path = r.str("path"), rot = r.integer("rotate90", 0), x = r.num("x", -1), y = r.num("y", -1),
             stock = r.str("filmStock")] { return picker->muestrearBase(path, rot, x, y, stock); },
            {{"ok", false}, {"motivo", "error"}});
    });

    bridge.handle("previewFile", [](Request& r) {
        answerLater(r, platform::QoS::userInitiated, r.str("path"), [path = r.str("path")] {
            return develop::previewFile(engine::ImageProcessor::shared(), path);
        });
    });

    bridge.handle("previewPolaridades", [](Request& r) {
        answerLater(r, platform::QoS::userInitiated, r.str("path"), [path = r.str("path")] {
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
        answerLater(r, platform::QoS::userInteractive, q.path,
                    [q] { return develop::sampleColorForWB(engine::ImageProcessor::shared(), q); });
    });

    bridge.handle("bakeEdits", [](Request& r) {
        develop::BakeRequest q;
        q.path = r.str("path");
        // A bake is kept: the develop view's aids to the eye stay out of it.
        const auto params = platform::withoutViewAids(r.numberMap("params"));
        q.params = adjust::EditParams(params.begin(), params.end());
        q.filmStock = r.str("filmStock");
        q.isNegative = r.boolean("isNegative", false);
        q.photoId = r.str("photoId");
        q.crop = r.crop();
        q.rotate90 = r.rotate90();
        // Given up while it reads, a bake changes nothing: it claims its
        // result before it writes the file or the record.
        runFileWork(r.responder(), {.name = r.action()}, {.reads = {q.path}}, [q](const Responder& answer) {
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
