#include "platform/vision/Faces.h"

#include "platform/vision/Cascade.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>

namespace orv::platform::vision {

namespace {

void detectWeighted(cv::CascadeClassifier* c, const cv::Mat& grey, bool mirrored, std::vector<FaceBox>& out) {
    if (!c) return;
    std::vector<cv::Rect> found;
    std::vector<int> levels;
    std::vector<double> weights;
    const int minSide = std::max(24, std::min(grey.cols, grey.rows) / 20);
    c->detectMultiScale(grey, found, levels, weights, 1.1, 3, 0, cv::Size(minSide, minSide), cv::Size(), true);
    for (std::size_t i = 0; i < found.size(); ++i) {
        cv::Rect r = found[i];
        if (mirrored) r.x = grey.cols - r.x - r.width;
        out.push_back({r.x, r.y, r.width, r.height, i < weights.size() ? weights[i] : 0.0});
    }
}

}  // namespace

std::vector<FaceBox> detectFaces(const std::uint8_t* grey, int width, int height, std::size_t stride) {
    std::vector<FaceBox> out;
    if (!grey || width < 24 || height < 24) return out;
    cv::CascadeClassifier* c = threadCascade("haarcascade_frontalface_alt2.xml");
    if (!c) return out;
    cv::Mat img(height, width, CV_8U, const_cast<std::uint8_t*>(grey), stride);
    cv::Mat eq;
    cv::equalizeHist(img, eq);
    std::vector<cv::Rect> faces;
    std::vector<int> votes;
    try {
        c->detectMultiScale(eq, faces, votes, 1.1, 3, 0, cv::Size(24, 24));
    } catch (const cv::Exception&) {
        return out;
    }
    for (std::size_t i = 0; i < faces.size(); ++i)
        out.push_back({faces[i].x, faces[i].y, faces[i].width, faces[i].height, i < votes.size() ? double(votes[i]) : 0.0});
    return out;
}

std::vector<FaceBox> detectFacesAnyPose(const std::uint8_t* rgba, int width, int height, std::size_t stride) {
    std::vector<FaceBox> faces;
    if (!rgba || width < 24 || height < 24) return faces;
    cv::CascadeClassifier* frontal = threadCascade("haarcascade_frontalface_alt2.xml");
    if (!frontal) return faces;
    cv::CascadeClassifier* profile = threadCascade("haarcascade_profileface.xml");
    try {
        const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba), stride);
        cv::Mat grey;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        cv::equalizeHist(grey, grey);
        detectWeighted(frontal, grey, false, faces);
        // The profile cascade finds faces turned one way; the mirror finds the other.
        detectWeighted(profile, grey, false, faces);
        cv::Mat flipped;
        cv::flip(grey, flipped, 1);
        detectWeighted(profile, flipped, true, faces);
    } catch (const cv::Exception&) {
        faces.clear();
    }
    return faces;
}

}  // namespace orv::platform::vision
