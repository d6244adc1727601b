#pragma once
// Where the tests find the build and source folders they were made from.
// Only TreePaths.cpp holds those folders' absolute paths; every other test
// file names places below them, so its compile line, and the compiler
// cache's entry for it, is the same in every clone.
#include <filesystem>
#include <string_view>

namespace orv::test {

const std::filesystem::path& buildTree();
const std::filesystem::path& sourceTree();
// A place below the build or source folder, as a text that lives as long as
// the process (for argument vectors and command lines).
const char* inBuildTree(std::string_view relative);
const char* inSourceTree(std::string_view relative);

}  // namespace orv::test
