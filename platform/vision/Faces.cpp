/*
 * Detects frontal faces on a grey picture with the per-thread cascade, equalizing the histogram
 * first, and keeps each face's neighbour count as its confidence.
 */
#include "platform/vision/Faces.h"

#include "platform/vision/Cascade.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace orv::platform::vision {

std::vector<FaceBox> detectFaces(const std::uint8_t* grey, int width, int height, std::size_t stride) {
    std::vector<FaceBox> out;
    if (!grey || width < 24 || height < 24) return out;
    cv::CascadeClassifier* c = threadCascade("haarcascade_frontalface_alt2.xml");
    if (!c) return out;
    cv::Mat img(height, width, CV_8U, const_cast<std::uint8_t*>(grey), stride);
    cv::Mat eq;
    // Equalizing spreads the grey levels before detection.
    cv::equalizeHist(img, eq);
    std::vector<cv::Rect> faces;
    std::vector<int> votes;
    try {
        // Three neighbours and 24 pixels at least; the votes overload gives one count per face,
        // and a missing count becomes 0.
        c->detectMultiScale(eq, faces, votes, 1.1, 3, 0, cv::Size(24, 24));
    } catch (const cv::Exception&) {
        return out;
    }
    for (std::size_t i = 0; i < faces.size(); ++i)
        out.push_back({faces[i].x, faces[i].y, faces[i].width, faces[i].height, i < votes.size() ? double(votes[i]) : 0.0});
    return out;
}

}  // namespace orv::platform::vision
