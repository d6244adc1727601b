// exportBatch and exportRaw: many photos of the catalog into one folder,
// named by the page's rule, with progress events and one answer. The folder
// comes from the page or from the destination panel and is judged on a
// worker; the work runs as a long job and stops, after the photo in hand,
// when the program quits.
#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/ExportShared.h"
#include "library/Catalog.h"
#include "output/BatchExport.h"
#include "output/ExportTargets.h"
#include "output/RawExport.h"
#include "platform/jobfate.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "platform/sanitize.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::bridge {

namespace {

// The one place that says where long export jobs run: within the bound of
// the disks of `places`, its words given in `errorReply` (the counts of a
// batch that wrote nothing) when one does not answer.
void runExportJob(const Responder& answer, const std::string& name, FilePlaces places, boost::json::object errorReply,
                  FileWork work) {
    runFileWork(answer,
                {.name = name,
                 .qos = platform::QoS::utility,
                 .lane = platform::Lane::background,
                 .errorReply = std::move(errorReply)},
                std::move(places), std::move(work));
}

output::ExportEnvironment environmentFor(AppBridge& bridge) {
    output::ExportEnvironment env;
    env.record = [catalog = bridge.service<library::Catalog>()](const std::string& id) -> library::SharedRecord {
        return catalog ? catalog->store().find(id) : nullptr;
    };
    env.progress = [weak = bridge.weak()](int written, int total) {
        if (auto b = weak.lock()) b->callPage("_orvExportProgress", bj::array{written, total});
    };
    // At a quit, or once the batch was given up because its folder's disk
    // stopped answering (the page has had its answer).
    env.stopRequested = [stop = bridge.stopFlag()] { return stop->load() || platform::currentJobGivenUp(); };
    env.unanswered = [catalog = bridge.service<library::Catalog>()](const std::string& original) {
        return catalog && fileUnanswered(catalog->originalsProbe(), original);
    };
    env.readWithinBound = [catalog = bridge.service<library::Catalog>()](const std::string& original,
                                                                         std::function<void()> read) {
        if (!catalog) {
            read();
            return true;
        }
        const library::OriginalsProbe& probe = catalog->originalsProbe();
        // The read's thread is known to the quit for as long as it runs.
        return probe.runWhileAnswering(original, probe.volumeOf(original), std::move(read));
    };
    return env;
}

// The chosen folder with the subfolder appended, judged where the files
// will really land, and made when the rule lets it be (a failure to make it
// shows in the writes). The folder answered its judging perhaps only from
// its share's cache: it is opened (and made) within the save probe's bound
// before any file is written in it, and a folder that does not open in
// time is refused in words like one whose disk does not answer. Blocking
// within that bound: on a worker.
output::ExportFolder destinationFolder(const std::string& chosen, const std::string& subfolder) {
    output::ExportFolder destination = output::checkExportFolder(chosen, subfolder);
    if (!destination) return destination;
    if (!exportFolderAnswers(destination.path, !subfolder.empty())) {
        destination.path.clear();
        destination.refusal = platform::orvNL(output::kFolderUnansweredRule);
        destination.unanswered = true;
    }
    return destination;
}

// Called on the main thread with the destination (the subfolder included)
// once it passed the rule, or with the rule's refusal.
using StartInFolder = std::function<void(AppBridge&, const Responder&, const output::ExportFolder& folder)>;

// What a batch answers for a folder the rule refused: the words of a folder
// whose disk does not answer, the rule's token otherwise (the page words it).
std::string refusalOf(const output::ExportFolder& folder) {
    return folder.unanswered ? folder.refusal : std::string("carpeta no permitida");
}

// Runs `start` in the page's folder, or asks with the destination panel (as
// for a folder the rule refuses); `remember` stores a folder the panel chose
// as the next export folder, once the destination in it passed the rule.
// Folders are judged on a worker: one may lie on a share that has stopped
// answering.
void withDestination(Request& r, const std::string& targetDir, const std::string& subfolder, bool remember,
                     StartInFolder start) {
    auto weak = r.bridge().weak();
    Responder responder = r.responder();
    const PanelRequest panel = folderPanel("Carpeta de destino \u2014 Orvane", "Exportar aqui");
    // Shows the panel; its answer is judged on a worker, and `start` runs back here.
    auto ask = [weak, responder, panel, subfolder, remember, start] {
        auto bridge = weak.lock();
        if (!bridge) return;
        bridge->host().presentPanel(panel, [weak, responder, subfolder, remember, start](PanelResult res) {
            if (weak.expired()) return;
            if (!res.confirmed || res.paths.empty()) {
                responder.reply({{"cancelled", true}});
                return;
            }
            runJob(responder, {.name = "exportFolder"},
                   [weak, responder, chosen = res.paths.front(), subfolder, remember, start] {
                       const output::ExportFolder named = output::checkExportFolder(chosen);
                       const output::ExportFolder destination = named ? destinationFolder(named.path, subfolder) : named;
                       if (destination && remember) platform::Prefs::shared().setString("orv_export_dir", named.path);
                       platform::mainqueue::post([weak, responder, start, destination] {
                           if (auto bridge = weak.lock()) start(*bridge, responder, destination);
                       });
                   });
        });
    };
    if (targetDir.empty()) {
        platform::mainqueue::post(ask);
        return;
    }
    runJob(responder, {.name = "exportFolder"}, [weak, responder, targetDir, subfolder, start, ask] {
        const output::ExportFolder named = output::checkExportFolder(targetDir);
        // A folder the rule refuses is asked for with the panel, as when none was named.
        if (!named && !named.unanswered) {
            platform::mainqueue::post(ask);
            return;
        }
        const output::ExportFolder destination = named ? destinationFolder(named.path, subfolder) : named;
        platform::mainqueue::post([weak, responder, start, destination] {
            if (auto bridge = weak.lock()) start(*bridge, responder, destination);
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
        withDestination(r, r.str("targetDir"), subfolder, /*remember=*/true,
                        [o = std::move(o)](AppBridge& bridge, const Responder& answer,
                                           const output::ExportFolder& folder) mutable {
            if (!folder) {
                output::BatchExportResult refused;
                refused.total = refused.failed = int(o.photoIds.size());
                refused.error = refusalOf(folder);
                answer.reply(output::batchExportReply(refused));
                return;
            }
            o.folder = folder.path;
            output::ExportEnvironment env = environmentFor(bridge);
            // The protected set is the catalog as the batch starts.
            env.originals = cataloguedOriginals(bridge);
            // Each photo is read within its own disk's bound (a silent one
            // fails that photo alone); the folder's disk bounds the batch.
            output::BatchExportResult none;
            none.total = none.failed = int(o.photoIds.size());
            none.folder = o.folder.string();
            FilePlaces places{.writesInto = {o.folder.string()}, .pageWords = true};
            runExportJob(answer, "exportBatch", std::move(places), output::batchExportReply(none),
                         [o = std::move(o), env = std::move(env)](const Responder& answer) {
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
        withDestination(r, r.str("targetDir"), subfolder, /*remember=*/false,
                        [o = std::move(o)](AppBridge& bridge, const Responder& answer,
                                           const output::ExportFolder& folder) mutable {
            if (!folder) {
                answer.reply(output::rawExportReply({.failed = int(o.photoIds.size()),
                                                     .total = int(o.photoIds.size()),
                                                     .error = refusalOf(folder)}));
                return;
            }
            o.folder = folder.path;
            // Copies read their originals and write into the folder: a disk
            // of either that does not answer gives the copies up.
            FilePlaces places{.writesInto = {o.folder.string()}, .pageWords = true};
            if (auto catalog = bridge.service<library::Catalog>())
                for (const std::string& id : o.photoIds)
                    if (auto record = catalog->store().find(id))
                        if (auto path = library::textOf(*record, "path")) places.reads.emplace_back(*path);
            const int n = int(o.photoIds.size());
            bj::object none = output::rawExportReply({.failed = n, .total = n, .folder = o.folder.string()});
            runExportJob(answer, "exportRaw", std::move(places), std::move(none),
                         [o = std::move(o), env = environmentFor(bridge)](const Responder& answer) {
                             if (!answer.bridgeAlive()) return;
                             answer.reply(output::rawExportReply(output::runRawExport(o, env)));
                         });
        });
    });
}

}  // namespace orv::bridge
