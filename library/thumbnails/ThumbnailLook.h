#pragma once
// The look a thumbnail shows of its photo, and the rule that keeps a
// thumbnail made for an earlier look from landing over one made for a
// later look: several writers make one photo's thumbnail at once (a capture
// read again after its file changed, its own analysis following, the
// refresh after a crop), each from the record as it read it, and the
// slowest would otherwise win.
#include <string>

#include "library/CatalogStore.h"
#include "library/PhotoRecord.h"
#include "library/thumbnails/ThumbnailFiles.h"

namespace orv::library {

// The members of a record that shape its thumbnail's picture (film stock,
// negative flag, conversion settings and frame, crop, quarter turns, edits,
// roll, baked picture), as one text: equal texts, one development.
std::string thumbnailLook(const PhotoRecord& record);

// A gate for the thumbnail writers: the file goes into place only while the
// photo `id` still has the look `look`, read under the catalog's lock, so a
// look written meanwhile (whose own thumbnail follows it) is never covered.
// A photo without a record yet (a capture whose record is on its way) takes
// it; one deleted meanwhile is settled by whoever writes its record.
PlaceGate whileLookIs(const CatalogStore& store, std::string id, std::string look);

}  // namespace orv::library
