#include "platform/vision/ModelNet.h"

#include "platform/vision/ModelFiles.h"

#include <system_error>

namespace orv::platform::vision {

ModelNet* loadModelNet(std::string_view file, std::string_view missingNote) {
    auto* out = new ModelNet;
    const auto path = modelsDir() / file;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        try {
            out->net = cv::dnn::readNetFromTensorflow(path.string());
            // An empty net counts as a failure, just like a thrown cv::Exception or a path that is
            // not a regular file.
            out->loaded = !out->net.empty();
        } catch (const cv::Exception&) {
            out->loaded = false;
        }
    }
    if (!out->loaded) noteOnce(missingNote);
    return out;
}

}  // namespace orv::platform::vision
