// tether: the watched folder, the session settings that camera captures and
// the live view take over, and the tether save folder. The work lives in
// tether/ (the Tethering service on the bridge); the camera sessions connect
// to the same service's pushes and captureArrived.
#include <memory>

#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "library/Catalog.h"
#include "library/import/Importer.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/queues.h"
#include "tether/SaveFolder.h"
#include "tether/Tethering.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

std::shared_ptr<tether::Tethering> tetheringOf(const Request& r) { return r.bridge().service<tether::Tethering>(); }

std::shared_ptr<tether::Tethering> makeTethering(AppBridge& bridge) {
    std::weak_ptr<AppBridge> weak = bridge.weak();
    tether::TetheringHooks hooks;
    hooks.callPage = [weak](const std::string& function, const bj::array& args) {
        if (auto b = weak.lock()) b->callPage(function, args);
    };
    hooks.diagLog = [weak](const std::string& line) {
        if (auto b = weak.lock()) b->diag().log(line);
    };
    hooks.deliver = [weak](const tether::PhotoRecord& record) {
        auto b = weak.lock();
        if (!b) return;
        if (auto catalog = b->service<library::Catalog>()) {
            catalog->store().append(record);
            catalog->saveCatalogToDisk();
        }
        if (auto tagger = b->service<library::PhotoTagger>())
            if (auto path = library::textOf(record, "path")) tagger->tagPhotosSequentially({std::string(*path)});
    };
    return std::make_shared<tether::Tethering>(std::move(hooks));
}

// A panel for one folder; the chosen path, or none when dismissed.
void pickFolder(AppBridge& bridge, PanelRequest panel, std::function<void(std::optional<std::string>)> done) {
    panel.kind = PanelRequest::Kind::open;
    panel.chooseFiles = false;
    panel.chooseDirectories = true;
    panel.allowsMultiple = false;
    bridge.host().presentPanel(panel, [done = std::move(done)](PanelResult result) {
        if (!result.confirmed || result.paths.empty()) done(std::nullopt);
        else done(result.paths.front());
    });
}

}  // namespace

void installTetherActions(AppBridge& bridge) {
    bridge.setService(makeTethering(bridge));
    // Quitting: no new pass or capture starts; the one under way finishes.
    bridge.addQuitHook([](AppBridge& b) {
        if (auto t = b.service<tether::Tethering>()) t->stopTether();
    });

    bridge.handle("tetherPickFolder", [](Request& r) {
        platform::mainqueue::post([weak = r.bridge().weak(), answer = r.responder()] {
            auto b = weak.lock();
            if (!b) return;
            PanelRequest panel;
            panel.title = platform::orvNL("Carpeta donde la cámara guarda las fotos");
            panel.prompt = platform::orvNL("Vigilar esta carpeta");
            pickFolder(*b, panel, [answer](std::optional<std::string> path) {
                if (path) answer.reply({{"path", *path}});
                else answer.reply({{"cancelled", true}});
            });
        });
    });
    bridge.handle("tetherStart", [](Request& r) {
        if (auto t = tetheringOf(r)) t->startTether(r.str("folder"), r.str("filmStock", "generic"));
        r.reply({{"started", true}});
    });
    bridge.handle("tetherStop", [](Request& r) {
        if (auto t = tetheringOf(r)) t->stopTether();
        r.reply({{"stopped", true}});
    });
    bridge.handle("tetherSonySessionParams", [](Request& r) {
        if (auto t = tetheringOf(r)) {
            t->settings().update([&](tether::TetherSettings& s) { tether::applySessionParams(s, r.params()); });
            t->live().lvResetPreview();
        }
        r.reply({{"ok", true}});
    });
    bridge.handle("tetherSetRoll", [](Request& r) {
        if (auto t = tetheringOf(r))
            t->settings().update([roll = tether::rollName(r.str("roll"))](tether::TetherSettings& s) { s.roll = roll; });
        r.reply({{"ok", true}});
    });
    bridge.handle("tetherSonyInfo", [](Request& r) { r.reply({{"saveDir", tether::tetherSonySaveDir()}}); });
    bridge.handle("tetherSonyPickSaveDir", [](Request& r) {
        platform::mainqueue::post([weak = r.bridge().weak(), answer = r.responder()] {
            auto b = weak.lock();
            if (!b) return;
            PanelRequest panel;
            panel.title = platform::orvNL("Carpeta donde guardar los disparos del tether");
            panel.prompt = platform::orvNL("Guardar aquí");
            panel.canCreateDirectories = true;
            // The choice is kept and handed to the camera even when the
            // window is gone by the time the panel closes.
            pickFolder(*b, panel, [answer, t = b->service<tether::Tethering>()](std::optional<std::string> path) {
                if (!path) {
                    answer.reply({{"cancelled", true}});
                    return;
                }
                tether::storeTetherSaveDir(*path);
                if (t) t->sony().setSaveDir(*path);
                answer.reply({{"path", *path}});
            });
        });
    });
}

}  // namespace orv::bridge
