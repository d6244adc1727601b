/*
 * Catalog's folder operations: folders.json is loaded at start, with a damaged file set aside, and
 * every create, rename or delete saves the list afterwards. Saves serialize on the calling thread
 * but write on the save queue. Deleting a folder also empties the "folder" key of its photos and
 * saves the catalog, and assigning a photo saves only the catalog.
 */
#include "library/Catalog.h"

#include "library/CanonicalText.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace orv::library {

namespace bj = boost::json;

void Catalog::loadFolders() {
    const auto file = foldersFilePath("folders.json");
    // Only a Damaged result goes on; a missing or good file returns here.
    if (folders_.load(file) != Folders::LoadResult::Damaged) return;
    // Kept out of the way so that no later save can replace it.
    foldersLoadFailed_ = true;
    auto aside = setAsideDamaged(file);
    if (aside) {
        // Its bytes live on under the set-aside name; the next save starts afresh.
        std::error_code ec;
        // When writes are refused, the damaged file stays in place beside its set-aside copy.
        if (!refused_.load()) std::filesystem::remove(file, ec);
        log("CARPETAS: folders.json dañado; apartado como " + aside->filename().string());
    } else {
        foldersRefused_ = true;
        log("CARPETAS: folders.json dañado y no se pudo apartar; no se escribirá");
    }
}

void Catalog::saveFolders() {
    // Either refusal logs and reports the save as failed without writing, but only a catalog-wide
    // refusal also marks keptUnwritten_.
    if (refused_.load() || foldersRefused_.load()) {
        const bool refused = refused_.load();
        if (refused) keptUnwritten_.store(true);
        const std::string why = refused ? refusedWhy() : "folders.json dañado no se pudo apartar";
        log("CARPETAS: guardado omitido: " + why);
        avisarGuardadoFallido("carpetas", why,
                              refused ? refusedWhyEnglish() : "the damaged folders.json could not be set aside");
        return;
    }
    bj::array list = folders_.list();
    // After a damaged load, an empty list is never written, so nothing empty takes its place until
    // a folder exists.
    if (foldersLoadFailed_.load() && list.empty()) {
        log("CARPETAS: guardado omitido (carga fallida y lista vacía)");
        return;
    }
    auto text = json::writePretty(list, json::Bytes::keep);
    if (!text) {
        log("CARPETAS: ERROR serializando (no se guardó)");
        return;
    }
    // Written on the save queue: in order with the catalog, never on the caller's thread.
    saveQueue_.async([this, text = std::move(*text)] {
        auto r = opt_.writeFile(foldersFilePath("folders.json"), text);
        if (!r.ok) {
            log("CARPETAS: ERROR guardando: " + r.error);
            avisarGuardadoFallido("carpetas", r.error);
        }
    });
}

bj::object Catalog::createFolder(std::string_view name) {
    // The limit counts graphemes, not bytes: 99 accented or emoji characters pass even though
    // their UTF-8 is longer.
    if (name.empty() || platform::graphemeCount(name) > 99) return {{"error", "Invalid name"}};
    bj::object folder{{"id", platform::newUuid()}, {"name", name}, {"created", platform::isoTimestampUTC(std::time(nullptr))}};
    folders_.append(folder);
    saveFolders();
    return folder;
}

bj::object Catalog::renameFolder(std::string_view folderId, std::string_view name) {
    if (!folders_.rename(folderId, name)) return {{"error", "Folder not found"}};
    saveFolders();
    return {{"renamed", true}};
}

bj::object Catalog::deleteFolder(std::string_view folderId) {
    folders_.remove(folderId);
    // Records match by canonicalKey, so an id written differently but with the same canonical key
    // is still cleared.
    const std::string key = canonicalKey(folderId);
    store_->changeWhere(
        [&](const PhotoRecord& r) {
            auto f = textOf(r, "folder");
            return f && canonicalKey(*f) == key;
        },
        [](PhotoRecord& r) { r["folder"] = ""; });
    saveFolders();
    saveCatalogToDisk();
    return {{"deleted", true}};
}

bj::object Catalog::assignFolder(std::string_view photoId, std::string_view folderId) {
    bool found = store_->write(photoId, [&](PhotoRecord& r) { r["folder"] = folderId; });
    // A false result means no record has this photoId, and nothing is saved then.
    if (!found) return {{"error", "Photo not found"}};
    saveCatalogToDisk();
    return {{"assigned", true}};
}

}  // namespace orv::library
