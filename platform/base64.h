#pragma once
// Standard Base64 (RFC 4648 alphabet, '=' padding only at the end).
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// The bytes of `text`; none when its length is not a multiple of four or it
// holds anything outside the alphabet.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace orv::platform
