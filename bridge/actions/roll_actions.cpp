// rolls: roll references, pooled roll colours, emulsion profiles, the
// conversion settings and conversion frame of a photo, and assigning a roll.
// Analyses run on workers; the profile list changes on the main thread; the
// roll files are flushed at quit.
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/rolls/PhotoSettings.h"
#include "library/rolls/Rolls.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/queues.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

using platform::QoS;

std::shared_ptr<library::Rolls> rollsOf(const Request& r) { return r.bridge().service<library::Rolls>(); }
std::shared_ptr<library::Catalog> catalogOf(const Request& r) { return r.bridge().service<library::Catalog>(); }

// The numbers of `frame`, in order; other elements are dropped.
std::vector<double> frameNumbers(const Request& r) {
    std::vector<double> out;
    const bj::value* v = json::member(r.params(), "frame");
    if (!v || !v->is_array()) return out;
    for (const bj::value& e : v->get_array())
        if (auto n = json::asNumber(e)) out.push_back(*n);
    return out;
}

// A reply that changed how a roll converts lists the roll's photos in
// `ids`; their thumbnails are made again behind the answer, so the grid
// shows the conversion the develop view and exports now use.
void thumbnailsFollow(const std::weak_ptr<AppBridge>& weak, const bj::object& reply) {
    if (reply.contains("error")) return;
    if (auto b = weak.lock()) remakeThumbnailsLater(*b, json::readStrings(reply, "ids"));
}

// Runs `work` on a worker and answers with what it gives, while the bridge
// lives; the roll's thumbnails then follow.
template <class Work>
void onWorker(const Request& r, Work work) {
    platform::GlobalQueue::shared().async(QoS::userInitiated, [answer = r.responder(), weak = r.bridge().weak(),
                                                               work = std::move(work)] {
        if (!answer.bridgeAlive()) return;
        const bj::object reply = work();
        answer.reply(reply);
        thumbnailsFollow(weak, reply);
    });
}

// Answers at once with `reply`; the roll's thumbnails then follow.
void replyAndFollow(Request& r, const bj::object& reply) {
    r.reply(reply);
    thumbnailsFollow(r.bridge().weak(), reply);
}

}  // namespace

void installRollActions(AppBridge& bridge) {
    auto catalog = bridge.service<library::Catalog>();
    if (!catalog) return;
    auto rolls = std::make_shared<library::Rolls>(catalog, engine::ImageProcessor::shared());
    bridge.setService(rolls);
    catalog->addLockRegainedHook([weak = std::weak_ptr<library::Rolls>(rolls)] {
        if (auto r = weak.lock()) r->writeOwed();
    });
    bridge.addQuitHook([](AppBridge& b) {
        if (auto s = b.service<library::Rolls>()) s->flush();
    });

    bridge.handle("recalcRollColor", [](Request& r) {
        platform::GlobalQueue::shared().async(QoS::userInitiated, [rolls = rollsOf(r), answer = r.responder(),
                                                                   weak = r.bridge().weak(), roll = r.str("roll")] {
            if (!answer.bridgeAlive()) return;
            answer.replyText(*json::write(rolls->recalcRollColorReply(roll)));
            if (auto b = weak.lock()) remakeThumbnailsLater(*b, rolls->rollIds(roll));
        });
    });
    bridge.handle("setRollReference", [](Request& r) {
        onWorker(r, [rolls = rollsOf(r), id = r.str("photoId"), sync = r.switchOn("syncExposure", false)] {
            return rolls->setRollReference(id, sync);
        });
    });
    bridge.handle("clearRollReference", [](Request& r) {
        replyAndFollow(r, rollsOf(r)->clearRollReference(r.str("photoId")));
    });
    bridge.handle("rollReferenceInfo", [](Request& r) { r.reply(rollsOf(r)->rollReferenceInfo(r.str("photoId"))); });

    bridge.handle("saveEmulsionProfile", [](Request& r) {
        platform::GlobalQueue::shared().async(
            QoS::userInitiated, [rolls = rollsOf(r), answer = r.responder(), id = r.str("photoId"), name = r.str("name"),
                                 sync = r.switchOn("syncExposure", false)] {
                if (!answer.bridgeAlive()) return;
                auto prepared = rolls->prepareEmulsionProfile(id, name, sync);
                if (auto* error = std::get_if<bj::object>(&prepared)) {
                    answer.reply(*error);
                    return;
                }
                // The list changes on the main thread only.
                platform::mainqueue::post([rolls, answer, profile = std::get<engine::EmulsionProfile>(std::move(prepared))] {
                    if (!answer.bridgeAlive()) return;
                    answer.reply(rolls->storeEmulsionProfile(profile));
                });
            });
    });
    bridge.handle("listEmulsionProfiles", [](Request& r) { r.reply(rollsOf(r)->listEmulsionProfiles()); });
    bridge.handle("applyEmulsionProfile", [](Request& r) {
        replyAndFollow(r, rollsOf(r)->applyEmulsionProfile(r.str("name"), r.str("photoId"), r.optSwitch("syncExposure")));
    });
    bridge.handle("deleteEmulsionProfile", [](Request& r) {
        r.reply(rollsOf(r)->deleteEmulsionProfile(r.str("name"), r.optSwitch("damaged")));
    });

    bridge.handle("setConvParams", [](Request& r) {
        r.reply(library::setConvParams(*catalogOf(r), engine::ImageProcessor::shared(), r.str("photoId"), r.params()));
    });
    bridge.handle("asignarCarrete", [](Request& r) {
        r.reply(library::asignarCarrete(*catalogOf(r), engine::ImageProcessor::shared(), r.strings("ids"), r.str("roll"),
                                        r.str("pelicula")));
    });
    bridge.handle("setConvFrame", [](Request& r) {
        const std::vector<double> numbers = frameNumbers(r);
        engine::ImageProcessor::shared().setConvFrame(r.str("path"), engine::ImageProcessor::convFrameFromNumbers(numbers));
        r.reply({{"ok", true}});
    });
}

}  // namespace orv::bridge
