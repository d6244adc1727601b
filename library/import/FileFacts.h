#pragma once
// Facts an import records about a file besides its pixels: the capture date
// ("yyyy-MM-dd" from the EXIF dates, else from the file's own dates), where an
// unreadable file lives (its disk or folder, for the access message), and the
// moment of the import.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

// The capture date from the three EXIF date texts: the original date, or the
// digitised one only when there is no original; then the TIFF date. A text
// counts when it has at least ten characters; its first ten with ":" turned
// into "-" are the result. None when no text counts.
std::optional<std::string> captureDateFromExif(const std::optional<std::string>& original,
                                               const std::optional<std::string>& digitized,
                                               const std::optional<std::string>& tiffDate);

// The whole rule for a file: its EXIF dates, else its birth time, else its
// modification time, as a local date; "" when nothing can be read. None when
// the disk failed a read of the file's metadata (the reason is logged): the
// file cannot be read, and no date stands in for the one it may hold.
std::optional<std::string> captureDateOf(const std::string& path);

// Where an unreadable path lives, for the person who has to plug in or open
// it: the disk for a path on a removable-disk mount (/media/<user>/<disk>,
// /media/<disk>, /run/media/<user>/<disk>, /mnt/<disk>, /Volumes/<disk>),
// otherwise the folder that holds it.
std::string ubicacionDe(std::string_view path);

// The distinct locations of the paths in order of first appearance, the
// first three joined by ", ".
std::string dondeDe(const std::vector<std::string>& unreadablePaths);

}  // namespace orv::library
