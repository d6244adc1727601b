#include "platform/vision/Faces.h"

#include "platform/vision/ModelFiles.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <mutex>

namespace orv::platform::vision {

namespace {

// Loaded once; a CascadeClassifier is not safe to share between threads, so
// each detection works on a copy of the loaded one.
struct Cascades {
    cv::CascadeClassifier frontal, profile;
    bool loaded = false;
};

const Cascades& cascades() {
    static const Cascades c = [] {
        Cascades out;
        try {
            const auto dir = cascadeDir();
            out.frontal.load((dir / "haarcascade_frontalface_alt2.xml").string());
            out.profile.load((dir / "haarcascade_profileface.xml").string());
        } catch (const cv::Exception&) {
        }
        out.loaded = !out.frontal.empty();
        if (!out.loaded) noteOnce("caras: sin clasificador de caras");
        return out;
    }();
    return c;
}

void detectWith(const cv::CascadeClassifier& loaded, const cv::Mat& grey, bool mirrored, std::vector<Face>& out) {
    if (loaded.empty()) return;
    cv::CascadeClassifier c = loaded;
    std::vector<cv::Rect> found;
    std::vector<int> levels;
    std::vector<double> weights;
    const int minSide = std::max(24, std::min(grey.cols, grey.rows) / 20);
    c.detectMultiScale(grey, found, levels, weights, 1.1, 3, 0, cv::Size(minSide, minSide), cv::Size(), true);
    for (std::size_t i = 0; i < found.size(); ++i) {
        cv::Rect r = found[i];
        if (mirrored) r.x = grey.cols - r.x - r.width;
        out.push_back({r.x, r.y, r.width, r.height, i < weights.size() ? weights[i] : 0.0});
    }
}

}  // namespace

std::vector<Face> detectFaces(const std::uint8_t* rgba, int width, int height, int stride) {
    std::vector<Face> faces;
    if (!rgba || width < 24 || height < 24) return faces;
    const Cascades& c = cascades();
    if (!c.loaded) return faces;
    try {
        const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba), std::size_t(stride));
        cv::Mat grey;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        cv::equalizeHist(grey, grey);
        detectWith(c.frontal, grey, false, faces);
        // The profile cascade finds faces turned one way; the mirror finds the other.
        detectWith(c.profile, grey, false, faces);
        cv::Mat flipped;
        cv::flip(grey, flipped, 1);
        detectWith(c.profile, flipped, true, faces);
    } catch (const cv::Exception&) {
        faces.clear();
    }
    return faces;
}

}  // namespace orv::platform::vision
