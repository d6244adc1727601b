/*
 * Turns page messages into changes of photo settings: it reads density conversion settings from a
 * message, gives them to the image processor and mirrors them into the photo's catalog record, and
 * it assigns a trimmed roll and film name to a list of photos. Each successful action writes
 * records through the catalog store and then asks for a catalog save.
 */
#include "library/rolls/PhotoSettings.h"

#include <unordered_set>

#include "engine/ImageProcessor.h"
#include "library/CanonicalText.h"
#include "platform/jsonread.h"
#include "platform/unicode.h"

namespace bj = boost::json;

namespace orv::library {

namespace {

// Longest roll or film name, in user-perceived characters.
constexpr std::size_t kMaxRollName = 120;

}  // namespace

engine::DensityConvParams convParamsFromMessage(const bj::object& body) {
    auto num = [&](std::string_view key) { return json::readNumber(body, key, 0); };
    engine::DensityConvParams p;
    p.exposure = num("exposure");
    p.red = num("red");
    p.blue = num("blue");
    p.warmth = num("warmth");
    p.profile = json::readTruncated(body, "profile", 0);
    p.lab = num("lab");
    p.vib = num("vib");
    p.sky = num("sky");
    p.contrast = num("contrast");
    p.shadows = num("shadows");
    p.highlights = num("highlights");
    p.rangoAltas = num("rangoAltas");
    p.baseR = num("baseR");
    p.baseG = num("baseG");
    p.baseB = num("baseB");
    p.bn = num("bn");
    p.bnFiltro = json::readTruncated(body, "bnFiltro", 0);
    p.sombrasMagenta = 0;
    return p;
}

bj::object setConvParams(Catalog& catalog, engine::ImageProcessor& engine, std::string_view photoId,
                         const bj::object& body) {
    SharedRecord rec = catalog.store().find(photoId);
    auto pathText = rec ? textOf(*rec, "path") : std::nullopt;
    if (!pathText) return bj::object{{"error", "not_found"}};
    const std::string path(*pathText);
    const engine::DensityConvParams params = convParamsFromMessage(body);
    // Read before `setConvParams`, because afterwards the engine already holds the new parameters
    // and the comparison would always find them equal.
    const bool baseChanged = engine.convParams(path).baseFija() != params.baseFija();
    engine.setConvParams(path, params);

    const bool neutral = params.isNeutral();
    const std::optional<std::string> text = neutral ? std::nullopt : params.serialize();
    // When the parameters are not neutral and `serialize` gives nothing, no write happens, so the
    // record keeps whatever `convParams` it had.
    if (neutral || text) {
        catalog.store().write(photoId, [&](PhotoRecord& r) {
            if (neutral) r.erase("convParams");
            else r["convParams"] = *text;
        });
    }
    if (baseChanged) {
        const std::string key = canonicalKey(path);
        // Paths are matched by canonical key, so every record of the same file is cleared even if
        // its path is spelled differently. Records without `densityAnalysis` are skipped and not
        // written.
        catalog.store().changeWhere(
            [&](const PhotoRecord& r) {
                auto p = textOf(r, "path");
                return p && r.contains("densityAnalysis") && canonicalKey(*p) == key;
            },
            [](PhotoRecord& r) { r.erase("densityAnalysis"); });
    }
    catalog.saveCatalogToDisk();
    return bj::object{{"ok", true}};
}

bj::object asignarCarrete(Catalog& catalog, engine::ImageProcessor& engine, const std::vector<std::string>& ids,
                          std::string_view roll, std::string_view pelicula) {
    std::vector<std::string> distinct;
    std::unordered_set<std::string> seen;
    // Ids with equal canonical keys are written once, and the first spelling is kept. The reply's
    // `n` counts these distinct ids, not the ids as sent.
    for (const auto& id : ids)
        if (seen.insert(canonicalKey(id)).second) distinct.push_back(id);
    const std::string r = platform::trimWhitespace(roll);
    const std::string film = platform::trimWhitespace(pelicula);
    // Every check runs before the first write, so a rejected request leaves all records untouched.
    // An empty film name is allowed.
    if (distinct.empty() || r.empty() || !platform::atMostGraphemes(r, kMaxRollName) ||
        !platform::atMostGraphemes(film, kMaxRollName))
        return bj::object{{"error", "datos"}};
    for (const auto& id : distinct)
        catalog.store().write(id, [&](PhotoRecord& rec) {
            rec["roll"] = r;
            // An empty film name keeps any `pelicula` the record already has.
            if (!film.empty()) rec["pelicula"] = film;
        });
    engine.clearPreviewCache();
    catalog.saveCatalogToDisk();
    return bj::object{{"ok", true}, {"n", distinct.size()}};
}

}  // namespace orv::library
