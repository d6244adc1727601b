// A thumbnail knows the look it was made for: the catalog keeps it across
// every writer's change, so the check knows which thumbnails stand for an
// earlier look of their photo, and a thumbnail writer lands only for the
// look (and the engine's knowledge of the file) it was made with.
#include <gtest/gtest.h>

#include <functional>

#include "library/CatalogStore.h"
#include "library/thumbnails/ThumbnailLook.h"

namespace bj = boost::json;
using namespace orv;
using library::PhotoRecord;

namespace {

PhotoRecord photo() {
    return PhotoRecord{{"id", "P"},         {"path", "/fotos/p.tif"}, {"isNegative", true}, {"filmStock", "generic"},
                       {"fileState", R"({"size":10,"modifiedNs":1})"}, {"densityAnalysis", R"({"a":1})"},
                       {"rating", 0}};
}

// Writes `change` to the photo as any writer does and tells whether its
// thumbnail still shows its look.
bool showsLookAfter(library::CatalogStore& store, const std::function<void(PhotoRecord&)>& change) {
    EXPECT_TRUE(store.write("P", change));
    return library::thumbnailShowsLook(*store.find("P"));
}

// One photo's life, in order: each step's change and whether its thumbnail
// (made when the photo came in, and never again but where a step says so)
// shows the photo as it is after the step.
TEST(ThumbnailLookStamp, TheCatalogKnowsWhichThumbnailsShowAnEarlierLook) {
    struct Step {
        const char* what;
        std::function<void(PhotoRecord&)> change;
        bool shows;
    };
    const std::vector<Step> steps = {
        {"a rating is no look", [](PhotoRecord& r) { r["rating"] = 4; }, true},
        {"an edit", [](PhotoRecord& r) { r["edits"] = R"({"exposure":1})"; }, false},
        {"a second edit keeps the first look's stamp", [](PhotoRecord& r) { r["edits"] = R"({"exposure":2})"; }, false},
        {"the edits undone", [](PhotoRecord& r) { r.erase("edits"); }, true},
        {"the file read again in a new state", [](PhotoRecord& r) { r["fileState"] = R"({"size":11,"modifiedNs":2})"; },
         false},
        {"a writer that made the thumbnail for the look", [](PhotoRecord& r) { library::stampThumbnailLook(r); }, true},
        {"its own analysis", [](PhotoRecord& r) { r["densityAnalysis"] = R"({"a":2})"; }, false},
        {"a quarter turn and the thumbnail made with it",
         [](PhotoRecord& r) {
             r["rotate90"] = 1;
             library::stampThumbnailLook(r);
         },
         true},
        {"a crop", [](PhotoRecord& r) { r["crop"] = "[0,0,0.5,1]"; }, false},
    };
    library::CatalogStore store;
    store.append(photo());
    // A record of a catalog written before looks were kept shows its look.
    EXPECT_TRUE(library::thumbnailShowsLook(*store.find("P")));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(showsLookAfter(store, s.change), s.shows);
    }
}

// The gate of a thumbnail writer: the file goes in place (and the record
// keeps its look) only for the look it was made for, while the engine kept
// what the render used; a photo without a record yet takes it.
TEST(ThumbnailLookStamp, AThumbnailLandsOnlyForTheLookItWasMadeFor) {
    struct Case {
        const char* name;
        bool edited;        // the photo was edited after the render began
        bool engineKept;    // the engine still holds what the render used
        bool recordThere;
        bool lands;
    };
    const Case cases[] = {
        {"as it was", false, true, true, true},
        {"edited meanwhile", true, true, true, false},
        {"the file read again meanwhile", false, false, true, false},
        {"a capture whose record is on its way", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library::CatalogStore store;
        store.append(photo());
        // The thumbnail stood for an earlier look.
        store.write("P", [](PhotoRecord& r) { r["edits"] = R"({"exposure":1})"; });
        const std::string look = library::thumbnailLook(*store.find("P"));
        if (c.edited) store.write("P", [](PhotoRecord& r) { r["edits"] = R"({"exposure":3})"; });
        if (!c.recordThere) store.remove("P");
        bool renamed = false;
        const library::PlaceGate gate =
            library::whileLookIs(store, "P", look, [&] { return c.engineKept; });
        gate([&] { return renamed = true; });
        EXPECT_EQ(renamed, c.lands);
        if (c.recordThere) EXPECT_EQ(library::thumbnailShowsLook(*store.find("P")), c.lands);
    }
}

}  // namespace
