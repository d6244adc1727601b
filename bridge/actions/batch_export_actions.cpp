// exportBatch and exportRaw: many photos of the catalog into one folder,
// named by the page's rule, with progress events and one answer. The folder
// comes from the page or from the destination panel; the work runs as a long
// job and stops, after the photo in hand, when the program quits.
#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/ExportShared.h"
#include "library/Catalog.h"
#include "output/BatchExport.h"
#include "output/ExportTargets.h"
#include "output/RawExport.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "platform/sanitize.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::bridge {

namespace {

// The one place that says where long export jobs run.
void runExportJob(const Responder& answer, const std::string& name, platform::Task work) {
    runJob(answer, {.name = name, .qos = platform::QoS::utility, .lane = platform::Lane::background}, std::move(work));
}

output::ExportEnvironment environmentFor(AppBridge& bridge) {
    output::ExportEnvironment env;
    env.record = [catalog = bridge.service<library::Catalog>()](const std::string& id) -> library::SharedRecord {
        return catalog ? catalog->store().find(id) : nullptr;
    };
    env.progress = [weak = bridge.weak()](int written, int total) {
        if (auto b = weak.lock()) b->callPage("_orvExportProgress", bj::array{written, total});
    };
    env.stopRequested = [stop = bridge.stopFlag()] { return stop->load(); };
    return env;
}

// The folder with the subfolder appended and created (a failure shows in the
// writes).
fs::path destinationFolder(const std::string& chosen, const std::string& subfolder) {
    fs::path folder = chosen;
    if (!subfolder.empty()) {
        folder /= subfolder;
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    return folder;
}

// Called with a folder that passed the safe-folder rule, or with none when
// the panel gave one that did not.
using StartInFolder = std::function<void(AppBridge&, const Responder&, std::optional<std::string> folder)>;

// Runs `start` with the page's folder, or asks with the destination panel;
// `remember` stores a folder the panel chose as the next export folder.
void withDestination(Request& r, const std::string& targetDir, bool remember, StartInFolder start) {
    if (!targetDir.empty()) {
        start(r.bridge(), r.responder(), targetDir);
        return;
    }
    const PanelRequest panel = folderPanel("Carpeta de destino \u2014 Orvane", "Exportar aqui");
    auto weak = r.bridge().weak();
    Responder responder = r.responder();
    platform::mainqueue::post([weak, responder, panel, remember, start = std::move(start)] {
        auto bridge = weak.lock();
        if (!bridge) return;
        bridge->host().presentPanel(panel, [weak, responder, remember, start](PanelResult res) {
            auto bridge = weak.lock();
            if (!bridge) return;
            if (!res.confirmed || res.paths.empty()) {
                responder.reply({{"cancelled", true}});
                return;
            }
            const std::string folder = output::exportFolder(res.paths.front());
            if (folder.empty()) {
                start(*bridge, responder, std::nullopt);
                return;
            }
            if (remember) platform::Prefs::shared().setString("orv_export_dir", folder);
            start(*bridge, responder, folder);
        });
    });
}

output::BatchExportOptions readBatchOptions(const Request& r) {
    output::BatchExportOptions o;
    o.photoIds = r.strings("photoIds");
    o.look = readExportOptions(r);
    o.look.format = r.str("format", "jpeg");
    o.nameMode = r.str("nameMode", "suffix");
    o.namePrefix = r.str("namePrefix");
    o.nameSuffix = r.str("nameSuffix");
    o.startSeq = r.integer("startSeq", 1);
    o.overwriteMode = r.str("overwriteMode", "rename");
    return o;
}

output::RawExportOptions readRawOptions(const Request& r) {
    output::RawExportOptions o;
    o.photoIds = r.strings("photoIds");
    o.nameMode = r.str("nameMode", "suffix");
    o.namePrefix = r.str("namePrefix");
    o.nameSuffix = r.str("nameSuffix");
    o.startSeq = r.integer("startSeq", 1);
    return o;
}

}  // namespace

void installBatchExportActions(AppBridge& bridge) {
    bridge.handle("exportBatch", [](Request& r) {
        if (refusedName(r, {"subfolder", "namePrefix", "nameSuffix"})) return;
        output::BatchExportOptions o = readBatchOptions(r);
        const std::string subfolder = platform::nombreSeguro(r.str("subfolder"));
        withDestination(r, output::exportFolder(r.str("targetDir")), /*remember=*/true,
                        [o = std::move(o), subfolder](AppBridge& bridge, const Responder& answer,
                                                      std::optional<std::string> chosen) mutable {
            if (!chosen) {
                output::BatchExportResult refused;
                refused.total = refused.failed = int(o.photoIds.size());
                refused.error = "carpeta no permitida";
                answer.reply(output::batchExportReply(refused));
                return;
            }
            o.folder = destinationFolder(*chosen, subfolder);
            output::ExportEnvironment env = environmentFor(bridge);
            // The protected set is the catalog as the batch starts.
            env.originals = cataloguedOriginals(bridge);
            runExportJob(answer, "exportBatch", [answer, o = std::move(o), env = std::move(env)] {
                if (!answer.bridgeAlive()) return;
                answer.reply(output::batchExportReply(output::runBatchExport(o, env)));
            });
        });
    });

    bridge.handle("exportRaw", [](Request& r) {
        if (refusedName(r, {"subfolder", "namePrefix", "nameSuffix"})) return;
        output::RawExportOptions o = readRawOptions(r);
        const std::string subfolder = platform::nombreSeguro(r.str("subfolder"));
        // Copies never change the folder the next export proposes.
        withDestination(r, output::exportFolder(r.str("targetDir")), /*remember=*/false,
                        [o = std::move(o), subfolder](AppBridge& bridge, const Responder& answer,
                                                      std::optional<std::string> chosen) mutable {
            if (!chosen) {
                answer.reply(output::rawExportReply({.failed = int(o.photoIds.size()),
                                                     .total = int(o.photoIds.size()),
                                                     .error = "carpeta no permitida"}));
                return;
            }
            o.folder = destinationFolder(*chosen, subfolder);
            runExportJob(answer, "exportRaw", [answer, o = std::move(o), env = environmentFor(bridge)] {
                if (!answer.bridgeAlive()) return;
                answer.reply(output::rawExportReply(output::runRawExport(o, env)));
            });
        });
    });
}

}  // namespace orv::bridge
