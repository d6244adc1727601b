#pragma once
// Which XMP packets exiv2 decoded (see XmpDecodeProbe.cpp): the probe and
// what a test reads of it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orv::test {

// The environment variable naming the file the probe writes its lines to.
inline constexpr const char* kXmpDecodeReportVariable = "ORV_XMP_DECODE_REPORT";

// The size in bytes of every packet decoded, in order.
inline std::vector<std::uint64_t> xmpPacketsDecoded(const std::filesystem::path& report) {
    std::vector<std::uint64_t> out;
    std::ifstream in(report);
    for (std::uint64_t n = 0; in >> n;) out.push_back(n);
    return out;
}

}  // namespace orv::test
