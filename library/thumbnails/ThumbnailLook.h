#pragma once
// The look a thumbnail shows of its photo, and the rules that keep a
// thumbnail true to it: several writers make one photo's thumbnail at once
// (a capture read again after its file changed, its own analysis following,
// the refresh after a crop), each from the record as it read it, and the
// slowest would otherwise win; and a thumbnail that could not be made again
// (its disk did not answer) must be known as of an earlier look, across
// launches, until it is.
#include <functional>
#include <string>
#include <string_view>

#include "library/CatalogStore.h"
#include "library/PhotoRecord.h"
#include "library/thumbnails/ThumbnailFiles.h"

namespace orv::library {

// The members of a record that shape its thumbnail's picture (film stock,
// negative flag, conversion settings and frame, crop, quarter turns, edits,
// roll, baked picture, the state of the file read and the analysis the
// picture is developed from), as one text: equal texts, one development.
std::string thumbnailLook(const PhotoRecord& record);

// The record member that keeps a short stamp of the look its thumbnail was
// made for. A record without it (every catalog written before it existed,
// and a photo whose thumbnail came with its record) counts as showing the
// look it has: an old catalog is not made again all at once.
inline constexpr const char* kThumbLookKey = "thumbLook";
std::string thumbnailLookStamp(std::string_view look);

// Whether the record's thumbnail was made for the look the record has.
bool thumbnailShowsLook(const PhotoRecord& record);
// Notes that the record's thumbnail is made for the look it has now.
void stampThumbnailLook(PhotoRecord& record);

// Run by the catalog on every change of a record (`after` is the changed
// copy of `before`): a change of the look by a writer that did not make the
// thumbnail for it leaves the stamp of the look the thumbnail still shows.
void keepThumbnailLook(const PhotoRecord& before, PhotoRecord& after);

// A gate for the thumbnail writers: the file goes into place only while the
// photo `id` still has the look `look` (and `stillTrue`, when given, holds),
// read under the catalog's lock, so a look written meanwhile (whose own
// thumbnail follows it) is never covered; the record then keeps the stamp
// of that look. A photo without a record yet (a capture whose record is on
// its way) takes it; one deleted meanwhile is settled by whoever writes its
// record.
PlaceGate whileLookIs(CatalogStore& store, std::string id, std::string look,
                      std::function<bool()> stillTrue = {});

}  // namespace orv::library
