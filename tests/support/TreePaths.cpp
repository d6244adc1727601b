/*
 * Gives the build and source tree locations, fixed at compile time by the ORV_BUILD_TREE and
 * ORV_SOURCE_TREE macros, and C strings naming places below them that stay valid until the process
 * ends.
 */
#include "tests/support/TreePaths.h"

#include <mutex>
#include <set>
#include <string>

namespace orv::test {

namespace {

const char* kept(const std::filesystem::path& path) {
    static std::mutex lock;
    static std::set<std::string> texts;
    std::lock_guard g(lock);
    // Set nodes never move, so the returned pointer outlives later inserts; a repeated path reuses
    // the text already kept.
    return texts.insert(path.string()).first->c_str();
}

}  // namespace

const std::filesystem::path& buildTree() {
    static const std::filesystem::path tree(ORV_BUILD_TREE);
    return tree;
}

const std::filesystem::path& sourceTree() {
    static const std::filesystem::path tree(ORV_SOURCE_TREE);
    return tree;
}

const char* inBuildTree(std::string_view relative) { return kept(buildTree() / relative); }
const char* inSourceTree(std::string_view relative) { return kept(sourceTree() / relative); }

}  // namespace orv::test
