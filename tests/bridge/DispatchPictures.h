/*
 * Reads back the pictures that dispatch replies carry and measures how far two pictures differ:
 * previewOf turns a reply into a decoded image, and meanAbsDifference compares it with another.
 */
#pragma once
// The pictures orv-dispatch answers with, read back for comparison.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

#include "imaging/codec/Decode.h"
#include "platform/json.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"
#include "tests/support/base64.h"

namespace orv::test {

// The picture of a fastPreview reply (inline JPEG, or a file).
inline imaging::Image previewOf(const TempHome& home, const boost::json::value& reply) {
    std::filesystem::path file;
    const boost::json::object& o = reply.as_object();
    if (o.contains("preview")) {
        const std::string_view data = o.at("preview").as_string();
        file = home.root() / "preview.jpg";
        // Drops the data-URL header up to the comma; with no comma, find gives npos, and npos + 1
        // wraps to 0, so the whole string is decoded.
        putFile(file, unbase64(data.substr(data.find(',') + 1)));
    } else if (o.contains("url")) {
        std::string url(o.at("url").as_string());
        file = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
    }
    auto img = imaging::decodeImage(file);
    EXPECT_TRUE(img) << json::write(reply).value().substr(0, 200);
    // After a failed decode, a 1×1 image lets the caller go on to its own checks.
    return img ? *img : imaging::Image(1, 1);
}

inline double meanAbsDifference(const imaging::Image& a, const imaging::Image& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    // Mismatched sizes answer 1e9, far above any real mean.
    if (a.width() != b.width() || a.height() != b.height()) return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
    // Averages over red, green and blue only; alpha never counts.
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace orv::test
