// photo: what the photographer does to single photos (rate, flag, label,
// annotate, store page edits, copy, delete) and the relinking of originals
// that were moved. The work is in library/photos; this file reads the
// parameters, picks the thread and answers.
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "library/Catalog.h"
#include "library/photos/PhotoOps.h"
#include "library/photos/Relink.h"
#include "library/vision/VisionIndex.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/queues.h"
#include "platform/trash.h"

#include <mutex>
#include <map>
#include <memory>

namespace bj = boost::json;

namespace orv::bridge {

namespace {
std::shared_ptr<library::Catalog> catalogOf(const Request& r) { return r.bridge().service<library::Catalog>(); }

// The relinking replies fall back to fixed texts the page can still read.
void replyOr(const Responder& answer, const bj::object& reply, const char* fallback) {
    auto text = json::write(reply);
    answer.replyText(text ? std::move(*text) : std::string(fallback));
}
// The reviews shown to the photographer this run, by the folder picked in
// the relinking panel; the latest review of a folder replaces the earlier.
class Reviews {
public:
    void keep(const std::string& folder, std::shared_ptr<const library::RelinkReview> review) {
        std::lock_guard lk(mu_);
        reviews_[folder] = std::move(review);
    }
    std::shared_ptr<const library::RelinkReview> of(const std::string& folder) const {
        std::lock_guard lk(mu_);
        auto it = reviews_.find(folder);
        return it == reviews_.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<const library::RelinkReview>> reviews_;
};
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
        if (!d.leavesFiles()) {
            r.reply({{"deleted", d.deleted}});
            return;
        }
        // Bakes and originals are asked about through the originals probe,
        // and trashing waits on the disk of each original: never on the main
        // thread, where a share that stopped answering would hold every call.
        platform::GlobalQueue::shared().async(
            platform::QoS::userInitiated, [catalog, answer = r.responder(), d = std::move(d)] {
                const library::FilesLeft left = library::removeDeletedFiles(*catalog, d, platform::moveToTrash);
                bj::object reply{{"deleted", d.deleted}};
                // The originals that could not go to the trash (they stay in place).
                if (!left.kept.empty()) reply["noPapelera"] = bj::array(left.kept.begin(), left.kept.end());
                // Those whose disk stopped during the move: where they are is
                // not known until it answers, so neither place is claimed.
                if (!left.givenUp.empty())
                    reply["papeleraSinRespuesta"] = bj::array(left.givenUp.begin(), left.givenUp.end());
                answer.reply(reply);
            });
    });
    bridge.handle("duplicatePhoto", [](Request& r) {
        // The vision index copies the print, so the start-up re-index keeps a
        // print this launch made for the copy as it keeps the original's.
        library::PrintCopier copyPrint;
        if (auto index = r.bridge().service<library::vision::VisionIndex>())
            copyPrint = [index](std::string_view from, std::string_view to) { return index->copyPrint(from, to); };
        r.reply(library::duplicatePhoto(*catalogOf(r), r.str("photoId"), copyPrint));
    });

    // Existence checks and the folder walk may wait on a slow disk: workers.
    bridge.handle("reconectarBuscar", [](Request& r) {
        platform::GlobalQueue::shared().async(platform::QoS::userInitiated,
                                              [catalog = catalogOf(r), answer = r.responder()] {
                                                  replyOr(answer, library::reconectarBuscar(*catalog), R"({"total":0,"sitios":[]})");
                                              });
    });
    // With `revisar` the chosen folder is only searched: the page lists each
    // match (and shows the file) so the photographer checks it, then applies
    // with `carpeta`. A folder given back must be one the photographer chose
    // in this panel (the page cannot point the relinking at any other place),
    // and what is applied is the review shown, not a new search.
    auto reviews = std::make_shared<Reviews>();
    bridge.handle("reconectarAplicar", [reviews](Request& r) {
        const std::string carpeta = r.str("carpeta");
        if (!carpeta.empty()) {
            auto review = reviews->of(carpeta);
            if (!review) {
                r.reply({{"error", "carpeta_no_elegida"}});
                return;
            }
            platform::GlobalQueue::shared().async(platform::QoS::userInitiated,
                                                  [catalog = catalogOf(r), answer = r.responder(), review] {
                                                      replyOr(answer, library::applyRelinkReview(*catalog, *review),
                                                              R"({"reconectadas":0})");
                                                  });
            return;
        }
        const bool revisar = r.boolean("revisar", false);
        platform::mainqueue::post([weak = r.bridge().weak(), answer = r.responder(), revisar, reviews] {
            auto b = weak.lock();
            if (!b) return;
            PanelRequest panel;
            panel.title = platform::orvNL("Donde estan ahora las fotos");
            panel.prompt = platform::orvNL("Reconectar");
            panel.chooseFiles = false;
            panel.chooseDirectories = true;
            panel.allowsMultiple = false;
            b->host().presentPanel(panel, [catalog = b->service<library::Catalog>(), answer, revisar, reviews](PanelResult result) {
                if (!result.confirmed || result.paths.empty()) {
                    answer.reply({{"cancelled", true}});
                    return;
                }
                const std::string folder = result.paths.front();
                platform::GlobalQueue::shared().async(platform::QoS::userInitiated, [catalog, answer, folder, revisar, reviews] {
                    if (!revisar) {
                        replyOr(answer, library::reconectar(*catalog, folder), R"({"reconectadas":0})");
                        return;
                    }
                    auto review = std::make_shared<const library::RelinkReview>(library::reviewRelink(*catalog, folder));
                    reviews->keep(folder, review);
                    bj::object reply = library::reviewReply(*review);
                    reply["carpeta"] = folder;
                    replyOr(answer, reply, R"({"candidatas":[]})");
                });
            });
        });
    });
}

}  // namespace orv::bridge
