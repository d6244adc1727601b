// Stands in front of exiv2's decoding of an XMP packet, which the library
// calls for every packet it finds in a file it reads: for each packet that
// is not empty, its size in bytes is written, one line each, to the file
// that ORV_XMP_DECODE_REPORT names; then the library's own decoding runs.
// Preloaded (LD_PRELOAD) into a tool, its definition is the one exiv2's
// calls reach (they go through the library's PLT).
#include "tests/support/xmp_setup/XmpDecodeProbe.h"

#include <exiv2/exiv2.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int Exiv2::XmpParser::decode(XmpData& xmpData, const std::string& xmpPacket) {
    using Real = int (*)(XmpData&, const std::string&);
    static const Real real = [] {
        auto f = reinterpret_cast<Real>(
            ::dlsym(RTLD_NEXT, "_ZN5Exiv29XmpParser6decodeERNS_7XmpDataERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
        if (!f) {
            std::fprintf(stderr, "xmp decode probe: exiv2's own decoding not found\n");
            std::abort();
        }
        return f;
    }();
    const char* report = std::getenv(orv::test::kXmpDecodeReportVariable);
    if (report && *report && !xmpPacket.empty()) {
        const std::string line = std::to_string(xmpPacket.size()) + "\n";
        if (const int fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
            [[maybe_unused]] const auto n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    return real(xmpData, xmpPacket);
}
