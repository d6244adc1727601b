/*
 * Detects frontal faces in an RGBA picture: converted to grey and turned by the orientation,
 * scanned by the per-thread classifier for every raw hit, then grouped, each group's size becoming
 * its confidence.
 */
#include "platform/vision/FaceScore.h"
#include "platform/vision/Oriented.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace orv::platform {

namespace {

// A face needs at least 3 merged hits; 20 or more give confidence 1.
constexpr int kMinMerged = 3;
constexpr float kFullConfidence = 20;

// Search order is a non-empty ORV_CASCADE_DIR, then the opencv4 and opencv system folders; the
// first regular file wins.
std::optional<std::string> cascadeFile() {
    const char* name = "haarcascade_frontalface_alt2.xml";
    std::vector<std::filesystem::path> dirs;
    if (const char* env = std::getenv("ORV_CASCADE_DIR"); env && *env) dirs.emplace_back(env);
    dirs.emplace_back("/usr/share/opencv4/haarcascades");
    dirs.emplace_back("/usr/share/opencv/haarcascades");
    std::error_code ec;
    for (const auto& d : dirs)
        if (std::filesystem::is_regular_file(d / name, ec)) return (d / name).string();
    return std::nullopt;
}

// Loaded once per thread: a classifier must not be shared between threads.
cv::CascadeClassifier* classifier() {
    thread_local std::optional<cv::CascadeClassifier> c;
    thread_local bool tried = false;
    // tried makes the outcome final for this thread, so a missing file is not searched for on
    // every call.
    if (!tried) {
        tried = true;
        if (auto file = cascadeFile()) {
            try {
                cv::CascadeClassifier loaded;
                if (loaded.load(*file)) c = std::move(loaded);
            } catch (const cv::Exception&) {
            }
        }
        if (!c) {
            static std::once_flag once;
            // The warning is printed once per process, however many threads fail.
            std::call_once(once, [] {
                std::fprintf(stderr, "orv vision: no face cascade (haarcascade_frontalface_alt2.xml); "
                                     "orientation by faces is off\n");
            });
        }
    }
    return c ? &*c : nullptr;
}

cv::Mat greyOf(const std::uint8_t* rgba, int width, int height, std::size_t stride, int orientation) {
    // Wraps the caller's rows without copying; only the grey image is new.
    const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba), stride);
    cv::Mat grey;
    cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
    return oriented(grey, orientation);
}

}  // namespace

bool faceCascadeAvailable() { return classifier() != nullptr; }

std::vector<FaceRect> detectFaceRects(const std::uint8_t* rgba, int width, int height, std::size_t stride,
                                      int orientation) {
    std::vector<FaceRect> out;
    // Pictures under the 24-pixel minimum face or with rows shorter than width × 4 bytes give no
    // faces.
    if (!rgba || width < 24 || height < 24 || stride < std::size_t(width) * 4) return out;
    cv::CascadeClassifier* c = classifier();
    if (!c) return out;
    try {
        const cv::Mat grey = greyOf(rgba, width, height, stride, orientation);
        std::vector<cv::Rect> raw;
        // Every raw hit (no grouping inside), so the merge below can count them.
        c->detectMultiScale(grey, raw, 1.1, 0, 0, cv::Size(24, 24));
        std::vector<int> counts;
        // Threshold 2 keeps clusters of 3 or more hits, replacing raw with their averaged
        // rectangles and counts with each cluster's size.
        cv::groupRectangles(raw, counts, kMinMerged - 1, 0.2);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const int n = i < counts.size() ? counts[i] : 0;
            if (n < kMinMerged) continue;
            // Example: 10 merged hits give 10 / 20 = 0.5.
            out.push_back({raw[i].x, raw[i].y, raw[i].width, raw[i].height,
                           std::min(1.0f, float(n) / kFullConfidence)});
        }
    } catch (const cv::Exception&) {
        out.clear();
    }
    return out;
}

}  // namespace orv::platform
