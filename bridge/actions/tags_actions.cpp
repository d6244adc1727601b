// search and tags: the word search over the catalog (on a worker, over one
// snapshot, so a large catalog never holds the window) and the tag edits of
// one photo or of many at once.
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "library/Catalog.h"
#include "library/search/PhotoSearch.h"
#include "library/tags/Tags.h"
#include "platform/queues.h"

namespace orv::bridge {

namespace {

std::shared_ptr<library::Catalog> catalogOf(const Request& r) { return r.bridge().service<library::Catalog>(); }

}  // namespace

void installTagActions(AppBridge& bridge) {
    if (!bridge.service<library::Catalog>()) return;
    bridge.setService(std::make_shared<library::search::PhotoSearch>());

    // The snapshot is taken here, in message order (a search sees every edit
    // sent before it and none after); the scoring and the reply are made on
    // a worker.
    bridge.handle("searchPhotos", [](Request& r) {
        platform::GlobalQueue::shared().async(
            platform::QoS::userInteractive,
            [snapshot = catalogOf(r)->store().snapshot(), search = r.bridge().service<library::search::PhotoSearch>(),
             answer = r.responder(), query = r.str("query")] {
                if (!answer.bridgeAlive()) return;
                answer.replyText(search->searchPhotos(snapshot, query));
            });
    });
    bridge.handle("setPhotoTags", [](Request& r) {
        r.reply(library::tags::setPhotoTags(*catalogOf(r), r.str("photoId"), r.strings("tags")));
    });
    bridge.handle("etiquetarFotos", [](Request& r) {
        r.replyText(library::tags::etiquetarFotos(*catalogOf(r), r.strings("ids"), r.strings("poner"),
                                                  r.strings("quitar")));
    });
}

}  // namespace orv::bridge
