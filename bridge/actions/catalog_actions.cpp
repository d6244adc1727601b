// catalog: the photographer's catalog on the bridge. The catalog is made with
// the bridge, loaded by the first start-up hook (before anything that needs
// it) and flushed by a quit hook; its page events leave through callPage.
// The listing is built on a worker so the main thread never waits on a disk.
#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "platform/OwnFolderQuestion.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/queues.h"

#include <cstdio>

namespace orv::bridge {

namespace {

std::shared_ptr<library::Catalog> catalogOf(const Request& r) { return r.bridge().service<library::Catalog>(); }
}  // namespace

void installCatalogActions(AppBridge& bridge) {
    library::CatalogOptions options;
    options.callPage = [weak = bridge.weak()](const std::string& function, const boost::json::array& args) {
        if (auto b = weak.lock()) b->callPage(function, args);
    };
    options.engine = &engine::ImageProcessor::shared();
    // The window says what the load waits for; tools and tests only wait.
    options.waitSaying = [weak = bridge.weak()](const std::string& words, std::chrono::milliseconds limit,
                                                const std::function<bool()>& taken) {
        if (auto b = weak.lock()) return b->host().waitSaying(words, limit, taken);
        return taken();
    };
    auto catalog = std::make_shared<library::Catalog>(std::move(options));
    bridge.setService(catalog);
    // Every action that changes the catalog says so in its reply while the
    // change is kept but not written.
    bridge.setUnsavedNote([weak = std::weak_ptr<library::Catalog>(catalog)]() -> std::optional<boost::json::object> {
        if (auto c = weak.lock()) return c->keptNotSavedNote();
        return std::nullopt;
    });

    // Quitting with changes kept while another copy holds the catalog waits
    // for it within the quit's bound (the lock is asked for again every
    // second, and what was kept is written once it is ours); still held by
    // then, the photographer is told what was not written.
    bridge.addQuitWait({
        nullptr,
        [](AppBridge& b) {
            auto c = b.service<library::Catalog>();
            return c && c->changesAwaitLock() ? 1 : 0;
        },
        [](AppBridge& b, int) {
            b.callPage("_orvQuitWaiting",
                       boost::json::array{boost::json::object{{"catalog", true},
                                                              {"seconds", AppBridge::kQuitWaitLimit.count() / 1000}}});
            return true;
        },
        [](AppBridge& b) {
            auto c = b.service<library::Catalog>();
            if (!c) return;
            const auto [lockEs, lockEn] = c->lockRefusedWhy();
            const std::string es = "los cambios hechos en el catálogo durante esta sesión no se han escrito: " + lockEs;
            const std::string en = "the changes made to the catalog in this session were not written: " + lockEn;
            b.diag().log("CATALOGO: salida: " + es);
            std::fprintf(stderr, "Orvane: %s\n", en.c_str());
            b.callPage("_orvQuitWaiting",
                       boost::json::array{boost::json::object{{"catalog", true},
                                                              {"unwritten", boost::json::object{{"es", es}, {"en", en}}}}});
        },
    });
    bridge.addStartupHook([](AppBridge& b) { b.service<library::Catalog>()->loadCatalogFromDisk(); });
    // The last write begins as the quit is asked, while the page can still
    // say that the data folder does not answer; the quit hook then waits for
    // it within its bound, and a write the share holds ends the process
    // when it is done.
    bridge.addQuitWait({
        [](AppBridge& b) { b.service<library::Catalog>()->beginLastWrite(); },
        [](AppBridge& b) { return b.service<library::Catalog>()->lastWriteOwed() ? 1 : 0; },
        [](AppBridge& b, int) -> bool {
            // A healthy disk writes well within the bound: said only after it.
            auto catalog = b.service<library::Catalog>();
            if (catalog->lastWriteWaited() < platform::kOwnFolderBound) return false;
            const std::string words = platform::dataFolderSilentWords();
            std::fprintf(stderr, "orvane: %s\n", words.c_str());
            b.diag().log("salida: " + words);
            b.callPage("_orvQuitWaiting",
                       boost::json::array{boost::json::object{
                           {"dataFolder", true}, {"seconds", AppBridge::kQuitWaitLimit.count() / 1000}}});
            return true;
        },
        {},
    });
    bridge.addQuitHook([](AppBridge& b) { b.service<library::Catalog>()->flushAtQuit(); });
    bridge.addLetGoHook([](AppBridge& b) { b.service<library::Catalog>()->releaseDataFolderLock(); });
    bridge.setOwnWrites({
        [weak = std::weak_ptr<library::Catalog>(catalog)] {
            auto c = weak.lock();
            return c && c->writesHeld();
        },
        [catalog](std::function<void()> end) { catalog->afterWrites(std::move(end)); },
    });

    bridge.handle("getCatalog", [](Request& r) {
        runJob(r.responder(), {.name = r.action()}, [catalog = catalogOf(r), answer = r.responder()] {
            answer.replyText(catalog->catalogToJSON());
        });
    });
    bridge.handle("saveCatalog", [](Request& r) {
        // Answered once the write is done, in words when it was not.
        auto catalog = catalogOf(r);
        catalog->afterPendingSave([catalog, answer = r.responder()](bool written) {
            if (written) answer.reply({{"saved", true}});
            else if (auto refused = catalog->notSavedAnswer()) answer.reply(*refused);
            else answer.reply({{"saved", false}, {"error", "The catalog could not be written"}});
        });
    });
    bridge.handle("createFolder", [](Request& r) { r.reply(catalogOf(r)->createFolder(r.str("name"))); });
    bridge.handle("renameFolder", [](Request& r) {
        r.reply(catalogOf(r)->renameFolder(r.str("folderId"), r.str("name")));
    });
    bridge.handle("deleteFolder", [](Request& r) { r.reply(catalogOf(r)->deleteFolder(r.str("folderId"))); });
    bridge.handle("assignFolder", [](Request& r) {
        r.reply(catalogOf(r)->assignFolder(r.str("photoId"), r.str("folderId")));
    });
}

}  // namespace orv::bridge
