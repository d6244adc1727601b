/*
 * Keeps the fixed table of the page's action names and answers two questions about a name: where
 * it sits in that table, and whether it belongs to the set of catalog-changing actions.
 * actionIndex turns a name into a table position through a map built from actionNames on its first
 * call. The bridge uses that position to pick a handler slot. changesCatalog checks a separate
 * list of names one by one.
 */
#include "bridge/ActionNames.h"

#include <string>
#include <unordered_map>

namespace orv::bridge {

// The table is a function-local static, so the reference handed out stays valid for the whole run,
// and every caller sees the same order.
const std::array<std::string_view, kActionCount>& actionNames() {
    static constexpr std::array<std::string_view, kActionCount> names = {
        "diag", "tituloVentana", "lucesFuera", "tetherAnchorBase", "bootSplashDone", "openMailto",
        "copyToClipboard", "setUILang", "importDroppedPaths", "importPhotos", "baseNegativo", "muestrearBase",
        "lrElegirCatalogo", "lrImportar", "importFolder", "tetherPickFolder", "tetherStart", "tetherStop",
        "tetherCamerasStart", "tetherCameraUse", "tetherCamerasStop", "tetherSonyConnect", "tetherSonyDisconnect",
        "tetherSonyShoot", "tetherSonyProps", "tetherSonySet", "tetherSonyFocus", "tetherSonyAF", "tetherSonyInfo",
        "tetherSonyPickSaveDir", "tetherSonySessionParams", "tetherLivePreview", "tetherSetRoll",
        "tetherPreviewLarge", "guardarMapa", "exportCurtain", "exportPhoto", "hojaContactos", "hojaTiras",
        "exportBatch", "chooseExportFolder", "lastExportFolder", "checkExportConflicts", "exportRaw", "quitApp",
        "deletePhotos", "enviarFeedback", "comprobarVersion", "abrirDescarga", "recalcRollColor",
        "refreshThumbnail", "volverAAnalizar", "reconectarBuscar", "reconectarAplicar", "auditarClasificacion",
        "setNegativeBatch", "duplicatePhoto", "autoFrame", "autoWB", "autoEdgeFix", "doubleExpose", "autoOrient",
        "importForcePaths", "previewFile", "previewPolaridades", "tagPhoto", "searchPhotos", "findSimilar",
        "getCatalog", "saveCatalog", "asignarCarrete", "updatePhotoMeta", "setPhotoTags", "etiquetarFotos",
        "deletePhoto", "logPrevia", "fastPreview", "createFolder", "renameFolder", "deleteFolder", "assignFolder",
        "sampleColor", "setConvFrame", "setConvParams", "setRollReference", "clearRollReference",
        "rollReferenceInfo", "saveEmulsionProfile", "listEmulsionProfiles", "applyEmulsionProfile",
        "deleteEmulsionProfile", "bakeEdits", "getThumbnailBase64", "ensureThumbnails",
    };
    return names;
}

std::optional<std::size_t> actionIndex(std::string_view name) {
    // Names are distinct, so a hash lookup selects the same action as
    // comparing in list order.
    static const std::unordered_map<std::string_view, std::size_t> index = [] {
        // Built only once, on the first call; C++ runs a function-local static's initialiser once
        // even if threads race on it. The keys are views into the static table, so they never
        // dangle.
        std::unordered_map<std::string_view, std::size_t> m;
        const auto& names = actionNames();
        // Each name maps to its table position, e.g. "diag" to 0 and "tituloVentana" to 1.
        for (std::size_t i = 0; i < names.size(); ++i) m.emplace(names[i], i);
        return m;
    }();
    auto it = index.find(name);
    // A name not in the table, an empty one included, gives no position.
    if (it == index.end()) return std::nullopt;
    return it->second;
}

bool changesCatalog(std::string_view name) {
    static constexpr std::array<std::string_view, 34> changing = {
        "importDroppedPaths", "importForcePaths", "importPhotos", "importFolder", "lrImportar", "setNegativeBatch",
        "updatePhotoMeta", "deletePhoto", "deletePhotos", "duplicatePhoto", "reconectarAplicar", "setPhotoTags",
        "etiquetarFotos", "asignarCarrete", "setConvParams", "setRollReference", "clearRollReference",
        "recalcRollColor", "saveEmulsionProfile", "applyEmulsionProfile", "deleteEmulsionProfile", "createFolder",
        "renameFolder", "deleteFolder", "assignFolder", "autoFrame", "autoEdgeFix", "autoOrient", "autoWB",
        "volverAAnalizar", "bakeEdits", "doubleExpose", "refreshThumbnail", "ensureThumbnails",
    };
    // Entries are compared in list order, and the first equal one returns true; any name outside
    // the list falls through to false.
    for (std::string_view c : changing)
        if (c == name) return true;
    return false;
}

}  // namespace orv::bridge
