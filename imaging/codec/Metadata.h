#pragma once
// Header-only facts about an image file: pixel size, EXIF orientation and
// capture date. Nothing here decodes pixels.
#include <filesystem>
#include <optional>
#include <string>

namespace orv::imaging {

struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The pixel size of the file as stored (before orientation), read from the
// header; for a raw file the size LibRaw will decode, for a HEIF the size
// after its container's rotation, which its decoder always applies. Sizes of 16 pixels or
// less on a side count as unknown. Uncached: the engine keeps the cache.
std::optional<PixelSize> nativeSize(const std::filesystem::path& path);

struct FileMetadata {
    int orientation = 1;  // EXIF 1..8 (1 when absent or invalid)
    // "YYYY:MM:DD HH:MM:SS" as EXIF stores it (DateTimeOriginal, else
    // DateTimeDigitized, else DateTime); none when absent.
    std::optional<std::string> captureDate;
    // The three date tags one by one, for callers with their own precedence.
    std::optional<std::string> dateTimeOriginal, dateTimeDigitized, dateTime;
    std::optional<std::string> cameraMake, cameraModel;
    // Exposure facts (Exif.Photo.*), none when absent or not a finite number:
    // ExposureTime in seconds, FNumber, FocalLength in millimetres, the first
    // ISOSpeedRatings value and LensModel.
    std::optional<double> exposureTime, fNumber, focalLength;
    std::optional<long> iso;
    std::optional<std::string> lensModel;
};

// The Exif facts read with exiv2; none when the file cannot be parsed at
// all. The file is read, never mapped, and only as far as the facts need:
// the XMP packet of a TIFF-structured file (a scan, a raw) or of a PNG (an
// editor's history grows to tens of MB) is neither read nor decoded, nor is
// a large value nothing here takes. When the disk failed a read of it the reason
// ("cannot read: " and the disk's) is logged and given in `unreadable`, if
// asked (empty otherwise): the file cannot be read, which is not a file
// without metadata.
std::optional<FileMetadata> readMetadata(const std::filesystem::path& path, std::string* unreadable = nullptr);

}  // namespace orv::imaging
