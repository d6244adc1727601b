/*
 * Runs the eye cascade in the upper part of each detected face, then picks one box per side: the
 * nearest found eye or a box placed at a fixed spot. Each face yields two boxes, left then right.
 */
#include "platform/vision/Eyes.h"

#include "platform/vision/Cascade.h"

#include <opencv2/objdetect.hpp>

#include <cmath>
#include <limits>

namespace orv::platform::vision {

std::vector<EyeBox> eyesOfFace(const FaceBox& f, const std::vector<EyeBox>& found) {
    std::vector<EyeBox> out;
    for (double fx : {0.30, 0.70}) {
        // Expected centres sit at 30 % and 70 % of the width and 38 % of the height: a face at x
        // 100, y 50, 200 by 200 expects the left eye at (160, 126).
        double ex = f.x + fx * f.w, ey = f.y + 0.38 * f.h;
        const EyeBox* best = nullptr;
        double bestD = std::numeric_limits<double>::max();
        for (const EyeBox& e : found) {
            double cx = e.x + e.w / 2.0, cy = e.y + e.h / 2.0;
            // An eye counts for a side only if its centre lies on that half of the face.
            bool sameSide = (cx < f.x + f.w / 2.0) == (fx < 0.5);
            double d = std::hypot(cx - ex, cy - ey);
            if (sameSide && d < bestD) {
                bestD = d;
                best = &e;
            }
        }
        if (best) {
            out.push_back(*best);
        } else {
            // The placed box is 22 % by 12 % of the face around the expected centre; for the
            // example, {138, 114, 44, 24}.
            int w = int(std::lround(0.22 * f.w)), h = int(std::lround(0.12 * f.h));
            out.push_back({int(std::lround(ex - w / 2.0)), int(std::lround(ey - h / 2.0)), w, h});
        }
    }
    return out;
}

std::vector<EyeBox> detectEyes(const std::uint8_t* grey, int width, int height, std::size_t stride) {
    std::vector<EyeBox> out;
    std::vector<FaceBox> faces = detectFaces(grey, width, height, stride);
    if (faces.empty()) return out;
    cv::CascadeClassifier* c = threadCascade("haarcascade_eye.xml");
    cv::Mat img(height, width, CV_8U, const_cast<std::uint8_t*>(grey), stride);
    for (const FaceBox& f : faces) {
        std::vector<EyeBox> found;
        cv::Rect upper = cv::Rect(f.x, f.y, f.w, int(0.6 * f.h)) & cv::Rect(0, 0, width, height);
        // With no cascade or a region under 8 pixels a side nothing is searched, so both eyes are
        // placed.
        if (c && upper.width >= 8 && upper.height >= 8) {
            std::vector<cv::Rect> eyes;
            try {
                c->detectMultiScale(img(upper), eyes, 1.1, 3, 0, cv::Size(4, 4));
            } catch (const cv::Exception&) {
                eyes.clear();
            }
            // Hits are relative to the region and are shifted into picture coordinates.
            for (const cv::Rect& e : eyes) found.push_back({upper.x + e.x, upper.y + e.y, e.width, e.height});
        }
        for (const EyeBox& e : eyesOfFace(f, found)) out.push_back(e);
    }
    return out;
}

}  // namespace orv::platform::vision
