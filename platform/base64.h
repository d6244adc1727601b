#pragma once
// Standard Base64 (RFC 4648 alphabet, '=' padding only at the end, no line
// breaks): data URLs, live-view frames, embedded artwork.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// Appends the Base64 text of `size` bytes at `data` to `out`. A string whose
// capacity already holds the result is not reallocated, so a caller that
// reuses one string per frame encodes without allocating.
void appendBase64(std::string& out, const void* data, std::size_t size);

// The bytes of `text`; none when its length is not a multiple of four or it
// holds anything outside the alphabet.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace orv::platform
