#pragma once
// A network of models/ (see ModelFiles.h) with the lock its users share: a
// cv::dnn::Net runs one forward at a time.
#include <opencv2/dnn.hpp>

#include <mutex>
#include <string_view>

namespace orv::platform::vision {

struct ModelNet {
    std::mutex lock;
    cv::dnn::Net net;
    bool loaded = false;
};

// Reads the frozen TensorFlow graph models/<file>. A missing or unreadable
// file gives a net that is not loaded, and `missingNote` once in the log.
// Callers keep the result for the life of the process.
ModelNet* loadModelNet(std::string_view file, std::string_view missingNote);

}  // namespace orv::platform::vision
