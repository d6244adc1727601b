/*
 * Finds people by running the shared selfie network on a 256-pixel square copy of the picture,
 * scaling the probabilities back to full size, and keeping only the connected regions that contain
 * a detected face centre. model() loads the network once. probabilities() does its resizing
 * outside the net's lock and holds the lock only for the forward pass.
 */
#include "platform/vision/PersonSegmenter.h"

#include "platform/vision/Faces.h"
#include "platform/vision/ModelNet.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orv::platform::vision {

namespace {

constexpr int kSide = 256;

ModelNet& model() {
    // A function-local static: it loads on the first call and is never freed, as loadModelNet's
    // callers are to keep the result.
    static ModelNet* m = loadModelNet("selfie.pb", "piel: sin modelo de personas");
    return *m;
}

// The network's probability map at kSide × kSide, or none on failure.
std::optional<cv::Mat> probabilities(const cv::Mat& rgb) {
    ModelNet& m = model();
    if (!m.loaded) return std::nullopt;
    try {
        cv::Mat small;
        cv::resize(rgb, small, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
        cv::Mat blob = cv::dnn::blobFromImage(small, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
        std::lock_guard g(m.lock);
        m.net.setInput(blob);
        cv::Mat out = m.net.forward();
        if (out.total() != std::size_t(kSide) * kSide) return std::nullopt;
        // The clone gives the caller its own copy of the output, taken while the lock is still
        // held.
        return cv::Mat(kSide, kSide, CV_32F, out.ptr<float>()).clone();
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool personModelAvailable() { return model().loaded; }

std::optional<SegmentMask> segmentPeople(const std::uint8_t* rgba, int width, int height) {
    // Pictures under 16 pixels on either side give none, the same as a null pointer.
    if (!rgba || width < 16 || height < 16) return std::nullopt;
    try {
        const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba));
        cv::Mat rgb;
        cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
        auto prob = probabilities(rgb);
        if (!prob) return std::nullopt;
        cv::Mat full;
        cv::resize(*prob, full, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);

        SegmentMask out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
        // Faces are searched with packed rows, width × 4 bytes apart.
        const auto faces = detectFacesAnyPose(rgba, width, height, std::size_t(width) * 4);
        // With no face the result is an all-zero mask rather than none, so "no person" stays
        // distinct from "model failed".
        if (faces.empty()) return out;
        cv::Mat binary = full >= 0.5f;
        cv::Mat labels;
        cv::connectedComponents(binary, labels, 8, CV_32S);
        std::vector<int> keep;
        for (const FaceBox& f : faces) {
            const int cx = std::clamp(f.x + f.w / 2, 0, width - 1), cy = std::clamp(f.y + f.h / 2, 0, height - 1);
            // Label 0 is the background below 0.5, so a face centre there keeps nothing. Two faces
            // in one region push the same label twice, which find tolerates.
            if (int l = labels.at<int>(cy, cx); l > 0) keep.push_back(l);
        }
        for (int y = 0; y < height; ++y) {
            const int* lr = labels.ptr<int>(y);
            const float* pr = full.ptr<float>(y);
            for (int x = 0; x < width; ++x)
                if (lr[x] > 0 && std::find(keep.begin(), keep.end(), lr[x]) != keep.end())
                    out.bytes[std::size_t(y) * width + x] = std::uint8_t(std::lround(std::clamp(pr[x], 0.0f, 1.0f) * 255));
        }
        return out;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}  // namespace orv::platform::vision
