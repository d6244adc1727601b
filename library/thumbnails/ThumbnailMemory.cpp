#include "library/thumbnails/ThumbnailMemory.h"

#include <algorithm>

#include "imaging/codec/Decode.h"

namespace orv::library {

namespace {

// When the machine does not say: what a small laptop can spare.
constexpr std::uint64_t kUnknownMachineBudget = std::uint64_t(2) << 30;
// Pictures at the base size held at once by a developed render (base, the
// adjustment steps' input and output, the scaled result).
constexpr std::uint64_t kDevelopedPictures = 4;

}  // namespace

platform::ByteBudget& thumbnailMemory() {
    static platform::ByteBudget budget([] {
        const std::uint64_t physical = platform::physicalMemoryBytes();
        return physical > 0 ? physical / 4 : kUnknownMachineBudget;
    }());
    return budget;
}

platform::ByteBudget::Ticket admitDevelopedThumbnail(const std::filesystem::path& file, int baseMaxDim) {
    imaging::DecodeOptions o;
    o.maxDim = baseMaxDim;
    const std::uint64_t side = std::uint64_t(std::max(baseMaxDim, 0));
    const std::uint64_t picture = side * side * imaging::Image::kChannels * sizeof(float);
    return thumbnailMemory().admit(imaging::decodePeakBytes(file, o) + kDevelopedPictures * picture);
}

}  // namespace orv::library
