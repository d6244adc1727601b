#pragma once
// The two steps of bringing the other program's photos over: the summary of a
// reading against this catalog (which photos are new and on disk, which are
// missing, which are here already), and, around the import of the new ones,
// the folders made from their collections and the keys given to the records
// the import creates.
//
// May call: the catalog, migration/MudanzaLightroom.
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json.hpp>

#include "library/Catalog.h"
#include "library/migration/MudanzaLightroom.h"

namespace orv::library {

struct LrResumen {
    boost::json::object respuesta;   // the page's summary
    std::vector<LrFoto> nuevas;      // the new pending list
    std::string lineaDiag;           // "LIGHTROOM: …"
};

// Compares a reading with the catalog's paths; existence is asked of
// `probe` (a vanished volume never hangs it), all paths in one call.
LrResumen resumirLectura(const std::string& nombreCatalogo, std::vector<LrFoto> fotos,
                         const CatalogSnapshot& catalogo, const OriginalsProbe& probe);

// Folder name → id over the folder list (the later of two equal names wins),
// after adding a folder for every collection name of `pendientes` that is
// not there yet, not empty and at most 99 characters. Saves the folder list
// once, whether or not one was made.
std::unordered_map<std::string, std::string> carpetasParaColecciones(Catalog& catalog,
                                                                     const std::vector<LrFoto>& pendientes);

// Gives each created record whose path is one of `pendientes` its photo's
// rating, flag, colour label, capture day, keywords and collection folders.
// Returns how many records were written.
std::size_t aplicarCamposLr(CatalogStore& store, const std::vector<PhotoRecord>& creados,
                            const std::vector<LrFoto>& pendientes,
                            const std::unordered_map<std::string, std::string>& carpetaPorNombre);

}  // namespace orv::library
