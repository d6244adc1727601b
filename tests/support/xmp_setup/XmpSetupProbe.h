#pragma once
// Who set exiv2's XMP parser up (see XmpSetupProbe.cpp): the probe and what
// a test reads of it.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace orv::test {

// The environment variable naming the file the probe writes its lines to.
inline constexpr const char* kXmpSetupReportVariable = "ORV_XMP_SETUP_REPORT";

// Whether the parser's first set-up has finished in this process (only
// where the probe is linked in).
bool xmpSetUpFinished();

// The threads that entered the set-up before it first finished, as the
// probe wrote them: "<thread id> main" or "<thread id> worker".
inline std::set<std::string> xmpSetupEntrants(const std::filesystem::path& report) {
    std::set<std::string> out;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

}  // namespace orv::test
