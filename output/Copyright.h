#pragma once
// The copyright stamp of exported files: IPTC CopyrightNotice and the
// TIFF/EXIF Copyright tag, written without re-encoding the pixels.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::output {

// Sets the copyright in the encoded file `file` (JPEG, TIFF or PNG), in
// memory, so that the bytes a size limit is judged on are the bytes written.
// False (the reason logged, `file` as it was) when it cannot be read as an
// image. HEIF files are not stamped this way: their metadata is embedded by
// the encoder.
bool stampCopyright(std::string& file, std::string_view copyright);

// An EXIF block (TIFF header first) holding only the Copyright tag.
std::vector<std::uint8_t> copyrightExifBlob(std::string_view copyright);
// An XMP packet with dc:rights, the IPTC Core form of the copyright notice.
std::string copyrightXmpPacket(std::string_view copyright);

}  // namespace orv::output
