#pragma once
// Photographs that carry an XMP packet, as camera, scanner and most edited
// files do. The packet is written into the file by hand, so making the
// fixture never sets exiv2's XMP parser up in the test's own process.
#include <cstddef>
#include <filesystem>
#include <string>

namespace orv::test {

// A small JPEG at `path` whose packet also declares a namespace of its own
// (numbered by `n`): reading it makes exiv2 enter that namespace into the
// XMP toolkit's process-wide table.
std::filesystem::path writeJpegWithXmp(const std::filesystem::path& path, int n, int width = 48, int height = 32);

// An XMP packet of about `bytes` bytes as an editor leaves in a scan it
// saved: a creation date and its history, the document ids of every file
// pasted in (photoshop:DocumentAncestors), which grows to tens of MB.
std::string editHistoryXmp(std::size_t bytes);

// `packet` put into the first directory of the TIFF at `path` (its XMP
// tag), every other tag and the pictures kept.
std::filesystem::path addXmpToTiff(const std::filesystem::path& path, const std::string& packet);

// `packet` put into the PNG at `path` as an editor saves it: an iTXt chunk
// "XML:com.adobe.xmp" right after the header chunk.
std::filesystem::path addXmpToPng(const std::filesystem::path& path, const std::string& packet);

}  // namespace orv::test
