#pragma once
// Files the program derives from a photo and keeps in the data folder:
// feature prints (featureprints/<id>.fp) and 16-bit bakes (baked/). A file
// is only ever removed or copied here when it is ours: named by an id that
// passes the safe-id rule, or lying inside baked/ after resolving symlinks.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orv::library {

// <data>/featureprints (not created here).
std::filesystem::path featurePrintDir();
// featureprints/<id>.fp; none for an unsafe id.
std::optional<std::filesystem::path> featurePrintPathFor(std::string_view id);

// <data>/baked (not created here).
std::filesystem::path bakedDir();
// The real path of `path` when it names an existing regular file inside
// baked/ (after realpath); none otherwise (a catalog may name any file).
std::optional<std::filesystem::path> ownedBake(std::string_view path);

// Copies `from` to `to` (replacing it) through a temporary file and a
// rename, so `to` is whole or absent. False on any failure.
bool copyWhole(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orv::library
