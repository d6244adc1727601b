// migration: bringing the other cataloguing program's photos over in two
// steps. lrElegirCatalogo reads a chosen catalog on a worker and answers a
// summary; the new photos found on disk wait in the pending list, which is
// touched on the main context only. lrImportar takes that list, makes folders
// for its collections and imports its files by path; as the records are
// created they get their ratings, flags, labels, days and keywords.
#include <filesystem>
#include <memory>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/import_actions.h"
#include "library/BoundedQuestion.h"
#include "library/Catalog.h"
#include "library/migration/LightroomMigration.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/queues.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::bridge {

namespace {

struct MigrationState {
    std::vector<library::LrFoto> lrPendiente;  // main context only
};

std::shared_ptr<MigrationState> stateOf(AppBridge& b) { return b.service<MigrationState>(); }

// Said when the chosen catalog's disk does not answer.
constexpr const char* kCatalogUnansweredWords =
    "El disco de este catálogo no responde: vuelve a intentarlo cuando responda.";

// Reads and summarises on a worker; the pending list is replaced on the main
// context before the summary is sent.
void leerCatalogo(AppBridge& bridge, const Responder& answer, std::string ruta) {
    auto catalog = bridge.service<library::Catalog>();
    std::weak_ptr<AppBridge> weak = bridge.weak();
    runJob(answer, {.name = "lrElegirCatalogo"}, [weak, catalog, answer, ruta = std::move(ruta)] {
        if (weak.expired()) return;
        // One for every reading, so a share given up is remembered between tries.
        static const library::OriginalsProbe standalone;
        const library::OriginalsProbe* probe = catalog ? &catalog->originalsProbe() : &standalone;
        // The chosen catalog may lie on a share that has stopped answering:
        // read within the probe's bound, the reading owning what it fills in.
        auto read = std::make_shared<library::LrLectura>();
        const library::Asked asked = library::askWithinBound(
            *probe, ruta, [read, ruta](const library::OriginalsProbe::Answered& answered) {
                *read = library::MudanzaLightroom::leer(ruta, {.avance = answered});
            });
        if (asked == library::Asked::unanswered) {
            answer.reply({{"error", platform::orvNL(kCatalogUnansweredWords)}, {"unanswered", true}});
            return;
        }
        library::LrLectura lectura =
            asked == library::Asked::answered ? std::move(*read) : library::MudanzaLightroom::leer(ruta);
        if (lectura.error) {
            answer.reply({{"error", *lectura.error}});
            return;
        }
        library::CatalogSnapshot snapshot;
        if (catalog) snapshot = catalog->store().snapshot();
        auto resumen = library::resumirLectura(fs::path(ruta).filename().string(), std::move(lectura.fotos),
                                               snapshot, *probe);
        platform::mainqueue::post([weak, answer, resumen = std::move(resumen)]() mutable {
            auto b = weak.lock();
            if (!b) return;
            if (auto s = stateOf(*b)) s->lrPendiente = std::move(resumen.nuevas);
            b->diag().log(resumen.lineaDiag);
            answer.reply(resumen.respuesta);
        });
    });
}

void elegirCatalogo(AppBridge& bridge, const Responder& answer, std::string startFolder) {
    PanelRequest panel;
    panel.kind = PanelRequest::Kind::open;
    panel.chooseFiles = true;
    panel.chooseDirectories = false;
    panel.allowsMultiple = false;
    panel.allowedExtensions = {"lrcat"};
    panel.startFolder = std::move(startFolder);
    panel.title = platform::orvNL("Elige el catálogo .lrcat");
    panel.prompt = platform::orvNL("Leer el catálogo");
    std::weak_ptr<AppBridge> weak = bridge.weak();
    bridge.host().presentPanel(panel, [weak, answer](PanelResult result) {
        auto b = weak.lock();
        if (!b) return;
        if (!result.confirmed || result.paths.empty()) {
            answer.replyText(R"({"cancelado":true})");
            return;
        }
        leerCatalogo(*b, answer, result.paths.front());
    });
}

void importar(AppBridge& bridge, const Responder& answer, std::string modo) {
    auto state = stateOf(bridge);
    auto catalog = bridge.service<library::Catalog>();
    std::vector<library::LrFoto> pendientes;
    if (state) pendientes.swap(state->lrPendiente);
    if (pendientes.empty() || !catalog) {
        answer.replyText(R"({"files":[]})");
        return;
    }
    auto carpetas = library::carpetasParaColecciones(*catalog, pendientes);

    library::ImportRequest req;
    req.paths.reserve(pendientes.size());
    for (const auto& f : pendientes) req.paths.push_back(f.ruta);
    req.force = false;
    req.porRuta = true;
    req.modo = std::move(modo);
    auto shared = std::make_shared<const std::vector<library::LrFoto>>(std::move(pendientes));
    std::weak_ptr<AppBridge> weak = bridge.weak();
    // Nothing came in because a disk did not answer: the same photos wait
    // for the next lrImportar, unless another catalog was read meanwhile.
    req.sinRespuesta = [weak, shared] {
        platform::mainqueue::post([weak, shared] {
            auto b = weak.lock();
            auto s = b ? stateOf(*b) : nullptr;
            if (s && s->lrPendiente.empty()) s->lrPendiente = *shared;
        });
    };
    req.alTerminar = [weak, catalog, shared, carpetas = std::move(carpetas)](const std::vector<library::PhotoRecord>& creados) {
        auto b = weak.lock();
        if (!b) return;
        library::aplicarCamposLr(catalog->store(), creados, *shared, carpetas);
        b->diag().log("LIGHTROOM: importadas " + std::to_string(creados.size()) + " de " +
                      std::to_string(shared->size()));
    };
    startImportRequest(bridge, answer, std::move(req), false);
}

}  // namespace

void installMigrationActions(AppBridge& bridge) {
    bridge.setService(std::make_shared<MigrationState>());
    // The panel opens in the pictures folder's Lightroom folder when there
    // is one: asked on a worker within the probe's bound (the pictures
    // folder may lie on a share), the panel shown on the main thread.
    bridge.handle("lrElegirCatalogo", [](Request& r) {
        runJob(r.responder(), {.name = r.action()},
               [weak = r.bridge().weak(), catalog = r.bridge().service<library::Catalog>(), answer = r.responder()] {
                   static const library::OriginalsProbe standalone;
                   const library::OriginalsProbe& probe = catalog ? catalog->originalsProbe() : standalone;
                   std::string start;
                   if (const auto pictures = platform::picturesDir(); !pictures.empty())
                       if (const fs::path lr = pictures / "Lightroom"; library::isFolderWithinBound(probe, lr.string()))
                           start = lr.string();
                   platform::mainqueue::post([weak, answer, start = std::move(start)] {
                       if (auto b = weak.lock()) elegirCatalogo(*b, answer, start);
                   });
               });
    });
    bridge.handle("lrImportar", [](Request& r) { importar(r.bridge(), r.responder(), r.str("modo", "auto")); });
}

}  // namespace orv::bridge
