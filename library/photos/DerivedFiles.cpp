#include "library/photos/DerivedFiles.h"

#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace orv::library {

namespace fs = std::filesystem;

fs::path featurePrintDir() { return platform::dataDir() / "featureprints"; }

std::optional<fs::path> featurePrintPathFor(std::string_view id) {
    if (!idEsSeguro(id)) return std::nullopt;
    return featurePrintDir() / (std::string(id) + ".fp");
}

fs::path bakedDir() { return platform::dataDir() / "baked"; }

std::optional<fs::path> ownedBake(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path dir = fs::canonical(bakedDir(), ec);
    if (ec) return std::nullopt;
    const fs::path real = fs::canonical(fs::path(path), ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    // Strictly below baked/: the relative path neither climbs out nor is empty.
    const fs::path rel = real.lexically_relative(dir);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return real;
}

bool copyWhole(const fs::path& from, const fs::path& to) {
    auto bytes = platform::readFile(from);
    if (!bytes) return false;
    return platform::writeCacheFileAtomic(to, *bytes).ok;
}

}  // namespace orv::library
