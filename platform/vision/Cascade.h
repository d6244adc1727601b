#pragma once
// One Haar cascade per thread and file name, loaded on first use from the
// system's cascade folder. Null when the file is missing or unreadable (one
// diagnostic line per process and file).
#include <string>

namespace cv {
class CascadeClassifier;
}

namespace orv::platform::vision {

cv::CascadeClassifier* threadCascade(const std::string& fileName);

}  // namespace orv::platform::vision
