/*
 * Loads Haar cascades on first use, caching one classifier per file name in a thread-local map,
 * and logs a missing file once per process through a mutex-guarded set.
 */
#include "platform/vision/Cascade.h"

#include "platform/diag.h"

#include <opencv2/objdetect.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace orv::platform::vision {

namespace {

std::filesystem::path cascadeFolder() {
    // A non-empty ORV_CASCADE_DIR replaces the system folder.
    if (const char* d = std::getenv("ORV_CASCADE_DIR"); d && *d) return d;
    return "/usr/share/opencv4/haarcascades";
}

void reportMissing(const std::string& fileName) {
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard lock(m);
    // insert is true only for a new name, so each file is logged at most once whichever thread
    // fails.
    if (said.insert(fileName).second)
        Diag::shared().log("vision: cascade " + fileName + " not found in " + cascadeFolder().string() +
                           "; no faces are detected");
}

}  // namespace

cv::CascadeClassifier* threadCascade(const std::string& fileName) {
    thread_local std::map<std::string, std::unique_ptr<cv::CascadeClassifier>> cache;
    auto it = cache.find(fileName);
    if (it == cache.end()) {
        auto c = std::make_unique<cv::CascadeClassifier>();
        std::filesystem::path p = cascadeFolder() / fileName;
        std::error_code ec;
        // A failed file check counts as no file; a throwing load counts as failure.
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
        // A failure is cached as null too, so this thread never retries that file.
        it = cache.emplace(fileName, std::move(c)).first;
    }
    return it->second.get();
}

}  // namespace orv::platform::vision
