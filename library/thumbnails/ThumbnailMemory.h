#pragma once
// The memory budget shared by every job that makes thumbnails in the
// background (the import, the thumbnail check, the regeneration, the batch
// re-flag): each decode is admitted with what it will hold at its peak, so
// many large scans side by side stay within the budget, however many files a
// job has. The budget is a quarter of physical memory; a single file is
// always admitted, however large.
#include <filesystem>

#include "platform/memory.h"

namespace orv::library {

platform::ByteBudget& thumbnailMemory();

// Admission of a developed thumbnail of `file`: its base decode of at most
// `baseMaxDim` pixels and the few pictures of that size the edits hold.
platform::ByteBudget::Ticket admitDevelopedThumbnail(const std::filesystem::path& file, int baseMaxDim);

}  // namespace orv::library
