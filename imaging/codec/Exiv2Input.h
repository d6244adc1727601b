#pragma once
// exiv2 given the bytes of a picture file that we read, never the file to
// map: a page the disk cannot give would end the program with SIGBUS instead
// of a failed read. Not for use outside imaging/codec.
#include "imaging/codec/Internal.h"

#include <exiv2/exiv2.hpp>

namespace orv::imaging::codec {

// exiv2's image over `reader`'s file (which must outlive it), as
// ImageFactory::open would give it. Where exiv2 wants the whole file in
// memory (every TIFF-based file: raw files, TIFF scans), it gets a buffer of
// the file's size holding only the TIFF structure (the directories, their
// values, and the embedded previews and thumbnails up to a bound of bytes
// and of calls of the disk, the capture date's first; never a scan's pixels
// or a raw mosaic); other files (a Canon CIFF raw) whole, up
// to a bound. A read the disk fails throws as an unreadable
// file does; reader.failedRead() then tells the two apart.
//
// What the caller takes from the file decides what else is read. `facts`:
// the Exif values of FileMetadata and nothing more; a TIFF-structured
// file's XMP packet (a scan's edit history grows to tens of MB) and large
// values of tags nothing takes are neither read nor handed to exiv2, which
// sees them empty, nor are previews, but where exiv2 completes a file's
// Exif from its preview; a PNG's XMP text chunk is passed over unread.
// `previews`: the pictures too, and an XMP packet up to the size of a
// thumbnail's (exiv2 finds previews in XMP as well).
enum class ReadFor { facts, previews };
Exiv2::Image::AutoPtr openExiv2(CheckedReader& reader, ReadFor what);

}  // namespace orv::imaging::codec
