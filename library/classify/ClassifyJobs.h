#pragma once
// The review of the catalog for positives that look like negatives (a raw
// file, or a roll of at least 8 photos that are 90 % negatives), and the batch
// correction that marks photos negative or positive and remakes their
// thumbnails. Both run on the caller's (worker) thread over snapshots.
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "library/Catalog.h"
#include "library/PhotoRecord.h"
#include "platform/queues.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

// The review items ({id, filename, roll, motivo}) in catalog order. Changes nothing.
boost::json::array auditarClasificacion(const CatalogSnapshot& snapshot);

// Sets `isNegative` to `value` and clears `dudosa` on each listed photo, then
// remakes its thumbnail (from the baked file, as a positive, when it has one).
// The old thumbnail goes only once the new one exists. Then empties the
// engine's preview cache and requests a save. Returns how many ids were found.
// Once `stop` is raised the photos not yet reached keep their flag and
// thumbnail, so every record still matches its thumbnail.
int setNegativeBatch(Catalog& catalog, engine::ImageProcessor& engine, const std::vector<std::string>& photoIds,
                     bool value, platform::StopFlag stop = nullptr);

}  // namespace orv::library
