/*
 * Turns the photos read from a Lightroom catalog into an import plan and later writes their fields
 * onto the photos the import created. resumirLectura splits the read photos into those already in
 * the catalog, those missing on disk and those new on disk, and builds the summary JSON and a
 * diagnostic line. carpetasParaColecciones makes sure each usable collection name has a catalog
 * folder. aplicarCamposLr then copies rating, flag, colour, date, keywords and folder ids onto
 * each created record, matched by path.
 */
#include "library/migration/LightroomMigration.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace bj = boost::json;

namespace orv::library {

namespace {

// A path without a slash, or one directly under the root such as /x.jpg, gives an empty folder.
std::string carpetaDe(const std::string& ruta) {
    auto slash = ruta.rfind('/');
    return slash == std::string::npos ? std::string() : ruta.substr(0, slash);
}

bj::array textos(const std::vector<std::string>& v) { return bj::array(v.begin(), v.end()); }

}  // namespace

LrResumen resumirLectura(const std::string& nombreCatalogo, std::vector<LrFoto> fotos,
                         const CatalogSnapshot& catalogo, const OriginalsProbe& probe) {
    std::unordered_set<std::string_view> enCatalogo;
    enCatalogo.reserve(catalogo.size());
    for (const auto& r : catalogo)
        if (auto p = textOf(*r, "path")) enCatalogo.insert(*p);

    const std::size_t total = fotos.size();
    std::size_t yaEstaba = 0;
    std::vector<std::size_t> porMirar;   // not in the catalog, in reading order
    std::vector<std::string_view> rutas;
    for (std::size_t i = 0; i < fotos.size(); ++i) {
        if (enCatalogo.count(fotos[i].ruta)) {
            ++yaEstaba;
            continue;
        }
        porMirar.push_back(i);
        // A path with a NUL would be cut short by every file call: it never exists.
        if (fotos[i].ruta.find('\0') == std::string::npos) rutas.push_back(fotos[i].ruta);
    }
    std::vector<bool> falta = probe.missing(rutas);

    LrResumen out;
    std::vector<std::pair<std::string, std::size_t>> faltanPorCarpeta;
    std::unordered_map<std::string, std::size_t> posCarpeta;
    std::size_t faltan = 0, k = 0;
    for (std::size_t i : porMirar) {
        LrFoto& f = fotos[i];
        // rutas skips paths holding a NUL, so `k` advances only for the others through the
        // short-circuit: for A, B\0C, D, A reads falta[0], D reads falta[1], and B counts as
        // missing without a lookup.
        bool existe = f.ruta.find('\0') == std::string::npos && !falta[k++];
        if (existe) {
            out.nuevas.push_back(std::move(f));
            continue;
        }
        ++faltan;
        auto [it, nueva] = posCarpeta.emplace(carpetaDe(f.ruta), faltanPorCarpeta.size());
        if (nueva) faltanPorCarpeta.emplace_back(it->first, 0);
        ++faltanPorCarpeta[it->second].second;
    }
    // Each folder got its slot on first sight, and the stable sort by count, largest first, keeps
    // that order among ties. Example: /a 5, /b 2, /c 5 reports /a (5), /c (5), /b (2); at most
    // three are listed.
    std::stable_sort(faltanPorCarpeta.begin(), faltanPorCarpeta.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    bj::array faltanDonde;
    for (std::size_t i = 0; i < faltanPorCarpeta.size() && i < 3; ++i)
        faltanDonde.emplace_back(faltanPorCarpeta[i].first + " (" + std::to_string(faltanPorCarpeta[i].second) + ")");

    // Distinct folders, collections and keywords are counted over the new photos only.
    std::unordered_set<std::string> carpetas, colecciones, palabras;
    std::size_t conEstrellas = 0;
    for (const auto& f : out.nuevas) {
        carpetas.insert(carpetaDe(f.ruta));
        colecciones.insert(f.colecciones.begin(), f.colecciones.end());
        palabras.insert(f.palabras.begin(), f.palabras.end());
        if (f.estrellas > 0) ++conEstrellas;
    }
    out.respuesta = {
        {"catalogo", nombreCatalogo},
        {"total", total},
        {"nuevas", out.nuevas.size()},
        {"faltan", faltan},
        {"yaEstaba", yaEstaba},
        {"faltanDonde", std::move(faltanDonde)},
        {"carpetas", carpetas.size()},
        {"colecciones", colecciones.size()},
        {"palabras", palabras.size()},
        {"conEstrellas", conEstrellas},
    };
    out.lineaDiag = "LIGHTROOM: " + nombreCatalogo + " · " + std::to_string(total) + " fotos · " +
                    std::to_string(out.nuevas.size()) + " nuevas en disco · " + std::to_string(faltan) +
                    " faltan · " + std::to_string(yaEstaba) + " ya estaban";
    return out;
}

std::unordered_map<std::string, std::string> carpetasParaColecciones(Catalog& catalog,
                                                                     const std::vector<LrFoto>& pendientes) {
    // Existing folders by name; when two share a name, the one listed later wins.
    std::unordered_map<std::string, std::string> porNombre;
    for (const auto& v : catalog.folders().list()) {
        const auto* o = v.if_object();
        if (!o) continue;
        auto name = textOf(*o, "name");
        auto id = textOf(*o, "id");
        if (name && id) porNombre[std::string(*name)] = std::string(*id);
    }
    std::unordered_set<std::string> nombres;
    for (const auto& f : pendientes) nombres.insert(f.colecciones.begin(), f.colecciones.end());
    for (const auto& nombre : nombres) {
        // Names that are empty, already a folder, or longer than 99 graphemes get no new folder.
        // New folders are appended in the set's unspecified iteration order.
        if (nombre.empty() || porNombre.count(nombre) || !platform::atMostGraphemes(nombre, 99)) continue;
        bj::object carpeta{{"id", platform::newUuid()},
                           {"name", nombre},
                           {"created", platform::isoTimestampUTC(std::time(nullptr))}};
        porNombre[nombre] = std::string(carpeta.at("id").as_string());
        catalog.folders().append(std::move(carpeta));
    }
    // The folders are saved even when none were created.
    catalog.saveFolders();
    return porNombre;
}

std::size_t aplicarCamposLr(CatalogStore& store, const std::vector<PhotoRecord>& creados,
                            const std::vector<LrFoto>& pendientes,
                            const std::unordered_map<std::string, std::string>& carpetaPorNombre) {
    std::unordered_map<std::string_view, const LrFoto*> porRuta;
    for (const auto& f : pendientes) porRuta.emplace(f.ruta, &f);  // the first of a path is kept
    std::size_t escritos = 0;
    for (const auto& r : creados) {
        auto id = textOf(r, "id");
        auto path = textOf(r, "path");
        if (!id || !path) continue;
        auto it = porRuta.find(*path);
        if (it == porRuta.end()) continue;
        const LrFoto& f = *it->second;
        bj::array ids;
        for (const auto& c : f.colecciones)
            if (auto c2 = carpetaPorNombre.find(c); c2 != carpetaPorNombre.end()) ids.emplace_back(c2->second);
        // The ids are stored as the array's JSON text. When no collection has a folder, the
        // record's collections stay untouched; a failed write falls back to [].
        std::string coleccionesJson = ids.empty() ? std::string() : json::write(ids).value_or("[]");
        // Only fields Lightroom had overwrite the record: zero stars or an empty flag, colour or
        // date keep the record's value. The keywords go to both tags and palabrasLr.
        bool escrito = store.write(*id, [&](PhotoRecord& rec) {
            if (f.estrellas > 0) rec["rating"] = f.estrellas;
            if (!f.bandera.empty()) rec["flag"] = f.bandera;
            if (!f.color.empty()) rec["colorLabel"] = f.color;
            if (!f.fecha.empty()) rec["captureDate"] = f.fecha;
            if (!f.palabras.empty()) {
                rec["tags"] = textos(f.palabras);
                rec["palabrasLr"] = textos(f.palabras);
            }
            if (!coleccionesJson.empty()) rec["collections"] = coleccionesJson;
        });
        // Counts records the store reports written; records without an id or path, or whose path
        // was not read, are skipped.
        if (escrito) ++escritos;
    }
    return escritos;
}

}  // namespace orv::library
