// import: the four ways files come in (file panel, folder panel, dropped
// paths, forced paths), the classification review and batch correction, and
// the volume watch. Folder walks and imports run on workers; panels on the
// main thread; progress and answers go back through the bridge's page path.
#include <filesystem>
#include <memory>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/import_actions.h"
#include "engine/ImageProcessor.h"
#include "library/BoundedQuestion.h"
#include "library/Catalog.h"
#include "library/classify/ClassifyJobs.h"
#include "library/import/ImageFiles.h"
#include "library/import/Importer.h"
#include "library/import/VolumeWatch.h"
#include "library/rolls/Rolls.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/queues.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

using platform::QoS;

struct ImportService {
    std::shared_ptr<library::Catalog> catalog;
    std::shared_ptr<library::Importer> importer;
    std::unique_ptr<library::VolumeWatch> volumes;
    // Where the last import panel's choice lay, for the next one; read and
    // written on the main thread only.
    std::string lastFolder;
};

std::shared_ptr<ImportService> serviceOf(AppBridge& b) { return b.service<ImportService>(); }

}  // namespace

// Runs one import on a worker. Folders are expanded there when `expand`
// (never on the main thread: a large folder or a slow disk would freeze the
// window), each within the originals probe's bound, so a folder on a share
// that does not answer makes the import answer in words instead of holding
// the worker; a walk that hit its cap says so in the answer.
void startImportRequest(AppBridge& bridge, const Responder& answer, library::ImportRequest request, bool expand) {
    auto svc = serviceOf(bridge);
    if (!svc || !svc->importer) {
        answer.reply({{"files", bj::array{}}});
        return;
    }
    std::weak_ptr<AppBridge> weak = bridge.weak();
    runJob(answer, {.name = "importar", .lane = platform::Lane::background},
           [weak, svc, answer, req = std::move(request), expand, stop = bridge.stopFlag()]() mutable {
        if (weak.expired() || stop->load()) return;
        if (expand) {
            auto expanded = library::expandWithinBound(svc->catalog->originalsProbe(), req.paths);
            req.paths = std::move(expanded.paths);
            req.aviso = std::move(expanded.message);
            req.unanswered = std::move(expanded.unanswered);
        }
        library::ImportEvents ev;
        ev.progress = [weak](int position, int total) {
            if (auto b = weak.lock()) b->callPage("_orvProgress", bj::array{position, total});
        };
        ev.reply = [answer](std::string json) { answer.replyText(std::move(json)); };
        ev.rollColorsReady = [weak] {
            if (auto b = weak.lock()) b->callPage("_orvCarreteColorListo", bj::array{});
        };
        ev.stop = stop.get();
        svc->importer->importFiles(req, ev);
    });
}

namespace {

void startImport(AppBridge& bridge, const Responder& answer, std::vector<std::string> paths, bool expand,
                 bool force, std::string modo) {
    library::ImportRequest req;
    req.paths = std::move(paths);
    req.force = force;
    req.modo = std::move(modo);
    startImportRequest(bridge, answer, std::move(req), expand);
}

// The import panels open on a real folder, where a typed path is taken:
// where the last import came from while it exists, else the pictures or
// the home folder. Asked on a worker through the catalog's probe: either
// folder may lie on a share that has stopped answering.
std::string importStartFolder(const library::Catalog* catalog, const std::string& lastFolder) {
    static const library::OriginalsProbe standalone;
    const library::OriginalsProbe& probe = catalog ? catalog->originalsProbe() : standalone;
    if (!lastFolder.empty() && library::isFolderWithinBound(probe, lastFolder)) return lastFolder;
    if (const auto pictures = platform::picturesDir(); !pictures.empty() && library::isFolderWithinBound(probe, pictures))
        return pictures.string();
    return platform::homeDir().string();
}

void showImportPanel(AppBridge& bridge, const Responder& answer, std::string modo, bool folderOnly,
                     std::string startFolder) {
    PanelRequest panel;
    panel.kind = PanelRequest::Kind::open;
    panel.startFolder = std::move(startFolder);
    if (folderOnly) {
        panel.title = platform::orvNL("Importar carpeta");
        panel.prompt = panel.title;
        panel.chooseFiles = false;
        panel.chooseDirectories = true;
        panel.allowsMultiple = false;
    } else {
        panel.title = platform::orvNL("Importar fotos o carpetas");
        panel.prompt = platform::orvNL("Importar");
        panel.chooseFiles = true;
        panel.chooseDirectories = true;
        panel.allowsMultiple = true;
        panel.allowedExtensions = library::imageExtensions();
    }
    std::weak_ptr<AppBridge> weak = bridge.weak();
    bridge.host().presentPanel(panel, [weak, answer, modo = std::move(modo), folderOnly](PanelResult result) {
        auto b = weak.lock();
        if (!b) return;
        if (!result.confirmed || result.paths.empty()) {
            answer.reply({{"files", bj::array{}}});
            return;
        }
        if (auto s = serviceOf(*b)) s->lastFolder = std::filesystem::path(result.paths.front()).parent_path().string();
        // One chosen folder: its files only (the folder's own name is not
        // tested); chosen files and folders: expanded like dropped paths.
        std::vector<std::string> chosen = folderOnly ? std::vector<std::string>{result.paths.front()} : result.paths;
        startImport(*b, answer, std::move(chosen), true, false, modo);
    });
}

// The start folder is found on a worker, the panel shown on the main thread.
void askThenShowImportPanel(Request& r, bool folderOnly) {
    auto svc = serviceOf(r.bridge());
    runJob(r.responder(), {.name = r.action()},
           [weak = r.bridge().weak(), catalog = svc ? svc->catalog : nullptr, answer = r.responder(),
            modo = r.str("modo", "auto"), folderOnly, lastFolder = svc ? svc->lastFolder : std::string()] {
               std::string start = importStartFolder(catalog.get(), lastFolder);
               platform::mainqueue::post([weak, answer, modo, folderOnly, start = std::move(start)] {
                   if (auto b = weak.lock()) showImportPanel(*b, answer, modo, folderOnly, start);
               });
           });
}

}  // namespace

void installImportActions(AppBridge& bridge) {
    auto svc = std::make_shared<ImportService>();
    svc->catalog = bridge.service<library::Catalog>();
    if (svc->catalog) {
        library::ImporterOptions opt;
        opt.rollColors = bridge.service<library::Rolls>();  // null: no colours follow
        opt.tagger = bridge.service<library::PhotoTagger>();  // null: nothing is tagged
        svc->importer = std::make_shared<library::Importer>(*svc->catalog, engine::ImageProcessor::shared(), opt);
    }
    svc->volumes = std::make_unique<library::VolumeWatch>([weak = bridge.weak()] {
        if (auto b = weak.lock()) b->callPage("_orvVolumeChanged", bj::array{});
    });
    bridge.setService(svc);

    bridge.addStartupHook([](AppBridge& b) {
        auto s = serviceOf(b);
        if (!s) return;
        if (s->importer) s->importer->recoverInterruptedImports();
        s->volumes->start();
    });

    bridge.handle("importDroppedPaths", [](Request& r) {
        startImport(r.bridge(), r.responder(), r.strings("paths"), true, false, r.str("modo", "auto"));
    });
    bridge.handle("importForcePaths", [](Request& r) {
        startImport(r.bridge(), r.responder(), r.strings("paths"), false, true, r.str("modo", "auto"));
    });
    bridge.handle("importPhotos", [](Request& r) { askThenShowImportPanel(r, false); });
    bridge.handle("importFolder", [](Request& r) { askThenShowImportPanel(r, true); });

    bridge.handle("auditarClasificacion", [](Request& r) {
        auto s = serviceOf(r.bridge());
        runJob(r.responder(), {.name = r.action(), .lane = platform::Lane::background}, [s, answer = r.responder()] {
            if (!answer.bridgeAlive()) return;
            bj::array items;
            if (s && s->catalog) items = library::auditarClasificacion(s->catalog->store().snapshot());
            answer.replyText(json::write(bj::object{{"sospechosas", std::move(items)}}).value_or("{\"sospechosas\":[]}"));
        });
    });
    bridge.handle("setNegativeBatch", [](Request& r) {
        auto s = serviceOf(r.bridge());
        runJob(r.responder(), {.name = r.action(), .lane = platform::Lane::background},
               [s, answer = r.responder(), ids = r.strings("photoIds"), value = r.boolean("value", true),
                stop = r.bridge().stopFlag()] {
                   if (!answer.bridgeAlive()) return;
                   int hechas = 0;
                   if (s && s->catalog)
                       hechas = library::setNegativeBatch(*s->catalog, engine::ImageProcessor::shared(), ids, value,
                                                          stop.get());
                   answer.reply({{"hechas", hechas}});
               });
    });
}

}  // namespace orv::bridge
