#pragma once
// Photographs that carry an XMP packet, as camera, scanner and most edited
// files do. The packet is written into the file by hand, so making the
// fixture never sets exiv2's XMP parser up in the test's own process.
#include <filesystem>

namespace orv::test {

// A small JPEG at `path` whose packet also declares a namespace of its own
// (numbered by `n`): reading it makes exiv2 enter that namespace into the
// XMP toolkit's process-wide table.
std::filesystem::path writeJpegWithXmp(const std::filesystem::path& path, int n, int width = 48, int height = 32);

}  // namespace orv::test
