#include "platform/vision/Cascade.h"

#include "platform/diag.h"
#include "platform/vision/ModelFiles.h"

#include <opencv2/objdetect.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace orv::platform::vision {

namespace {

void reportMissing(const std::string& fileName) {
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard lock(m);
    if (said.insert(fileName).second)
        Diag::shared().log("vision: cascade " + fileName + " not found in " + cascadeDir().string() +
                           "; no faces are detected");
}

}  // namespace

cv::CascadeClassifier* threadCascade(const std::string& fileName) {
    thread_local std::map<std::string, std::unique_ptr<cv::CascadeClassifier>> cache;
    auto it = cache.find(fileName);
    if (it == cache.end()) {
        auto c = std::make_unique<cv::CascadeClassifier>();
        std::filesystem::path p = cascadeDir() / fileName;
        std::error_code ec;
        bool ok = std::filesystem::is_regular_file(p, ec);
        try {
            ok = ok && c->load(p.string());
        } catch (const cv::Exception&) {
            ok = false;
        }
        if (!ok) {
            reportMissing(fileName);
            c.reset();
        }
        it = cache.emplace(fileName, std::move(c)).first;
    }
    return it->second.get();
}

}  // namespace orv::platform::vision
