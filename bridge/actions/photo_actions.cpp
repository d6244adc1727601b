// photo: what the photographer does to single photos (rate, flag, label,
// annotate, store page edits, copy, delete) and the relinking of originals
// that were moved. The work is in library/photos; this file reads the
// parameters, picks the thread and answers.
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "library/Catalog.h"
#include "library/photos/PhotoOps.h"
#include "platform/queues.h"
#include "platform/trash.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {
std::shared_ptr<library::Catalog> catalogOf(const Request& r) { return r.bridge().service<library::Catalog>(); }
}  // namespace

void installPhotoActions(AppBridge& bridge) {
    bridge.handle("updatePhotoMeta", [](Request& r) {
        // A number in `value` counts as absent: str() gives "" for any non-text.
        r.reply(library::updatePhotoMeta(*catalogOf(r), r.str("photoId"), r.str("field"), r.str("value")));
    });
    bridge.handle("deletePhoto", [](Request& r) { r.reply(library::deletePhoto(*catalogOf(r), r.str("photoId"))); });
    bridge.handle("deletePhotos", [](Request& r) {
        auto catalog = catalogOf(r);
        library::Deletion d = library::deletePhotos(*catalog, r.strings("photoIds"), r.boolean("deleteOriginals", false));
        if (d.originals.empty()) {
            r.reply({{"deleted", d.deleted}});
            return;
        }
        // Trashing waits on the disk of each original: never on the main thread.
        platform::GlobalQueue::shared().async(
            platform::QoS::userInitiated,
            [catalog, answer = r.responder(), deleted = d.deleted, originals = std::move(d.originals)] {
                std::vector<std::string> kept = library::trashUnusedOriginals(*catalog, originals, platform::moveToTrash);
                bj::object reply{{"deleted", deleted}};
                // The originals that could not go to the trash (they stay in place).
                if (!kept.empty()) reply["noPapelera"] = bj::array(kept.begin(), kept.end());
                answer.reply(reply);
            });
    });
    bridge.handle("duplicatePhoto", [](Request& r) { r.reply(library::duplicatePhoto(*catalogOf(r), r.str("photoId"))); });
}

}  // namespace orv::bridge
