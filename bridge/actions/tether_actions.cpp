// tether: the watched folder, any USB camera (search, use, stop), the
// session settings that camera captures and the live view take over, and
// the tether save folder. The work lives in
// tether/ (the Tethering service on the bridge); the camera sessions connect
// to the same service's pushes and captureArrived.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "library/Catalog.h"
#include "library/import/Importer.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "library/thumbnails/ThumbnailLook.h"
#include "engine/ImageProcessor.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/OwnFolderQuestion.h"
#include "platform/queues.h"
#include "platform/sanitize.h"
#include "tether/LiveView.h"
#include "tether/SaveFolder.h"
#include "tether/ShotJournal.h"
#include "tether/SonyTether.h"
#include "tether/Tethering.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

std::shared_ptr<tether::Tethering> tetheringOf(const Request& r) { return r.bridge().service<tether::Tethering>(); }

// The live view reads the session settings of the Tethering service it is
// part of, and reaches the page through the bridge.
std::shared_ptr<tether::LiveView> makeLiveView(AppBridge& bridge) {
    std::weak_ptr<AppBridge> weak = bridge.weak();
    tether::LiveViewHooks hooks;
    hooks.settings = [weak]() -> std::shared_ptr<const tether::TetherSettings> {
        auto b = weak.lock();
        auto t = b ? b->service<tether::Tethering>() : nullptr;
        return t ? t->settings().snapshot() : nullptr;
    };
    hooks.callPageThen = [weak](const std::string& function, const bj::array& args, std::function<void(bool)> done) {
        if (auto b = weak.lock()) b->callPageThen(function, args, std::move(done));
        else if (done) platform::mainqueue::post([done] { done(false); });
    };
    auto live = tether::LiveView::create(std::move(hooks));
    bridge.setService(live);
    bridge.addPageLoadHook([](AppBridge& b) {
        if (auto l = b.service<tether::LiveView>()) l->pageLoaded();
    });
    return live;
}

// The photo of the catalog the file at `path` already is: the same path, or
// the same file (device and inode, so another spelling of its path is the
// same file), looked for among the records of the same file name only, so no
// other original is touched.
// With `all`, every such record in catalog order (a photo and its virtual
// copies); else the first alone.
std::vector<library::SharedRecord> recordsOfFile(const library::Catalog& catalog, const std::string& path, bool all) {
    std::vector<library::SharedRecord> found;
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return found;
    const std::string name = std::filesystem::path(path).filename().string();
    for (const auto& record : catalog.store().snapshot()) {
        auto p = library::textOf(*record, "path");
        if (!p) continue;
        bool same = *p == path;
        if (!same && std::filesystem::path(*p).filename() == name) {
            struct stat other {};
            same = ::stat(std::string(*p).c_str(), &other) == 0 && other.st_dev == file.st_dev &&
                   other.st_ino == file.st_ino;
        }
        if (!same) continue;
        found.push_back(record);
        if (!all) break;
    }
    return found;
}

library::SharedRecord recordOfFile(const library::Catalog& catalog, const std::string& path) {
    auto found = recordsOfFile(catalog, path, false);
    return found.empty() ? nullptr : found.front();
}

bool catalogued(const library::Catalog& catalog, const std::string& path) { return recordOfFile(catalog, path) != nullptr; }

std::shared_ptr<tether::Tethering> makeTethering(AppBridge& bridge) {
    std::weak_ptr<AppBridge> weak = bridge.weak();
    tether::TetheringHooks hooks;
    hooks.callPage = [weak](const std::string& function, const bj::array& args) {
        if (auto b = weak.lock()) b->callPage(function, args);
    };
    hooks.diagLog = [weak](const std::string& line) {
        if (auto b = weak.lock()) b->diag().log(line);
    };
    hooks.sony = tether::SonyTether::shared();
    // One file is one photo: a capture that an import took in meanwhile is
    // not appended again.
    hooks.deliver = [weak](const tether::PhotoRecord& record) {
        auto b = weak.lock();
        if (!b) return true;
        if (auto catalog = b->service<library::Catalog>()) {
            if (catalog->store().appendUnlessHeld(record, {.by = library::CatalogStore::Clash::By::path})) return false;
            catalog->saveCatalogToDisk();
        }
        if (auto tagger = b->service<library::PhotoTagger>())
            if (auto path = library::textOf(record, "path")) tagger->tagPhotosSequentially({std::string(*path)});
        return true;
    };
    // A capture's own analysis, when it follows the photo, and what a
    // capture read again gives its photo: kept in its record as every other
    // change of a photo is, and saved.
    hooks.updateRecord = [weak](const std::string& id, const bj::object& fields) {
        auto b = weak.lock();
        auto catalog = b ? b->service<library::Catalog>() : nullptr;
        // The file's new state comes after its thumbnail, made of that state
        // (a thumbnail that still stood for an earlier look goes on standing
        // for it).
        if (!catalog || !catalog->store().write(id, [&](library::PhotoRecord& r) {
                const bool current = library::thumbnailShowsLook(r);
                library::writeFields(r, fields);
                if (current) library::stampThumbnailLook(r);
            }))
            return false;
        catalog->saveCatalogToDisk();
        return true;
    };
    hooks.photoOf = [weak](const std::string& path) -> std::optional<tether::PhotoRecord> {
        auto b = weak.lock();
        auto catalog = b ? b->service<library::Catalog>() : nullptr;
        auto record = catalog ? recordOfFile(*catalog, path) : nullptr;
        if (!record) return std::nullopt;
        return *record;
    };
    hooks.photosOf = [weak](const std::string& path) {
        std::vector<tether::PhotoRecord> records;
        auto b = weak.lock();
        auto catalog = b ? b->service<library::Catalog>() : nullptr;
        if (catalog)
            for (const auto& record : recordsOfFile(*catalog, path, true)) records.push_back(*record);
        return records;
    };
    // A capture's thumbnail made for the photo's look when its job began:
    // put in place only while the photo still looks so, else made again as
    // the photo now looks (the refresh of a crop made meanwhile may be
    // under way too; each lands only for the look it was made for).
    hooks.putThumbnail = [weak](const std::string& id, const std::string& look, const std::string& made,
                                const std::string& target) {
        auto b = weak.lock();
        auto catalog = b ? b->service<library::Catalog>() : nullptr;
        if (!catalog) {
            std::error_code ec;
            std::filesystem::remove(made, ec);
            return;
        }
        if (library::moveThumbnailThrough(made, target, library::whileLookIs(catalog->store(), id, look)) ==
            library::ThumbWrite::keptNewer)
            library::refreshThumbnail(*catalog, engine::ImageProcessor::shared(), id);
    };
    hooks.photosIn = [weak](const std::string& folder) {
        std::vector<tether::PhotoRecord> records;
        auto b = weak.lock();
        auto catalog = b ? b->service<library::Catalog>() : nullptr;
        if (!catalog) return records;
        // (Through a name inside it: a folder spelt with a closing slash is the same folder.)
        const std::filesystem::path in = (std::filesystem::path(folder) / "x").lexically_normal().parent_path();
        for (const auto& record : catalog->store().snapshot())
            if (auto p = library::textOf(*record, "path");
                p && std::filesystem::path(*p).lexically_normal().parent_path() == in)
                records.push_back(*record);
        return records;
    };
    hooks.afterCatalogSaved = [weak](std::function<void(bool)> then) {
        auto b = weak.lock();
        auto catalog = b ? b->service<library::Catalog>() : nullptr;
        if (catalog) catalog->afterPendingSave(std::move(then));  // without a catalog nothing is on disk
    };
    hooks.live = makeLiveView(bridge);
    return std::make_shared<tether::Tethering>(std::move(hooks));
}

}  // namespace

// Captures that landed in the save folder and never reached the catalog on
// disk are taken in (at start, and at each camera connect), on a worker
// that waits its turn behind the save folder's volume: a silent share holds
// no more than its share of the workers, and the main thread nothing.
void takeInTetherLeftovers(AppBridge& bridge) {
    auto t = bridge.service<tether::Tethering>();
    auto catalog = bridge.service<library::Catalog>();
    if (!t) return;
    runFileJob(Responder(), {.name = "tetherLeftovers", .lane = platform::Lane::background}, tether::tetherSaveDirNamed(),
               [t, catalog, pending = t->leftoversLookPending()] {
                   t->takeInLeftovers([catalog](const std::string& path) { return catalog && catalogued(*catalog, path); });
               });
}

namespace {

// Asks for one folder on the main thread (texts through orvNL) and answers
// {"cancelled":true} when the panel is dismissed; a chosen folder goes to
// `chosen`, which answers. Nothing is shown when the bridge is gone.
void askFolder(const Request& r, const char* title, const char* prompt, bool canCreate,
               std::function<void(const Responder& answer, const std::string& path)> chosen) {
    platform::mainqueue::post([weak = r.bridge().weak(), answer = r.responder(), title, prompt, canCreate,
                               chosen = std::move(chosen)] {
        auto b = weak.lock();
        if (!b) return;
        b->host().presentPanel(folderPanel(title, prompt, canCreate), [answer, chosen](PanelResult result) {
            if (!result.confirmed || result.paths.empty()) answer.reply({{"cancelled", true}});
            else chosen(answer, result.paths.front());
        });
    });
}

// The refusal of a folder whose disk did not answer within the bound; the
// page words it.
constexpr const char* kUnansweredToken = "carpeta_sin_respuesta";

// What a quit says it waits for, with its bound: pictures from the camera,
// files of the watched folder (never called the camera's), or both.
std::string quitWaitWords(int camera, int folder) {
    const std::string until = " antes de salir (hasta " + std::to_string(AppBridge::kQuitWaitLimit.count() / 1000) + " s)…";
    const auto photos = [](int n) { return std::to_string(n) + (n == 1 ? " foto" : " fotos"); };
    if (folder == 0) return "Guardando " + photos(camera) + " de la cámara" + until;
    if (camera == 0) return "Guardando " + photos(folder) + " de la carpeta vigilada" + until;
    return "Guardando " + photos(camera + folder) + " de la cámara y de la carpeta vigilada" + until;
}

// What a quit that stopped waiting still owed, for the diagnostic log: the
// camera's pictures, the watched folder's files, and captures already on
// their way into the catalog, each in its own words.
std::string owedWords(const tether::Tethering::OwedBySource& by, int owed) {
    const auto photos = [](int n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); };
    std::vector<std::string> parts;
    if (by.camera > 0) parts.push_back(photos(by.camera, " foto de la cámara", " fotos de la cámara"));
    if (by.folder > 0) parts.push_back(photos(by.folder, " foto de la carpeta vigilada", " fotos de la carpeta vigilada"));
    if (const int rest = owed - by.camera - by.folder; rest > 0 || parts.empty())
        parts.push_back(photos(std::max(rest, 0), " captura en camino al catálogo", " capturas en camino al catálogo"));
    std::string words;
    for (std::size_t i = 0; i < parts.size(); ++i)
        words += (i == 0 ? "" : i + 1 == parts.size() ? " y " : ", ") + parts[i];
    return words;
}

// Starts and stops of the watched folder, one after another in the order the
// page sent them, off the main thread (a start asks the folder's disk).
platform::SerialQueue& watchLane() {
    static auto* lane = new platform::SerialQueue("orv.tether.watch.lane");
    return *lane;
}

}  // namespace

void installTetherActions(AppBridge& bridge) {
    bridge.setService(makeTethering(bridge));
    bridge.addStartupHook([](AppBridge& b) { takeInTetherLeftovers(b); });
    // Quitting waits, with the page still showing it, for the pictures the
    // camera owes and the captures not yet in the catalog.
    bridge.addQuitWait({
        [](AppBridge& b) {
            if (auto t = b.service<tether::Tethering>()) t->sony().letGoForQuit();
        },
        [](AppBridge& b) {
            auto t = b.service<tether::Tethering>();
            return t ? t->capturesOwed() : 0;
        },
        [](AppBridge& b, int) -> bool {
            auto t = b.service<tether::Tethering>();
            tether::Tethering::OwedBySource by = t ? t->owedBySource() : tether::Tethering::OwedBySource{};
            // Only analyses of photos already in: they are the camera's or
            // the folder's photos; said as what the session brings.
            if (by.camera + by.folder == 0) by.camera = by.ingesting;
            // A look for an earlier run's captures names no photo until it
            // has found one (it takes a moment at the start of a session).
            if (by.camera + by.folder == 0) return false;
            // At the top of the window, whatever is open; the Tether panel's
            // line says it too. Each in words of where the photos come from.
            b.callPage("_orvQuitWaiting",
                       boost::json::array{boost::json::object{{"owed", by.camera + by.folder},
                                                              {"camera", by.camera},
                                                              {"folder", by.folder},
                                                              {"seconds", AppBridge::kQuitWaitLimit.count() / 1000}}});
            if (t) t->pushTetherCamStatus(quitWaitWords(by.camera, by.folder));
            return true;
        },
        // The wait ran out: the shots still owed stay in the shot journal
        // for the next connect, the watched folder's files in its journal
        // for the next start of the folder, and the photographer is told.
        [](AppBridge& b) {
            auto t = b.service<tether::Tethering>();
            if (!t) return;
            if (const int files = t->owedBySource().folder; files > 0)
                t->pushTetherCamStatus(
                    files == 1 ? std::string("1 foto de la carpeta vigilada no se guardó antes de salir: se guardará la "
                                             "próxima vez que vigiles esa carpeta")
                               : std::to_string(files) +
                                     " fotos de la carpeta vigilada no se guardaron antes de salir: se guardarán la "
                                     "próxima vez que vigiles esa carpeta");
            // The journal is in the data folder, which may not answer (and
            // a thread held in it may hold the journal): asked within the
            // bound; unanswered, the shots stay in it all the same.
            auto owed = std::make_shared<std::atomic<int>>(0);
            const auto asked = platform::OwnFolderQuestion::ask([owed] {
                owed->store(tether::ShotJournal::shared().owed());
                return true;
            });
            if (!asked->waitWithin(platform::kOwnFolderBound)) return;
            const int shots = owed->load();
            if (shots <= 0) return;
            t->pushTetherCamStatus(
                shots == 1 ? std::string("1 foto que la cámara aceptó no se guardó antes de salir: se descargará la "
                                         "próxima vez que conectes la cámara")
                           : std::to_string(shots) +
                                 " fotos que la cámara aceptó no se guardaron antes de salir: se descargarán la "
                                 "próxima vez que conectes la cámara");
        },
        [](AppBridge& b, int owed) {
            auto t = b.service<tether::Tethering>();
            return owedWords(t ? t->owedBySource() : tether::Tethering::OwedBySource{}, owed);
        },
    });
    // Quitting (before the catalog's own hook writes it): the watch and the
    // camera session stop,
    // and the captures already handed over get the grace time to finish, so
    // their records reach the catalog instead of being lost while their
    // files count as seen.
    bridge.addQuitHook([](AppBridge& b) {
        // One grace for the whole hook: each step below may wait on a share.
        const auto end = std::chrono::steady_clock::now() + AppBridge::kQuitGrace;
        const auto left = [end] {
            return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              end - std::chrono::steady_clock::now()));
        };
        // The live view converts nothing more; the frame under way finishes.
        if (auto live = b.service<tether::LiveView>(); live && !live->stop(left()))
            b.diag().log("salida: la vista en directo no terminó su fotograma a tiempo");
        auto t = b.service<tether::Tethering>();
        if (!t) return;
        t->stopTether();
        if (!t->stopCameras(left())) b.diag().log("salida: la cámara sigue copiando; no se espera");
        if (t->ingest().finish(left())) platform::mainqueue::runPending();
    });

    bridge.handle("tetherPickFolder", [](Request& r) {
        // Only answers: the page starts the watch with tetherStart.
        askFolder(r, "Carpeta donde la cámara guarda las fotos", "Vigilar esta carpeta", false,
                  [](const Responder& answer, const std::string& path) { answer.reply({{"path", path}}); });
    });
    // The folder may lie on a share that stops: it is judged and listed on
    // the watch's own lane of workers, one start or stop after another in
    // the order the page sent them.
    bridge.handle("tetherStart", [](Request& r) {
        watchLane().async([t = tetheringOf(r), answer = r.responder(), folder = r.str("folder"),
                           stock = r.str("filmStock", "generic")] {
            using Start = tether::Tethering::WatchStart;
            switch (t ? t->startTether(folder, stock) : Start::started) {
                // The page words these tokens; a relative path is refused in the
                // words every action gives it (the dispatcher's, which comes first).
                case Start::notFullPath: answer.reply({{"error", platform::orvNL(platform::kFullPathRule)}}); return;
                case Start::notAFolder: answer.reply({{"error", "no_es_carpeta"}}); return;
                case Start::programFolder: answer.reply({{"error", "carpeta_del_programa"}}); return;
                case Start::unanswered: answer.reply({{"error", kUnansweredToken}}); return;
                case Start::started: break;
            }
            answer.reply({{"started", true}});
        });
    });
    bridge.handle("tetherStop", [](Request& r) {
        watchLane().async([t = tetheringOf(r), answer = r.responder()] {
            if (t) t->stopTether();
            answer.reply({{"stopped", true}});
        });
    });
    bridge.handle("tetherSonySessionParams", [](Request& r) {
        if (auto t = tetheringOf(r)) {
            t->settings().update([&](tether::TetherSettings& s) { tether::applySessionParams(s, r.params()); });
            t->live().lvResetPreview();
        }
        r.reply({{"ok", true}});
    });
    bridge.handle("tetherLivePreview", [](Request& r) {
        if (auto t = tetheringOf(r)) {
            t->settings().update([on = r.boolean("on", true)](tether::TetherSettings& s) { s.liveConvertOn = on; });
            t->live().lvResetPreview();
        }
        r.reply({{"ok", true}});
    });
    bridge.handle("tetherAnchorBase", [](Request& r) {
        if (auto l = r.bridge().service<tether::LiveView>()) l->anchorBase(r.num("x", -1), r.num("y", -1));
        r.reply({{"ok", true}});
    });
    bridge.handle("tetherSetRoll", [](Request& r) {
        if (auto t = tetheringOf(r))
            t->settings().update([roll = tether::rollName(r.str("roll"))](tether::TetherSettings& s) { s.roll = roll; });
        r.reply({{"ok", true}});
    });
    // The camera session's work (closing a camera waits for a copy under
    // way; the save folder may lie on a share that stops) runs on its own
    // control thread; each answers once it is done, as it always did.
    bridge.handle("tetherCamerasStart", [](Request& r) {
        auto t = tetheringOf(r);
        if (!t) {
            r.reply({{"ok", true}});
            return;
        }
        t->settings().update([stock = r.str("filmStock", "generic")](tether::TetherSettings& s) { s.stock = stock; });
        if (r.boolean("soltarSony", true)) t->sony().disconnect();
        r.bridge().diag().log("TETHER: USB directo, buscando cámaras");
        t->withCamera([answer = r.responder()](tether::TetherCameraManager& camera) {
            camera.startBrowsing();
            answer.reply({{"ok", true}});
        });
    });
    bridge.handle("tetherCameraUse", [](Request& r) {
        auto t = tetheringOf(r);
        if (!t) {
            r.reply({{"ok", true}});
            return;
        }
        if (auto stock = r.optStr("filmStock")) t->settings().update([&](tether::TetherSettings& s) { s.stock = *stock; });
        t->withCamera([answer = r.responder(), name = r.optStr("name")](tether::TetherCameraManager& camera) {
            camera.setDownloadDir(tether::tetherSonySaveDir());
            camera.useCamera(name);
            if (auto b = answer.bridge().lock()) takeInTetherLeftovers(*b);
            answer.reply({{"ok", true}});
        });
    });
    bridge.handle("tetherCamerasStop", [](Request& r) {
        auto t = tetheringOf(r);
        if (!t) {
            r.reply({{"ok", true}});
            return;
        }
        t->withCamera([answer = r.responder()](tether::TetherCameraManager& camera) {
            camera.stopBrowsing();
            answer.reply({{"ok", true}});
        });
    });
    // Also what the watched folder is doing: a page loaded again (its web
    // process died) asks rather than assumes the watch stopped with it.
    bridge.handle("tetherSonyInfo", [](Request& r) {
        runJob(r.responder(), {.name = "tetherSonyInfo"}, [t = tetheringOf(r), answer = r.responder()] {
            boost::json::object watch{{"folder", t ? t->watch().folder() : std::string()},
                                      {"running", t && t->watch().running()}};
            if (t && !t->watch().answering()) watch["answering"] = false;
            answer.reply({{"saveDir", tether::tetherSonySaveDir()}, {"watch", std::move(watch)}});
        });
    });
    bridge.handle("tetherSonyPickSaveDir", [](Request& r) {
        // The choice is kept and handed to the camera even when the window
        // is gone by the time the panel closes; a folder the capture-folder
        // rule refuses is neither, and is refused in the save rule's words.
        askFolder(r, "Carpeta donde guardar los disparos del tether", "Guardar aquí", true,
                  [t = tetheringOf(r)](const Responder& answer, const std::string& path) {
                      // Judged on a worker: the folder may lie on a share that stops.
                      runJob(answer, {.name = "tetherSonyPickSaveDir"}, [t, answer, path] {
                          // (A folder gone since the panel showed it is made again
                          // when the camera next saves, as it always was.)
                          switch (tether::judgeCaptureFolder(path)) {
                              case tether::CaptureFolder::programFolder:
                                  answer.reply({{"error", platform::orvNL(platform::kProgramFolderRule)}});
                                  return;
                              case tether::CaptureFolder::notFullPath:
                                  answer.reply({{"error", platform::orvNL(platform::kFullPathRule)}});
                                  return;
                              case tether::CaptureFolder::unanswered:
                                  answer.reply({{"error", kUnansweredToken}});
                                  return;
                              case tether::CaptureFolder::usable:
                              case tether::CaptureFolder::notAFolder: break;
                          }
                          tether::storeTetherSaveDir(path);
                          if (t) t->sony().setSaveDir(path);
                          answer.reply({{"path", path}});
                      });
                  });
    });
}

}  // namespace orv::bridge
