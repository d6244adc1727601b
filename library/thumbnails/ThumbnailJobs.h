#pragma once
// The thumbnail jobs over the catalog: the check that remakes missing or
// outdated thumbnails, the one-time regeneration of every thumbnail through
// the developed render (resumable across launches with thumbs/regen-v5.json
// and the preference orvThumbEngineV), the refresh of one photo and the data
// URL of a thumbnail file. Each runs on the caller's (worker) thread; the
// bridge decides the queues.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/Catalog.h"
#include "library/PhotoRecord.h"
#include "platform/queues.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

// A record's thumbnail is current when `thumbnail` names an existing file and
// `thumbV` is at least 2 for a negative (missing flag included) or 3 for a
// positive.
bool thumbnailCurrent(const PhotoRecord& record);

// Remakes every thumbnail that is not current, in catalog order: from the
// baked file when there is one (a positive), else from the original. The new
// file replaces the old only once it exists; the record then gets the path and
// thumbV 3. A failure leaves the record as it was, and so does a source on a
// volume that does not answer (or stops answering during its decode): every
// source is reached through the originals probe, so a silent share holds
// the check no longer than the probe's bound. Then remakes, as
// remakeEarlierLooks, every thumbnail made for an earlier look of its photo;
// `unanswered`, when given, gets the photos left for their disk. Requests a
// save when anything changed; returns whether it did. Stops before the next
// photo once `stop` is raised.
bool ensureThumbnails(Catalog& catalog, engine::ImageProcessor& engine, platform::StopFlag stop = nullptr,
                      std::vector<std::string>* unanswered = nullptr);

// What remakeEarlierLooks did.
struct ThumbnailLooksRemade {
    int remade = 0;
    std::vector<std::string> unanswered;  // photos whose disk did not answer
};
// Remakes the thumbnail of every photo (of `only`, when given) whose
// thumbnail exists but was made for an earlier look than its record's
// (thumbnailShowsLook): developed as the photo looks, or from the baked
// picture of a baked photo, each put in place only for the look it was made
// for. `remade` is told each id written. A photo whose disk does not answer
// keeps its thumbnail and is named in the result, for a later try.
ThumbnailLooksRemade remakeEarlierLooks(Catalog& catalog, engine::ImageProcessor& engine,
                                        const std::unordered_set<std::string>* only,
                                        const std::function<void(const std::string& id)>& remade,
                                        platform::StopFlag stop = nullptr);

// The version that marks the regeneration as done for good.
inline constexpr int kThumbEngineVersion = 5;

// The regeneration of one launch. `regenerated` is told (id, position from 1,
// count) after each photo and ("", 0, 0) once at the end.
struct RegenerationHooks {
    std::function<void(const std::string& id, int position, int count)> regenerated;
    SystemLog systemLog;
    // Raised: the run stops before its next photo, keeps what it did in the
    // progress file and leaves the rest to the next launch.
    platform::StopFlag stop = nullptr;
    // Told (id) once a photo's new picture is made, before it is put in
    // place: the moment another writer's thumbnail may land first.
    std::function<void(const std::string& id)> rendered;
};

class ThumbRegeneration {
public:
    // True when the preference says the regeneration is still to do and no
    // run is going on; marks a run as started (call finish() after run()).
    bool begin();
    // Re-renders every pending photo; sets the preference to 5 and removes the
    // progress file only when no photo's file was missing and it was not stopped.
    // A thumbnail written in this run (a capture's, a bake's, an import's) is
    // of the running engine already and stays, also when it lands during the
    // render: its photo counts as done, and the page, told by its writer, is
    // not told again. A baked photo's thumbnail is made from the baked
    // picture, which no engine version changes: it is not pending.
    void run(Catalog& catalog, engine::ImageProcessor& engine, const RegenerationHooks& hooks);
    void finish() { running_.store(false); }
    // A catalog that starts empty holds no thumbnail of an older engine, and
    // whatever the launch adds is made by the running one: the regeneration
    // is marked done for good at once, so a capture or a bake of a first
    // launch that ends before the regeneration's delay is not made again by
    // the next one. True when it marked it.
    static bool settleForAnEmptyStart(const Catalog& catalog);
    bool running() const { return running_.load(); }

    static std::filesystem::path progressFile();

private:
    std::atomic<bool> running_{false};
};

// Remakes the developed thumbnails of `ids` in order (ids without a record,
// or whose picture cannot be made, keep theirs), telling `remade` (id,
// position from 1, count) after each file written. Stops before the next
// photo once `stop` is raised. What changes the conversion of many photos at
// once (a roll's colour, its reference, a profile) has their thumbnails
// follow through this.
void remakeThumbnails(Catalog& catalog, engine::ImageProcessor& engine, const std::vector<std::string>& ids,
                      const std::function<void(const std::string& id, int position, int count)>& remade,
                      platform::StopFlag stop = nullptr);

// The reply of the refresh of one photo: {"thumb": file URL}, or the errors
// "not_found" and "render_failed"; a render given up because the original's
// volume does not answer adds "unanswered": true (its thumbnail is then
// known as one of an earlier look, which the thumbnail check makes again). The refresh, the remake and the regeneration reach originals only
// through the originals probe.
boost::json::object refreshThumbnail(Catalog& catalog, engine::ImageProcessor& engine, std::string_view photoId);

// "data:image/jpeg;base64,…" of a thumbnail file; "" unless `path` names a
// readable file inside the thumbnails folder (after resolving symlinks).
std::string thumbnailDataURL(std::string_view path);

}  // namespace orv::library
