#pragma once
// Settings a photographer changes on photos from the library: the density
// conversion settings of one photo and the roll and film of many.
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "engine/records.h"
#include "library/Catalog.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

// The settings carried at top level of a page message: fifteen numbers,
// `profile` and `bnFiltro` cut toward zero, anything else (absent, text,
// non-finite) 0; `sombrasMagenta` is never taken from the page.
engine::DensityConvParams convParamsFromMessage(const boost::json::object& body);

// Tells the engine, then the record (`convParams`, removed when neutral; a
// changed fixed film base also removes `densityAnalysis` from every record of
// the file, or the next launch would restore the analysis of the old base),
// then requests a catalog save. {"ok":true} or {"error":"not_found"}.
boost::json::object setConvParams(Catalog& catalog, engine::ImageProcessor& engine, std::string_view photoId,
                                  const boost::json::object& body);

// Sets `roll` (and `pelicula` when given) on every listed photo. Both are
// trimmed of white space and line breaks and must be at most 120 characters,
// the roll not empty, the list not empty: else {"error":"datos"} and nothing
// changes. {"ok":true,"n":<distinct ids>}.
boost::json::object asignarCarrete(Catalog& catalog, engine::ImageProcessor& engine,
                                   const std::vector<std::string>& ids, std::string_view roll,
                                   std::string_view pelicula);

}  // namespace orv::library
