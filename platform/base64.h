#pragma once
// Standard Base64 without line breaks (data URLs, live-view frames).
#include <cstddef>
#include <string>

namespace orv::platform {

// Appends the Base64 text of `size` bytes at `data` to `out`. A string whose
// capacity already holds the result is not reallocated, so a caller that
// reuses one string per frame encodes without allocating.
void appendBase64(std::string& out, const void* data, std::size_t size);

}  // namespace orv::platform
