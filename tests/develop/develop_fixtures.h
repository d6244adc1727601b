#pragma once
// Pictures and reply readers shared by the developing tests. Every picture is
// made at run time in the test's own temporary home.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "imaging/Image.h"
#include "platform/json.h"
#include "tests/support/base64.h"
#include "tests/support/fixtures.h"

namespace orv::test {

// A positive PNG (the plain decode route of the preview base).
inline std::filesystem::path writePositive(const std::filesystem::path& path, int w = 320, int h = 200) {
    return writePng(path, gradientImage(w, h));
}

// A 16-bit TIFF colour negative: orange film base around a density wedge.
inline std::filesystem::path writeNegative(const std::filesystem::path& path, int w = 480, int h = 320) {
    return writeTiff(path, syntheticNegative(w, h), TiffFixture{});
}


inline boost::json::object replyObject(const std::string& text) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) {
        ADD_FAILURE() << "not a JSON object: " << text.substr(0, 200);
        return {};
    }
    return v->as_object();
}

inline std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local path of a file URL made by library::fileURL for a plain path.
inline std::filesystem::path pathOfURL(const std::string& url) {
    const std::string prefix = "file://";
    return url.rfind(prefix, 0) == 0 ? std::filesystem::path(url.substr(prefix.size())) : std::filesystem::path();
}

}  // namespace orv::test
