#pragma once
// A photo's visible tags and the bookkeeping behind them. The visible list
// (`tags`) is built from Lightroom keywords (`palabrasLr`), tags added by hand
// (`tagsManual`) and the latest automatic tags (`tagsIA`), less the tags
// removed by hand (`tagsQuitadas`). So a tag typed by the photographer
// survives every later analysis, and one they removed stays hidden when an
// analysis finds it again.
//
// Two tags are the same tag when their lower-cased forms are canonically
// equivalent: "Niño" = "niño" (precomposed or not) ≠ "nino". Wherever a list
// is de-duplicated the first spelling wins.
#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "library/PhotoRecord.h"

namespace orv::library {
class Catalog;
}

namespace orv::library::tags {

using TagList = std::vector<std::string>;

// The form two tags are compared by.
std::string sameTagKey(std::string_view tag);
// `tags` without later repetitions of a tag, order and spelling kept.
TagList unirEtiquetas(const TagList& tags);
// The list under `key`: empty when missing or not an array of texts.
TagList tagListOf(const PhotoRecord& r, std::string_view key);

// After an edit by hand: `ahora` becomes the visible list; what was added
// joins the manual tags (and leaves the removed ones), what was taken away
// joins the removed tags (and leaves the manual tags and Lightroom keywords).
void etiquetasAMano(PhotoRecord& r, const TagList& ahora);
// After a vision analysis that found `ia`: the visible list is rebuilt from
// Lightroom keywords, manual tags and the automatic tags not removed by hand.
void etiquetasTrasIA(PhotoRecord& r, const TagList& ia);

// Tags from the page: trimmed, kept when not empty and at most 40
// characters, de-duplicated; `setPhotoTags` also keeps only the first 100.
TagList cleanTags(const TagList& raw);
TagList cleanTagsUpTo100(const TagList& raw);

// The page actions. setPhotoTags: {"ok":true} or {"error":"Photo not found"}.
boost::json::object setPhotoTags(Catalog& catalog, std::string_view photoId, const TagList& tags);
// etiquetarFotos: the reply text, {"ok":true,"tags":{id:[…]}} naming the
// photos that changed, or {"error":"datos"} outside the limits.
std::string etiquetarFotos(Catalog& catalog, const std::vector<std::string>& ids, const TagList& poner,
                           const TagList& quitar);

}  // namespace orv::library::tags
