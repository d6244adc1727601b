/*
 * Resolves where models and OpenCV cascades are read from, taking a non-empty environment variable
 * first and a fixed location otherwise. It also prints each diagnostic line once per process,
 * tracked in a process-wide set behind a mutex.
 */
#include "platform/vision/ModelFiles.h"

#include "platform/diag.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace orv::platform::vision {

namespace fs = std::filesystem;

fs::path modelsDir() {
    if (const char* env = std::getenv("ORV_MODELS_DIR"); env && *env) return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, ec is set and the relative path "models" is used, which
    // resolves against the working directory.
    const fs::path beside = ec ? fs::path("models") : exe.parent_path() / "models";
#ifdef ORV_BUILD_MODELS_DIR
    // Programs run from the build tree (tests, tools) share its one copy.
    if (!fs::is_directory(beside, ec)) return ORV_BUILD_MODELS_DIR;
#endif
    return beside;
}

fs::path cascadeDir() {
    if (const char* env = std::getenv("ORV_CASCADE_DIR"); env && *env) return env;
    return "/usr/share/opencv4/haarcascades";
}

void noteOnce(std::string_view line) {
    static std::mutex lock;
    static std::set<std::string, std::less<>> said;
    {
        std::lock_guard g(lock);
        // emplace reports false for a line already seen. The lock covers only the set, so printing
        // and logging run outside it.
        if (!said.emplace(line).second) return;
    }
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    Diag::shared().log(std::string(line));
}

}  // namespace orv::platform::vision
