// preview: the working preview of the developing view (fastPreview), the
// page's notes of failed previews (logPrevia) and the large viewer picture of
// a catalogued photo (tetherPreviewLarge). The renders run on the global
// queue, one render slot each, in turn with the other reads of their
// original's volume; a render whose bridge is gone by the time it starts
// does nothing and answers nothing, and one whose share stops part-way is
// answered in words within the probe's bound while its read goes on.
#include <algorithm>
#include <cstdint>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "develop/Bitmap.h"
#include "develop/FailureLog.h"
#include "develop/FastPreview.h"
#include "develop/ViewerCache.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "platform/json.h"
#include "platform/queues.h"

namespace orv::bridge {

namespace {

int clampedInt(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

develop::FastPreviewRequest fastPreviewRequest(const Request& r) {
    develop::FastPreviewRequest q;
    q.path = r.str("path");
    const auto params = r.numberMap("params");
    q.params = adjust::EditParams(params.begin(), params.end());
    q.filmStock = r.str("filmStock");
    q.isNegative = r.boolean("isNegative", false);
    q.crop = r.crop();
    q.rotate90 = r.rotate90();
    q.previewMaxDim = r.integer("previewMaxDim", 0);
    q.draft = r.optBool("draft");
    q.maxW = r.integer("maxW", 0);
    q.maxH = r.integer("maxH", 0);
    q.fiel = r.integer("fiel", 0);
    q.alta = r.boolean("alta", false);
    return q;
}

}  // namespace

void installPreviewActions(AppBridge& bridge) {
    bridge.handle("fastPreview", [](Request& r) {
        develop::FastPreviewRequest request = fastPreviewRequest(r);
        std::string path = request.path;
        runFileRead(r.responder(), {.name = r.action(), .qos = platform::QoS::userInteractive}, std::move(path),
                    [request = std::move(request)] {
                        develop::RenderSlot slot;
                        return develop::renderFastPreview(engine::ImageProcessor::shared(), request);
                    });
    });

    bridge.handle("logPrevia", [](Request& r) {
        develop::apuntarFalloPrevia(r.str("texto", "(sin texto)"));
        r.reply({{"ok", true}});
    });

    bridge.handle("tetherPreviewLarge", [](Request& r) {
        develop::ViewerRequest q;
        q.path = r.str("path");
        q.id = platform::idSeguro(r.str("id"));
        q.filmStock = r.str("filmStock", "generic");
        q.maxW = clampedInt(r.integer("maxW", 0));
        q.maxH = clampedInt(r.integer("maxH", 0));
        // The record as the photo is asked for; the picture is read from its file.
        std::shared_ptr<library::Catalog> catalog = r.bridge().service<library::Catalog>();
        develop::ViewerRecord rec = develop::viewerRecord(catalog ? &catalog->store() : nullptr, q.id);
        runFileRead(r.responder(), {.name = r.action(), .errorReply = {{"url", ""}}}, q.path, [q, rec = std::move(rec)] {
            develop::RenderSlot slot;
            const std::string url =
                develop::tetherPreviewLarge(engine::ImageProcessor::shared(), q, rec, develop::ViewerCache::shared());
            return json::write(boost::json::object{{"url", url}}).value_or(R"({"error":"encode"})");
        });
    });
}

}  // namespace orv::bridge
