#pragma once
// File URLs for the page: "file://" and the absolute path, percent-encoded.
#include <string>
#include <string_view>

namespace orv::library {

std::string fileURL(std::string_view path);

}  // namespace orv::library
