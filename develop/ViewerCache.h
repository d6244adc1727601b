#pragma once
// The large viewer picture of one catalogued photo (tether viewer): rendered
// from the original with the record's geometry and edits, written to the
// viewer folder (<caches>/visor) and answered as a file URL. Files are named
// "<id>-<fingerprint>.png" where the fingerprint hashes everything that shapes
// the picture, so an unchanged request is served from the folder without
// decoding or rendering. The folder keeps the 24 most recently used files
// and is emptied at its first use in each launch. PNG with fast compression:
// the web view cannot show TIFF by file URL.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "develop/DevelopKeys.h"
#include "engine/ImageProcessor.h"
#include "imaging/Image.h"
#include "platform/sanitize.h"

namespace orv::library { class CatalogStore; }

namespace orv::develop {

inline constexpr std::size_t kViewerFilesKept = 24;
inline constexpr double kViewerLongSide = 4096;

class ViewerCache {
public:
    static ViewerCache& shared();
    // A cache in `folder` with legacy "_lg.jpg" files in `thumbs` (none: the
    // application's folders, looked up at each use).
    explicit ViewerCache(std::optional<std::filesystem::path> folder = std::nullopt,
                         std::optional<std::filesystem::path> thumbs = std::nullopt);

    // The folder, created; emptied (with the legacy files) on first use.
    std::optional<std::filesystem::path> carpetaVisor();
    // The file's URL when it exists (its modification time set to now).
    std::optional<std::string> visorYaRevelado(const std::string& id, const std::string& huella);
    // Writes an sRGB-encoded image, prunes, answers the URL; none on failure.
    std::optional<std::string> escribirVisor(const imaging::Image& srgb, const std::string& id,
                                             const std::string& huella);

    static std::string fileName(const std::string& id, const std::string& huella);

private:
    std::optional<std::filesystem::path> folder_, thumbs_;
    std::mutex cerrojoVisor_;
    bool visorListo_ = false;  // guarded by cerrojoVisor_
};

struct ViewerRequest {
    std::string path;
    std::string id;  // already through idSeguro
    std::string filmStock = "generic";
    std::int64_t maxW = 0, maxH = 0;
};

// What the photo's record contributes.
struct ViewerRecord {
    int rotate90 = 0;
    bool positive = false;                // the record's isNegative is the Boolean false
    std::optional<std::string> cropText;  // as stored
    std::optional<CropList> crop;         // parsed from cropText
    platform::NumberMap edits;
};
// From the first record with the id; the neutral set when there is none.
ViewerRecord viewerRecord(const library::CatalogStore* store, const std::string& id);

// The fingerprint text (fields joined by "|") and its hash; a positive adds
// a last field, so a photo marked positive or negative again is rendered anew.
std::string huellaText(const ViewerRequest& req, const ViewerRecord& rec, const engine::DensityConvParams& conv,
                       const std::string& analysisJson);

// The whole job: the URL text of the viewer file, or "" when no picture
// could be made. A positive is decoded as it stands and developed as the
// develop view shows it; anything else is converted from the negative.
std::string tetherPreviewLarge(engine::ImageProcessor& engine, const ViewerRequest& req, const ViewerRecord& rec,
                               ViewerCache& cache);

// Viewer pictures rendered since start (a cache hit renders nothing).
std::uint64_t viewerRenderCount();

}  // namespace orv::develop
