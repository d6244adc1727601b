// The layouts a photographer saves as pictures: the contact sheet
// (hojaContactos), the before/after curtain (exportCurtain) and the double
// exposure (doubleExpose). Composition runs on the global queue; save
// panels open on the main thread; encoding and writing (output/SheetFiles)
// go back to a worker.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/SaveFolders.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/ExportShared.h"
#include "library/Catalog.h"
#include "output/ContactSheet.h"
#include "output/Curtain.h"
#include "output/DoubleExposure.h"
#include "output/SheetFiles.h"
#include "output/StripSheet.h"
#include "develop/Revealed.h"
#include "engine/ImageProcessor.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "platform/jobfate.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "platform/lang.h"
#include "platform/queues.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::bridge {

namespace {

using PagePtr = std::shared_ptr<output::sheet::Canvas8>;

// The records of `ids` in order; ids without a record are skipped, an id
// given twice counts twice.
std::vector<library::SharedRecord> recordsOf(AppBridge& bridge, const std::vector<std::string>& ids) {
    std::vector<library::SharedRecord> out;
    auto catalog = bridge.service<library::Catalog>();
    if (!catalog) return out;
    for (const std::string& id : ids)
        if (auto record = catalog->store().find(id)) out.push_back(std::move(record));
    return out;
}

// The originals `records` are developed from, for the bound of their disks.
std::vector<std::string> originalsOf(const std::vector<library::SharedRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        if (auto path = library::textOf(*record, "path")) out.emplace_back(*path);
    return out;
}

struct SaveSpec {
    PanelRequest panel;
    double quality = 0.9;
    std::string name;  // of the writing job
    // The answers for an encoding that failed, a write that failed and one
    // that succeeded.
    bj::object encodeFailed;
    bj::object failed;
    std::function<bj::object(const std::string& path)> saved;
};

// Opens the save panel on the main thread; a confirmed path that passes the
// save-target rule gets the page written there (through a temporary file
// and a rename) on a worker. Nothing is shown when the job that composed
// the page was given up: the page has had its answer.
void saveThroughPanel(std::weak_ptr<AppBridge> weak, Responder responder, PagePtr page, SaveSpec spec) {
    if (!platform::claimCurrentJob()) return;
    spec.panel.nameRule = panelNameRule(weak);
    auto shared = std::make_shared<SaveSpec>(std::move(spec));
    platform::mainqueue::post([weak, responder, page, shared] {
        auto bridge = weak.lock();
        if (!bridge) return;
        bridge->host().presentPanel(shared->panel, [weak, responder, page, shared](PanelResult res) {
            if (weak.expired()) return;
            if (!res.confirmed || res.paths.empty()) {
                responder.reply({{"cancelled", true}});
                return;
            }
            // Written within the bound of the folder's disk.
            const std::string chosen = res.paths.front();
            runFileWork(responder, {.name = shared->name, .errorReply = shared->failed},
                        {.writesInto = {fs::path(chosen).parent_path().string()}},
                        [weak, page, shared, chosen](const Responder& responder) {
                auto bridge = weak.lock();
                if (!bridge) return;
                const output::SaveTarget target = checkedSaveTarget(*bridge, chosen);
                bridge.reset();
                if (!target) return responder.reply({{"error", target.refusal}});
                const std::string path = target.path.string();
                switch (output::writePageJpeg(*page, path, shared->quality)) {
                    case output::JpegWrite::encodeFailed: return responder.reply(shared->encodeFailed);
                    case output::JpegWrite::writeFailed: return responder.reply(shared->failed);
                    case output::JpegWrite::written: return responder.reply(shared->saved(path));
                }
            });
        });
    });
}

output::HojaContactos readContactOptions(const Request& r, bool preview) {
    output::HojaContactos h;
    h.titulo = r.str("titulo");
    h.subtitulo = r.str("subtitulo");
    h.columnas = r.truncated("columnas", 6);
    h.anchoPx = preview ? 1100 : r.truncated("anchoPx", 4000);
    h.papelOscuro = r.flag("papelOscuro", false);
    h.numeros = r.flag("numeros", true);
    h.nombres = r.flag("nombres", false);
    h.marco = r.truncated("marco", 5);
    return h;
}

void hojaContactos(Request& r) {
    const bool preview = r.boolean("previewOnly", false);
    const output::HojaContactos h = readContactOptions(r, preview);
    const std::vector<std::string> ids = r.strings("photoIds");
    if (ids.empty()) {
        r.reply({{"error", "sin_fotos"}});
        return;
    }
    auto weak = r.bridge().weak();
    auto records = recordsOf(r.bridge(), ids);
    FilePlaces places{.reads = originalsOf(records)};
    runFileWork(r.responder(), {.name = "hojaContactos", .errorReply = {{"error", "compose_failed"}}},
                std::move(places), [weak, h, records = std::move(records), preview](const Responder& responder) {
        if (!responder.bridgeAlive()) return;
        auto page = std::make_shared<output::sheet::Canvas8>(
            output::composeContactSheet(records, h, output::revealedCells(h.marco)));
        if (!page->ok()) {
            responder.reply({{"error", "compose_failed"}});
            return;
        }
        if (preview) {
            auto url = output::pagePreviewURL(*page, 0.82);
            if (!url) responder.reply({{"error", "preview_failed"}});
            else responder.reply({{"preview", *url}});
            return;
        }
        SaveSpec spec;
        spec.panel.kind = PanelRequest::Kind::save;
        spec.panel.title = platform::orvNL("Guardar hoja de contactos");
        spec.panel.proposedName = output::sheetFileName(h.titulo, platform::orvNL("Hoja de contactos"),
                                                        platform::orvNL("hoja de contactos"));
        spec.panel.startFolder = outputStartFolder();
        spec.panel.allowedExtensions = {"jpg", "jpeg"};
        spec.panel.freeStanding = true;
        spec.quality = 0.93;
        spec.name = "hojaContactos";
        spec.failed = spec.encodeFailed = {{"error", "save_failed"}};
        const int w = page->width, hh = page->height;
        spec.saved = [w, hh](const std::string& path) { return bj::object{{"saved", path}, {"w", w}, {"h", hh}}; };
        saveThroughPanel(weak, responder, page, std::move(spec));
    });
}

output::HojaTiras readStripOptions(const Request& r) {
    output::HojaTiras h;
    h.titulo = r.str("titulo");
    h.subtitulo = r.str("subtitulo");
    h.borde = r.str("borde");
    h.stock = r.str("stock", "generic");
    h.twincheck = r.str("twincheck");
    h.nota = r.str("nota");
    h.porTira = r.truncated("porTira", 6);  // not finite or out of range: the default
    h.papelClaro = r.flag("papelClaro", false);
    h.girarVerticales = r.flag("girarVerticales", true);
    h.anchoPx = r.truncated("anchoPx", 4200);
    h.conPelicula = r.flag("conPelicula", true);
    h.espacioFilas = r.num("espacioFilas", 20);
    h.marcas = r.objectOfObjects("marcas");
    return h;
}

// One strip sheet at a time: the busy mark is read and written on the main
// thread only and cleared there before every reply.
struct StripState {
    bool enCurso = false;
};

void hojaTiras(Request& r, const std::shared_ptr<StripState>& state) {
    const output::HojaTiras h = readStripOptions(r);
    const std::vector<std::string> ids = r.strings("photoIds");
    if (ids.empty()) {
        r.reply({{"error", "sin_fotos"}});
        return;
    }
    if (state->enCurso) {
        r.reply({{"ocupada", true}});
        return;
    }
    state->enCurso = true;
    auto weak = r.bridge().weak();
    Responder responder = r.responder();
    auto finish = [state, responder](bj::object reply) {
        // A sheet given up has had its answer, and its busy mark is gone.
        if (!platform::claimCurrentJob()) return;
        platform::mainqueue::post([state, responder, reply] {
            state->enCurso = false;
            responder.reply(reply);
        });
    };
    // The strip sheet's own title and name, in the interface language.
    PanelRequest panel;
    panel.kind = PanelRequest::Kind::save;
    panel.title = platform::orvNL("Guardar hoja de tiras");
    panel.proposedName =
        output::sheetFileName(h.titulo, platform::orvNL("Hoja de contactos"), platform::orvNL("hoja de contactos"));
    panel.allowedExtensions = {"jpg", "jpeg"};
    panel.freeStanding = true;
    panel.startFolder = outputStartFolder();
    panel.nameRule = panelNameRule(weak);
    r.bridge().host().presentPanel(panel, [weak, finish, responder, state, h, ids](PanelResult res) {
        auto bridge = weak.lock();
        if (!bridge) return;
        if (!res.confirmed || res.paths.empty()) {
            finish({{"cancelled", true}});
            return;
        }
        // Read and written within the bound of the photos' disks and the
        // folder's. Given up, the page hears it at once and may make another
        // sheet; the late one says nothing.
        const std::string chosen = res.paths.front();
        FilePlaces places{.reads = originalsOf(recordsOf(*bridge, ids)),
                          .writesInto = {fs::path(chosen).parent_path().string()}};
        bridge.reset();
        auto notBusy = [state] { platform::mainqueue::post([state] { state->enCurso = false; }); };
        runFileWork(responder,
                    {.name = "hojaTiras", .errorReply = {{"error", "compose_failed"}}, .onGivenUp = notBusy},
                    std::move(places), [weak, finish, h, ids, chosen](const Responder&) {
            try {
                auto bridge = weak.lock();
                if (!bridge) return;
                // The rule before a frame is composed.
                const output::SaveTarget target = checkedSaveTarget(*bridge, chosen);
                if (!target) {
                    finish({{"error", target.refusal}});
                    return;
                }
                const std::string path = target.path.string();
                const auto records = recordsOf(*bridge, ids);
                bridge.reset();
                // This job's own fallbacks, whatever other layouts render meanwhile.
                develop::RevealedCounters counters;
                // The first frame is always reported, then at most every
                // 0.12 s, and the last one.
                std::optional<std::chrono::steady_clock::time_point> last;
                auto progress = [weak, &last](int i, int n) {
                    const auto now = std::chrono::steady_clock::now();
                    if (last && now - *last <= std::chrono::milliseconds(120) && i + 1 != n) return;
                    last = now;
                    if (auto b = weak.lock()) b->callPage("_orvProgress", bj::array{i + 1, n});
                };
                output::sheet::Canvas8 page =
                    output::composeStripSheet(records, h, output::revealedStrips(counters), progress);
                if (!page.ok()) {
                    finish({{"error", "compose_failed"}});
                    return;
                }
                const int fromThumb = counters.desdeMiniatura, noImage = counters.sinImagen;
                if (output::writePageJpeg(page, path, 0.93) != output::JpegWrite::written) {
                    finish({{"error", "save_failed"}});
                    return;
                }
                finish({{"saved", path}, {"w", page.width}, {"h", page.height}, {"deMiniatura", fromThumb},
                        {"sinImagen", noImage}});
            } catch (...) {
                finish({{"error", "compose_failed"}});
            }
        });
    });
}

// The curtain is written through a temporary file and a rename on a
// worker; a failed write answers {"error":"escribir"} instead of ok.
void exportCurtain(Request& r) {
    const std::string id = r.str("photoId");
    double pos = r.num("pos", 50);
    if (!(pos > 5)) pos = 5;  // NaN too
    if (pos > 95) pos = 95;
    const std::string before = r.str("before", "ANTES");
    const std::string after = r.str("after", "DESPU\u00c9S");
    auto weak = r.bridge().weak();
    auto records = recordsOf(r.bridge(), {id});
    FilePlaces places{.reads = originalsOf(records)};
    runFileWork(r.responder(), {.name = "exportCurtain", .errorReply = {{"error", "render"}}}, std::move(places),
                [weak, records = std::move(records), pos, before, after](const Responder& responder) {
        if (!responder.bridgeAlive()) return;
        if (records.empty() || !library::textOf(*records.front(), "path")) {
            responder.reply({{"error", "foto"}});
            return;
        }
        auto result = output::composeCurtain(*records.front(), pos, before, after);
        if (auto* error = std::get_if<std::string>(&result)) {
            responder.reply({{"error", *error}});
            return;
        }
        auto page = std::make_shared<output::sheet::Canvas8>(std::move(std::get<output::sheet::Canvas8>(result)));
        SaveSpec spec;
        spec.panel.kind = PanelRequest::Kind::save;
        spec.panel.title = platform::orvNL("Exportar antes/despu\u00e9s");
        spec.panel.proposedName = output::curtainFileName(*records.front(), platform::orvNL("antes-despues"));
        spec.panel.startFolder = outputStartFolder();
        spec.panel.allowedExtensions = {"jpg", "jpeg"};
        spec.panel.freeStanding = true;
        spec.quality = 0.92;
        spec.name = "exportCurtain";
        spec.encodeFailed = {{"error", "jpeg"}};
        spec.failed = {{"error", "escribir"}};
        spec.saved = [](const std::string& path) { return bj::object{{"ok", true}, {"path", path}}; };
        saveThroughPanel(weak, responder, page, std::move(spec));
    });
}

// The last pair of revealed renders. Keyed by the ids and by everything
// that shapes each render (the record's conversion, geometry and edits and
// the engine's settings ticket of its file), so an edit made after the pair
// was rendered is seen at once.
class PairCache {
public:
    struct Pair {
        std::shared_ptr<const imaging::Image> a, b;
        // The pair at the preview's size, made by the first preview.
        std::shared_ptr<const output::PreviewPair> preview;
    };
    std::optional<Pair> find(const std::string& key) {
        std::lock_guard lk(mu_);
        if (key_ != key || !pair_.a) return std::nullopt;
        return pair_;
    }
    // Keeps the reduced pair beside the pair it was made from.
    void storePreview(const std::string& key, std::shared_ptr<const output::PreviewPair> preview) {
        std::lock_guard lk(mu_);
        if (key_ == key) pair_.preview = std::move(preview);
    }
    void store(std::string key, Pair pair) {
        std::lock_guard lk(mu_);
        key_ = std::move(key);
        pair_ = std::move(pair);
    }

private:
    std::mutex mu_;
    std::string key_;
    Pair pair_;
};

std::string renderKey(const library::PhotoRecord& r) {
    bj::object inputs;
    for (const char* k : {"path", "filmStock", "isNegative", "crop", "rotate90", "edits"})
        if (const auto* v = r.if_contains(k)) inputs[k] = *v;
    std::string key = bj::serialize(inputs);
    if (auto path = library::textOf(r, "path")) {
        const engine::CacheTicket t = engine::ImageProcessor::shared().cacheTicket(std::string(*path));
        key += "#" + std::to_string(t.global) + "." + std::to_string(t.path) + "." + std::to_string(t.base);
    }
    return key;
}

output::DobleExpo readDobleExpo(const Request& r) {
    output::DobleExpo d;
    d.mezcla = r.num("deMezcla", 100);
    d.escalaA = r.num("deEscalaA", 100);
    d.escalaB = r.num("deEscalaB", 100);
    d.posX = r.num("dePosX", 0);
    d.posY = r.num("dePosY", 0);
    d.modo = r.str("deModo", "pantalla");
    return d;
}

bj::object doubleExpose(AppBridge& bridge, PairCache& cache, const std::string& idA, const std::string& idB,
                        const output::DobleExpo& d, bool preview) {
    auto catalog = bridge.service<library::Catalog>();
    if (!catalog) return {{"error", "not_found"}};
    const library::SharedRecord a = catalog->store().find(idA);
    if (!a) return {{"error", "not_found"}};
    const library::SharedRecord b = catalog->store().find(idB);
    if (!b) return {{"error", "not_found"}};
    const std::string key = idA + "|" + idB + "|" + renderKey(*a) + "|" + renderKey(*b);
    auto pair = cache.find(key);
    if (!pair) {
        auto& engine = engine::ImageProcessor::shared();
        auto ra = develop::renderRevealed(engine, *a, 4096);
        if (!ra) return {{"error", "render_failed"}};
        auto rb = develop::renderRevealed(engine, *b, 4096);
        if (!rb) return {{"error", "render_failed"}};
        // Read too late for its job, the pair is not kept either.
        if (platform::currentJobGivenUp()) return {{"error", "render_failed"}};
        pair = PairCache::Pair{std::make_shared<const imaging::Image>(std::move(*ra)),
                               std::make_shared<const imaging::Image>(std::move(*rb))};
        cache.store(key, *pair);
    }
    if (preview) {
        if (!pair->preview) {
            pair->preview = std::make_shared<const output::PreviewPair>(output::previewPair(*pair->a, *pair->b));
            cache.storePreview(key, pair->preview);
        }
        auto url = output::imagePreviewURL(output::composeDoubleExposure(pair->preview->a, pair->preview->b, d), 0.85);
        if (!url) return {{"error", "preview_failed"}};
        return {{"preview", *url}};
    }
    // The photo is added from here on, unless the job was given up as it read.
    if (!platform::claimCurrentJob()) return {{"error", "render_failed"}};
    const imaging::Image composed = output::composeDoubleExposure(*pair->a, *pair->b, d);
    const fs::path dir = platform::dataDir() / "baked";
    std::error_code ec;
    fs::create_directories(dir, ec);  // a failure shows as the write's
    const std::string id = platform::newUuid();
    const fs::path file = dir / ("dobleexpo-" + id + ".jpg");
    if (!output::writeImageJpeg(composed, file, 0.95)) return {{"error", "save_failed"}};
    const auto thumb = library::generateThumbnail(engine::ImageProcessor::shared(), file.string(), id, "generic", false);
    catalog->store().append(output::doubleExposureRecord(*a, *b, id, file.string(), thumb));
    catalog->saveCatalogToDisk();
    return {{"id", id}};
}

}  // namespace

void installSheetActions(AppBridge& bridge) {
    auto cache = std::make_shared<PairCache>();
    bridge.handle("doubleExpose", [cache](Request& r) {
        const std::string idA = r.str("idA"), idB = r.str("idB");
        const output::DobleExpo d = readDobleExpo(r);
        const bool preview = r.boolean("previewOnly", false);
        auto weak = r.bridge().weak();
        // Read within the bound of both photos' disks.
        FilePlaces places{.reads = originalsOf(recordsOf(r.bridge(), {idA, idB}))};
        runFileWork(r.responder(), {.name = "doubleExpose", .errorReply = {{"error", "render_failed"}}},
                    std::move(places), [weak, cache, idA, idB, d, preview](const Responder& responder) {
                        auto bridge = weak.lock();
                        if (!bridge) return;
                        bj::object reply = doubleExpose(*bridge, *cache, idA, idB, d, preview);
                        bridge.reset();
                        responder.reply(reply);
                    });
    });
    bridge.handle("hojaContactos", hojaContactos);
    bridge.handle("exportCurtain", exportCurtain);
    auto strips = std::make_shared<StripState>();
    bridge.handle("hojaTiras", [strips](Request& r) { hojaTiras(r, strips); });
}

}  // namespace orv::bridge
