#pragma once
// The copyright stamp of exported files: IPTC CopyrightNotice and the
// TIFF/EXIF Copyright tag, written without re-encoding the pixels.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::output {

// Rewrites the file at `path` with the copyright set, through a copy in the
// same folder renamed over the original, so a failure leaves the file as it
// was. Silent: false only tells tests that nothing was written. HEIF files
// are left alone (their metadata is embedded when they are encoded).
bool addCopyrightMetadata(const std::filesystem::path& path, std::string_view copyright);

// An EXIF block (TIFF header first) holding only the Copyright tag.
std::vector<std::uint8_t> copyrightExifBlob(std::string_view copyright);
// An XMP packet with dc:rights, the IPTC Core form of the copyright notice.
std::string copyrightXmpPacket(std::string_view copyright);

}  // namespace orv::output
