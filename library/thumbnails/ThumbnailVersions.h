#pragma once
// The version a thumbnail's URL carries, so that the page's image cache
// shows a thumbnail made again instead of the picture it keeps for the old
// URL. Held in memory: every write of a thumbnail file (they all go through
// ThumbnailFiles, and the copy of a virtual copy) bumps its counter, and
// each run of the program has a token of its own, so a URL given out once
// is never given out again for other bytes, in this run or a later one.
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::library {

// Called once the file at `path` holds its new picture.
void noteThumbnailWritten(const std::filesystem::path& path);

// Appends "<run token>-<count>" for the thumbnail at `path` to `out`: it
// changes after every noteThumbnailWritten for that file and between runs,
// and only then (but for the rare file whose name shares its counter, see
// the source).
void appendThumbnailVersion(std::string& out, std::string_view path);

}  // namespace orv::library
