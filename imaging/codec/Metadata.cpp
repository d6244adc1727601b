#include "imaging/codec/Metadata.h"

#include "imaging/Log.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/Exiv2Input.h"
#include "imaging/codec/Internal.h"

#include <exiv2/exiv2.hpp>

#include <cmath>

namespace orv::imaging {

namespace {

std::optional<std::string> exifText(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    std::string v = it->toString();
    while (!v.empty() && (v.back() == '\0' || v.back() == ' ')) v.pop_back();
    if (v.empty()) return std::nullopt;
    return v;
}

// The first value of a tag as a finite number (rationals divided out).
std::optional<double> exifNumber(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    double v;
    const auto type = it->typeId();
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
        // In double precision: 1/125 s is not rounded to a float.
        const auto r = it->toRational(0);
        v = double(r.first) / double(r.second);
    } else {
        v = it->toFloat(0);
    }
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

FileMetadata factsOf(const Exiv2::ExifData& exif) {
    FileMetadata md;
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != exif.end() && it->count() > 0) {
        long o = it->toLong();
        if (o >= 1 && o <= 8) md.orientation = int(o);
    }
    md.dateTimeOriginal = exifText(exif, "Exif.Photo.DateTimeOriginal");
    md.dateTimeDigitized = exifText(exif, "Exif.Photo.DateTimeDigitized");
    md.dateTime = exifText(exif, "Exif.Image.DateTime");
    md.captureDate = md.dateTimeOriginal ? md.dateTimeOriginal
                     : md.dateTimeDigitized ? md.dateTimeDigitized
                                            : md.dateTime;
    md.cameraMake = exifText(exif, "Exif.Image.Make");
    md.cameraModel = exifText(exif, "Exif.Image.Model");
    md.exposureTime = exifNumber(exif, "Exif.Photo.ExposureTime");
    md.fNumber = exifNumber(exif, "Exif.Photo.FNumber");
    md.focalLength = exifNumber(exif, "Exif.Photo.FocalLength");
    if (auto iso = exifNumber(exif, "Exif.Photo.ISOSpeedRatings"); iso && std::fabs(*iso) < 1e15)
        md.iso = long(*iso);
    md.lensModel = exifText(exif, "Exif.Photo.LensModel");
    return md;
}

}  // namespace

std::optional<PixelSize> nativeSize(const std::filesystem::path& path) {
    const std::string p = path.string();
    std::optional<PixelSize> s;
    switch (sniffFormat(path)) {
        case FileFormat::Jpeg: s = codec::jpegSize(p); break;
        case FileFormat::Png: s = codec::pngSize(p); break;
        case FileFormat::Tiff: s = codec::tiffSize(p); break;
        case FileFormat::Heif: s = codec::heifSize(p); break;
        case FileFormat::Raw:
            s = codec::rawSize(p);
            if (!s) s = codec::tiffSize(p);
            break;
        case FileFormat::Unknown: break;
    }
    if (!s || s->width <= 16 || s->height <= 16) return std::nullopt;
    return s;
}

std::optional<FileMetadata> readMetadata(const std::filesystem::path& path, std::string* unreadable) {
    if (unreadable) unreadable->clear();
    // exiv2 gets bytes we read from a descriptor checked to be a regular file
    // (a FIFO or a device would hold it for good), never the file to map.
    codec::CheckedReader file(path.string());
    if (!file.valid()) return std::nullopt;
    std::optional<FileMetadata> md;
    try {
        auto image = codec::openExiv2(file, codec::ReadFor::facts);
        if (image.get()) {
            image->readMetadata();
            md = factsOf(image->exifData());
        }
    } catch (...) {
        // exiv2 throws for unknown or damaged files: that is "no metadata".
    }
    // A read the disk failed is not a file without metadata, whatever exiv2
    // made of the bytes it did get: the caller must hear it.
    if (const int e = file.failedRead(); e != 0) {
        const std::string why = codec::readFailure(e);
        logReason("metadata: " + path.string() + ": " + why);
        if (unreadable) *unreadable = why;
        return std::nullopt;
    }
    return md;
}

}  // namespace orv::imaging
