/*
 * Builds the data-folder paths of feature prints and bakes, and copies a derived file by reading
 * it whole into memory, then handing the bytes to an atomic cache write.
 */
#include "library/photos/DerivedFiles.h"

#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace orv::library {

namespace fs = std::filesystem;

fs::path featurePrintDir() { return platform::dataDir() / "featureprints"; }

std::optional<fs::path> featurePrintPathFor(std::string_view id) {
    // An id that fails the safe-id check gets no path at all, so no name is built from it.
    if (!idEsSeguro(id)) return std::nullopt;
    return featurePrintDir() / (std::string(id) + ".fp");
}

fs::path bakedDir() { return platform::dataDir() / "baked"; }

std::optional<fs::path> ownedBake(std::string_view path) { return platform::regularFileInside(bakedDir(), path); }

bool copyWhole(const fs::path& from, const fs::path& to) {
    auto bytes = platform::readFile(from);
    if (!bytes) return false;
    return platform::writeCacheFileAtomic(to, *bytes).ok;
}

}  // namespace orv::library
