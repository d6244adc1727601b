#pragma once
// Pictures too wide to hold as an Image in a test (a million pixels a row):
// 8-bit RGB of one grey, written row by row and deflated, so neither the
// test nor the file holds them at full size.
#include <filesystem>

namespace orv::test {

std::filesystem::path writeWideTiff(const std::filesystem::path& path, int w, int h);
std::filesystem::path writeWidePng(const std::filesystem::path& path, int w, int h, bool interlaced = false);

}  // namespace orv::test
